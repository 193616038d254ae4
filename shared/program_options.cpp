#include "program_options.h"

#include "serial_control.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(message));
    std::exit(2);
}

quint16 parsePort(const QString &text, const QString &where)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535)
        usageError(QCoreApplication::translate("options", "puerto TCP no válido en %1: «%2»")
                       .arg(where, text));
    return static_cast<quint16>(port);
}

} // namespace

ProgramOptions parseProgramOptions(const QCoreApplication &app, const QString &program,
                                   const QString &description, int options)
{
    QCoreApplication::setApplicationName(program);
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QCoreApplication::translate("options", "Lee la configuración de FICHERO."),
        QStringLiteral("FICHERO"));
    parser.addOption(settingsOption);
    const QCommandLineOption serialOption(
        QStringLiteral("serial-port"),
        QCoreApplication::translate("options", "Dispositivo del puerto serie 1 (por defecto %1).")
            .arg(SerialControl::defaultDevice()),
        QStringLiteral("DISPOSITIVO"));
    if (options & int(ProgramOption::SerialPort))
        parser.addOption(serialOption);
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QCoreApplication::translate("options", "Puerto TCP (por defecto 1007)."),
        QStringLiteral("N"));
    if (options & int(ProgramOption::TcpPort))
        parser.addOption(portOption);
    const QCommandLineOption hostOption(
        QStringLiteral("host"),
        QCoreApplication::translate("options", "Dirección del servidor (por defecto %1).")
            .arg(QLatin1String(DefaultStationHost)),
        QStringLiteral("DIRECCIÓN"));
    if (options & int(ProgramOption::RemoteHost))
        parser.addOption(hostOption);
    parser.process(app);

    const QString settingsPath = parser.value(settingsOption);
    QSettings settings = settingsPath.isEmpty()
        ? QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lum"),
                    app.applicationName())
        : QSettings(settingsPath, QSettings::IniFormat);

    ProgramOptions result;
    result.serialDevice
        = settings.value(QStringLiteral("serial/device"), SerialControl::defaultDevice())
              .toString();
    if ((options & int(ProgramOption::TcpPort))
        && settings.contains(QStringLiteral("network/port")))
        result.tcpPort = parsePort(settings.value(QStringLiteral("network/port")).toString(),
                                   settings.fileName());
    if (options & int(ProgramOption::RemoteHost)) {
        result.remoteHost
            = settings.value(QStringLiteral("network/host"), result.remoteHost).toString();
        if (parser.isSet(hostOption))
            result.remoteHost = parser.value(hostOption);
    }
    if ((options & int(ProgramOption::SerialPort)) && parser.isSet(serialOption))
        result.serialDevice = parser.value(serialOption);
    if ((options & int(ProgramOption::TcpPort)) && parser.isSet(portOption))
        result.tcpPort = parsePort(parser.value(portOption), QStringLiteral("--port"));
    return result;
}
