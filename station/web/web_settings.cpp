#include "station/web/web_settings.h"

#include "station/core/station_options.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("WebRemote", text);
}

} // namespace

WebRemoteSettings WebRemoteSettings::read(const StationOptions &options, QString &error)
{
    error.clear();
    WebRemoteSettings web;
    web.tls = loadTls(options.webCertificate, options.webKey, error);
    if (!error.isEmpty())
        return {};
    web.port = options.webPort;
    web.hosts = options.webHosts;
    web.allowedClients = options.allowedClients;
    web.usersFile = options.settingsFile;
    web.metrics = options.webMetrics;
    return web;
}

std::optional<QSslConfiguration> WebRemoteSettings::loadTls(const QString &certificateFile,
                                                            const QString &keyFile, QString &error)
{
    if (certificateFile.isEmpty() && keyFile.isEmpty())
        return {};
    const auto read = [&error](const QString &path, QByteArray &bytes) {
        QFile file(path);
        if (!file.exists())
            error = tr("no existe el fichero «%1»").arg(path);
        else if (!file.open(QIODevice::ReadOnly))
            error = tr("no se puede leer el fichero «%1»").arg(path);
        else
            bytes = file.read(1024 * 1024);
        return error.isEmpty();
    };
    QByteArray certificateBytes;
    QByteArray keyBytes;
    if (!read(certificateFile, certificateBytes) || !read(keyFile, keyBytes))
        return {};
    if (!QSslSocket::supportsSsl()) {
        error = tr("este sistema no tiene TLS para usar «%1»").arg(certificateFile);
        return {};
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateBytes, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull()) {
        error = tr("«%1» no es un certificado PEM").arg(certificateFile);
        return {};
    }
    QSslKey key;
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa})
        if (key.isNull())
            key = QSslKey(keyBytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) {
        error = tr("«%1» no es una clave privada PEM (sin contraseña)").arg(keyFile);
        return {};
    }
    if (key.algorithm() != chain.first().publicKey().algorithm()) {
        error = tr("la clave «%1» no es la del certificado «%2»").arg(keyFile, certificateFile);
        return {};
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
