#include "shared/core/port_advice.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("port-advice", text);
}

// The next free-looking choice: above the reserved range, or the next one.
quint16 otherPort(quint16 port)
{
    if (port < 1024)
        return quint16(port + 4000);
    return port == 65535 ? quint16(port - 1) : quint16(port + 1);
}

} // namespace

QString listenAdvice(quint16 port, QAbstractSocket::SocketError error, const QString &option,
                     const QString &settingKey, const QString &client)
{
    const QString other = QString::number(otherPort(port));
    // "[network] port" written as the line that goes under its group.
    const QString line = settingKey.section(QLatin1Char(' '), -1) + QLatin1Char('=') + other;
    QString choose = tr("use otro puerto, como %1 %2 o %3 en el grupo %4 del fichero de "
                        "configuración")
                         .arg(option, other, line, settingKey.section(QLatin1Char(' '), 0, 0));
    if (!client.isEmpty())
        choose += tr(" (y el mismo en el cliente: %1 --port %2)").arg(client, other);
    switch (error) {
    case QAbstractSocket::SocketAccessError: {
        const QString program = QCoreApplication::applicationFilePath();
        return tr("los puertos por debajo de 1024 son solo del administrador: %1; o permítalo "
                  "con sudo setcap cap_net_bind_service=+ep %2, o con sudo sysctl "
                  "net.ipv4.ip_unprivileged_port_start=%3")
            .arg(choose, program.isEmpty() ? QStringLiteral("/usr/bin/lumstation") : program)
            .arg(port);
    }
    case QAbstractSocket::AddressInUseError:
        return tr("otro programa lo usa (¿otra copia de la estación?): ciérrelo, o %1").arg(choose);
    default:
        return {};
    }
}

QString serialPermissionAdvice(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    const QString group = QFileInfo(device).group();
    const QString name
        = group.isEmpty() || group == QLatin1String("root") ? QStringLiteral("dialout") : group;
    return tr("su usuario no está en el grupo %1: sudo adduser $USER %1, y cierre la sesión y "
              "vuelva a entrar para que cuente")
        .arg(name);
}
