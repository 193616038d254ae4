#include "shared/core/port_advice.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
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

// The user's login name, as adduser wants it.
QString userName()
{
    const passwd *user = ::getpwuid(::geteuid());
    return user ? QFile::decodeName(user->pw_name) : QStringLiteral("$USER");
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
                  "como root, con setcap cap_net_bind_service=+ep %2, o con sysctl "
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
    // Said from the device's own owner, group and mode: a group that may
    // read and write it is joined; a device that no group may use is given
    // to one first.
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return {};
    const QFileInfo info(device);
    const QString owner = info.owner().isEmpty() ? QString::number(status.st_uid) : info.owner();
    const QString group = info.group().isEmpty() ? QString::number(status.st_gid) : info.group();
    const QString is = tr("%1 es de %2, grupo %3, permisos %4")
                           .arg(device, owner, group)
                           .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (status.st_uid == ::geteuid())
        return tr("%1, y no tiene lectura y escritura para su dueño: chmod u+rw %2")
            .arg(is, device);
    if ((status.st_mode & 060) == 060 && status.st_gid != 0)
        return tr("%1, y su usuario no está en el grupo %2: como root, adduser %3 %2, y cierre la "
                  "sesión y vuelva a entrar para que cuente")
            .arg(is, group, userName());
    const QString only = (status.st_mode & 060) == 060
        ? tr("solo %1 y el grupo %2 pueden abrirlo").arg(owner, group)
        : tr("solo %1 puede abrirlo").arg(owner);
    return tr("%1: %2, ningún grupo de usuarios. Como root, déselo al grupo "
              "dialout (chgrp dialout %3; chmod 660 %3, o para siempre una regla de udev con "
              "GROUP=\"dialout\", MODE=\"0660\") y entre en ese grupo (adduser %4 dialout, y "
              "vuelva a entrar), o use otro dispositivo con --serial-port")
        .arg(is, only, device, userName());
}
