// The station's own options: its table of options (from which its help,
// its manual page's check and which options need no display all derive)
// and their reader, one group at a time, with the checks across groups in
// one place.
#pragma once

#include "shared/core/link_listener.h"
#include "shared/core/program_options.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct StationOptions : ProgramOptions
{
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
    // GET /metrics answers ([web] metrics=true); off by default.
    bool webMetrics = false;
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

// lumstation's command line: every option, in the help's order.
CommandLineTable stationCommandLine();

// Reads the station's own options and groups ([network] idle_timeout and
// allowed_clients, [database], [web])
// into options, then checks them against each other; what is wrong, or an
// empty text.
QString readStationOptions(const SettingsSource &source, StationOptions &options);

// The settings keys that readStationOptions() and the shared options read.
QStringList stationOptionsKeys();

// Reads lumstation's command line and settings file into options, as
// readCommandLine() does; otherSettingsKeys are those the station's parts read.
void readStationCommandLine(QCoreApplication &app, StationOptions &options,
                            const QStringList &otherSettingsKeys);
