// The command line and the settings file, as all three programs read them:
// the table of a program's options (its help, the manual page's check and
// which options open no window all come from it), the settings file, and
// the options the programs share. A program's own options and settings
// groups are read by the program (the station's: station/core/station_options.h).
// The built-in values hold unless the settings file or the command line
// (which wins) change them.
#pragma once

#include <QCommandLineOption>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCommandLineParser;
class QCoreApplication;
class QSettings;

// Where the remote client looks for the station unless told otherwise.
inline constexpr char DefaultStationHost[] = "192.168.1.100";

// What the three programs share: the settings file and where the station
// and the house are.
struct ProgramOptions
{
    // The settings file read (it may not exist yet), for the keys that the
    // program's parts read themselves.
    QString settingsFile;
    QString serialDevice; // the device behind serial port 1
    quint16 tcpPort = 1007;
    QString remoteHost = QString::fromLatin1(DefaultStationHost); // the station, for the client
};

// The shared options a program takes, besides --settings.
enum class ProgramOption {
    SerialPort = 0x1, // --serial-port, [serial] device
    TcpPort = 0x2,    // --port, [network] port
    RemoteHost = 0x4  // --host, [network] host
};
Q_DECLARE_FLAGS(ProgramOptionSet, ProgramOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(ProgramOptionSet)

// One row of a program's table of options.
struct OptionRow
{
    QCommandLineOption option;
    // Asked for, it runs with no window (a one-shot action, the headless
    // station): the program then needs no display.
    bool opensNoWindow = false;
};

// The settings file named by the command line, checked and open: what a
// program's own reader reads beside the parsed command line.
struct SettingsSource
{
    const QCommandLineParser &parser;
    const QSettings &settings;
    QString file;
    // "FILE, clave %1": where a key's bad value was read.
    QString inFile;
};

// A program's command line: its name and purpose, the options it shares
// with the others and its own, and how its own are read.
struct CommandLineTable
{
    QString program;
    QString description;
    ProgramOptionSet shared;
    QList<OptionRow> own; // listed after the shared ones
    // Whether the words after the options belong to them (a token's name,
    // the away mode's rooms); by default none is expected.
    std::function<bool(const QCommandLineParser &)> takesArguments;

    // Every option but the help and the version, in the help's order.
    QList<OptionRow> rows() const;
    // Whether argv asks for an option that opens no window.
    bool opensNoWindow(int argc, char *argv[]) const;
};

// Reads a program's own options and settings groups once the shared ones
// are read; returns what is wrong, or an empty text.
using OwnOptionsReader = std::function<QString(const SettingsSource &source)>;

// Names the application, loads Qt's own Spanish texts, then reads the
// settings file (~/.config/lum/<program>.ini unless --settings names
// another) and the command line into options, and own's options through
// readOwn. Prints help, or a usage error (an unknown option with the
// nearest known one) and exits with status 2, as command-line programs do.
// Then warns once, on standard error, about every group or key of the
// settings file that the program does not read (otherSettingsKeys: those
// its own parts read, "group/*" for a group of any keys).
void readCommandLine(QCoreApplication &app, const CommandLineTable &table, ProgramOptions &options,
                     const OwnOptionsReader &readOwn = {},
                     const QStringList &otherSettingsKeys = {});

// Whether the command line asks only for the help or the version text,
// which the program prints and ends: it then needs no display, and makes a
// QCoreApplication instead of a QApplication.
bool asksOnlyForText(int argc, char *argv[]);

// The parts of the above, apart so that they can be tried out.
void describeOptions(QCommandLineParser &parser, const CommandLineTable &table);
// Reads a parsed command line and its settings file into options (and the
// program's own through readOwn); what is wrong, or an empty text.
QString readOptions(const QCommandLineParser &parser, const CommandLineTable &table,
                    ProgramOptions &options, const OwnOptionsReader &readOwn = {});
// The settings keys ("group/key") that the shared options read.
QStringList knownSettingsKeys(ProgramOptionSet shared);
// One warning for each key of the file outside known, and one for each
// unknown group, naming the nearest known name when one is near.
QStringList unknownSettingsWarnings(const QString &file, const QStringList &known);

// A TCP port from 1 to 65535, or an error naming where the text came from.
bool readPort(const QString &text, const QString &where, quint16 &port, QString &error);
