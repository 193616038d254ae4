#include "station/mqtt/mqtt_settings.h"

#include "shared/core/port_text.h"
#include "station/core/log_entry.h"
#include "station/mqtt/mqtt_topics.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("mqtt", text);
}

// INI turns a value with commas into a list: it is one text here.
QString textValue(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// What is wrong with a file the bridge must read, or an empty text.
QString fileProblem(const QString &path, const QString &where)
{
    const QFileInfo file(path);
    if (!file.exists())
        return tr("no existe el fichero «%1» (%2)").arg(path, where);
    if (file.isDir())
        return tr("«%1» es una carpeta, no un fichero (%2)").arg(path, where);
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return tr("no se puede leer el fichero «%1» (%2)").arg(path, where);
    return {};
}

} // namespace

QString MqttSettings::brokerName() const
{
    const QHostAddress address(host);
    const bool bracketed = address.protocol() == QAbstractSocket::IPv6Protocol;
    return (bracketed ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':')
        + QString::number(port);
}

QStringList MqttSettings::keys()
{
    QStringList keys;
    for (const char *key : {"host", "port", "username", "password_file", "password", "topic",
                            "discovery_prefix", "name", "ca_file"})
        keys << QStringLiteral("mqtt/") + QLatin1String(key);
    return keys;
}

MqttSettings MqttSettings::read(const QString &settingsFile, QString &error)
{
    error.clear();
    MqttSettings mqtt;
    const QSettings settings(settingsFile, QSettings::IniFormat);
    const auto where = [&](const char *key) {
        return tr("%1, clave [mqtt] %2").arg(settingsFile, QLatin1String(key));
    };
    const auto fail = [&](const QString &message) {
        error = message;
        return MqttSettings();
    };

    if (settings.contains(QStringLiteral("mqtt/password")))
        return fail(tr("la contraseña no va en la configuración (%1): guárdela en un fichero "
                       "que solo pueda leer su dueño y nómbrelo en password_file")
                        .arg(where("password")));

    mqtt.host = textValue(settings, QStringLiteral("mqtt/host")).trimmed();
    for (QChar c : std::as_const(mqtt.host))
        if (c.isSpace() || c == u'/' || c.unicode() < 0x20)
            return fail(tr("servidor no válido en %1: «%2»").arg(where("host"), mqtt.host));

    if (settings.contains(QStringLiteral("mqtt/port"))) {
        const QString text = textValue(settings, QStringLiteral("mqtt/port"));
        const std::optional<quint16> port = parsePort(text);
        if (!port)
            return fail(
                tr("puerto TCP no válido en %1: «%2» (de 1 a 65535)").arg(where("port"), text));
        mqtt.port = *port;
    }

    const auto readBase = [&](const char *key, QString &value) {
        const QString name = QStringLiteral("mqtt/") + QLatin1String(key);
        if (!settings.contains(name))
            return true;
        value = textValue(settings, name);
        if (MqttTopics::isUsableBase(value))
            return true;
        // Shown as the log shows text: a tab in it is seen as \t.
        error = value.isEmpty()
            ? tr("falta el tema en %1").arg(where(key))
            : tr("tema no válido en %1: «%2» (sin «+» ni «#», sin caracteres de control, sin "
                 "niveles vacíos: ni «/» al principio o al final ni «//»; sin «$» al principio; "
                 "hasta 200 caracteres)")
                  .arg(where(key), LogEntry::text(value, 300));
        return false;
    };
    if (!readBase("topic", mqtt.topic) || !readBase("discovery_prefix", mqtt.discoveryPrefix))
        return {};
    // The station's own "online" would then read as Home Assistant's
    // birth message, and each announce would bring another.
    if (mqtt.topic == mqtt.discoveryPrefix)
        return fail(tr("el tema de %1 no puede ser el mismo que %2: «%3»")
                        .arg(where("topic"), where("discovery_prefix"), mqtt.topic));
    if (settings.contains(QStringLiteral("mqtt/name"))) {
        mqtt.deviceName = textValue(settings, QStringLiteral("mqtt/name"));
        if (!MqttTopics::isUsableName(mqtt.deviceName))
            return fail(tr("nombre no válido en %1: «%2» (de 1 a 100 caracteres, sin caracteres "
                           "de control)")
                            .arg(where("name"), LogEntry::text(mqtt.deviceName, 300)));
    }

    mqtt.username = textValue(settings, QStringLiteral("mqtt/username"));
    mqtt.passwordFile = textValue(settings, QStringLiteral("mqtt/password_file"));
    mqtt.caFile = textValue(settings, QStringLiteral("mqtt/ca_file"));
    if (!mqtt.username.isEmpty() && mqtt.passwordFile.isEmpty())
        return fail(tr("falta el fichero de la contraseña del usuario «%1» en %2")
                        .arg(mqtt.username, where("password_file")));
    if (mqtt.username.isEmpty() && !mqtt.passwordFile.isEmpty())
        return fail(tr("una contraseña sin usuario en %1: falta %2")
                        .arg(where("password_file"), where("username")));

    if (!mqtt.enabled())
        return mqtt;
    if (!mqtt.passwordFile.isEmpty()) {
        if (const QString problem = fileProblem(mqtt.passwordFile, where("password_file"));
            !problem.isEmpty())
            return fail(problem);
        QString passwordError;
        mqtt.password = readMqttPassword(mqtt.passwordFile, passwordError);
        if (!passwordError.isEmpty())
            return fail(tr("%1 (%2)").arg(passwordError, where("password_file")));
    }
    if (!mqtt.caFile.isEmpty()) {
        if (const QString problem = fileProblem(mqtt.caFile, where("ca_file")); !problem.isEmpty())
            return fail(problem);
    }
    return mqtt;
}

QByteArray readMqttPassword(const QString &passwordFile, QString &error)
{
    error.clear();
    QFile file(passwordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("no se puede leer el fichero de la contraseña «%1»").arg(passwordFile);
        return {};
    }
    QByteArray password = file.read(4096);
    const qsizetype lineEnd = password.indexOf('\n');
    if (lineEnd >= 0)
        password.truncate(lineEnd);
    if (password.endsWith('\r'))
        password.chop(1);
    if (password.isEmpty())
        error = tr("el fichero de la contraseña «%1» está vacío").arg(passwordFile);
    return password;
}
