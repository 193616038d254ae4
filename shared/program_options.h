// Command-line options and the settings file shared by the three programs.
// The built-in values hold unless the settings file or the command line
// (which wins) change them.
#pragma once

#include <QString>

class QCoreApplication;

// Where the remote client looks for the station unless told otherwise.
inline constexpr char DefaultStationHost[] = "192.168.1.100";

struct ProgramOptions
{
    quint16 tcpPort = 1007;
    QString serialDevice;                                         // the device behind serial port 1
    QString remoteHost = QString::fromLatin1(DefaultStationHost); // the station, for the client
};

enum class ProgramOption { SerialPort = 1, TcpPort = 2, RemoteHost = 4 };

// Names the application, then reads the settings file
// (~/.config/lum/<program>.conf unless --settings names another) and the
// command line. Prints help or a usage error and exits the process, as
// command-line programs do.
ProgramOptions parseProgramOptions(const QCoreApplication &app, const QString &program,
                                   const QString &description, int options);
