// Command-line options and the settings file shared by the programs. The
// built-in values hold unless the settings file or the command line (which
// wins) change them.
#pragma once

#include "shared/core/link_listener.h"

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;
class QCoreApplication;

// Where the remote client looks for the station unless told otherwise.
inline constexpr char DefaultStationHost[] = "192.168.1.100";

struct ProgramOptions
{
    // The settings file read (it may not exist yet), for the keys that the
    // program's parts read themselves.
    QString settingsFile;
    QString serialDevice; // the device behind serial port 1
    quint16 tcpPort = 1007;
    // The station's client: let go after this many silent seconds (0 never),
    // and only from these addresses (empty: from anywhere).
    int idleTimeoutSeconds = 0;
    QList<LinkListener::Subnet> allowedClients;
    bool openControlPanel = false;
    bool headless = false; // the station's core alone: no window, no display
    // The users' registry: a Qt SQL driver and its database; an empty path
    // means base.sqlite in the user's data folder.
    QString databaseDriver = QStringLiteral("QSQLITE");
    QString databasePath;
    QString remoteHost = QString::fromLatin1(DefaultStationHost); // the station, for the client
    // Whose password to change instead of opening any window; empty for none.
    QString setPasswordUser;
    // The web remote: its port (0, the default, keeps it off) and, for
    // HTTPS, a certificate and its private key (PEM files; both or none).
    quint16 webPort = 0;
    QString webCertificate;
    QString webKey;
    // Host names the page may be asked for besides the station's own
    // addresses and names ([web] hosts); any other Host header gets 421.
    QStringList webHosts;
    // The house's store (--store): when given, it wins over [house] store;
    // given empty, the station runs with none.
    std::optional<QString> storePath;
    // lumstation --history: print the house's history and end. The filters
    // as written (--since, --until, --room, --format), read by the printer.
    bool history = false;
    QString historySince;
    QString historyUntil;
    QString historyRoom;
    QString historyFormat;
    // lumstation --schedule ACTION: edit or list the house's schedule in
    // its store and end. The entry's fields as written, read by the
    // schedule's own rules.
    QString scheduleAction; // empty: none
    QString scheduleName;
    QString scheduleWhen;
    QString scheduleDays;
    QString scheduleSpread;
    QString scheduleCommand;
    // lumstation --send TEXT and --status: ask the running station, and end.
    std::optional<QString> sendText;
    bool status = false;
    // lumstation --away on ROOMS | off | status: the running station's away
    // mode; ROOMS as room codes, comma-separated.
    QString awayAction; // empty: none
    QString awayRooms;
    // lumstation --token create NAME | list | revoke NAME: the API's tokens.
    QString tokenAction;
    QString tokenName;
};

enum class ProgramOption {
    SerialPort = 0x1,       // --serial-port, [serial] device
    TcpPort = 0x2,          // --port, [network] port
    StationLink = 0x4,      // [network] idle_timeout and allowed_clients
    ControlPanel = 0x8,     // --control
    Database = 0x10,        // --database, [database] path and driver
    RemoteHost = 0x20,      // --host, [network] host
    SetPassword = 0x40,     // --set-password
    Headless = 0x80,        // --headless
    WebRemote = 0x100,      // --web-port, [web] port, certificate, key and hosts
    HouseStore = 0x200,     // --store
    History = 0x400,        // --history, --since, --until, --room, --format
    Schedule = 0x800,       // --schedule, --name, --when, --days, --spread, --command
    LocalCommands = 0x1000, // --send, --status, --away
    ApiTokens = 0x2000      // --token
};
Q_DECLARE_FLAGS(ProgramOptionSet, ProgramOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(ProgramOptionSet)

// Names the application, loads Qt's own Spanish texts, then reads the
// settings file (~/.config/lum/<program>.ini unless --settings names
// another) and the command line. Prints help, or a usage error and exits
// with status 2, as command-line programs do.
// Then warns once, on standard error, about every group or key of the
// settings file that the program does not read (otherSettingsKeys: those
// its own parts read, "group/*" for a group of any keys).
ProgramOptions parseProgramOptions(QCoreApplication &app, const QString &program,
                                   const QString &description, ProgramOptionSet accepted,
                                   const QStringList &otherSettingsKeys = {});

// Whether the command line asks only for the help or the version text,
// which the program prints and ends: it then needs no display, and makes a
// QCoreApplication instead of a QApplication.
bool asksOnlyForText(int argc, char *argv[]);

// The two halves of the above, apart so that they can be tried out.
void describeOptions(QCommandLineParser &parser, ProgramOptionSet accepted);
// Reads a parsed command line and its settings file into options; false
// with error saying what is wrong.
bool readOptions(const QCommandLineParser &parser, ProgramOptionSet accepted,
                 ProgramOptions &options, QString &error);
// The settings keys ("group/key") that readOptions() reads for these options.
QStringList knownSettingsKeys(ProgramOptionSet accepted);
// One warning for each key of the file outside known, and one for each
// unknown group, naming the nearest known name when one is near.
QStringList unknownSettingsWarnings(const QString &file, const QStringList &known);
