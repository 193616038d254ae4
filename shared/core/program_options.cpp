#include "shared/core/program_options.h"

#include "shared/core/port_text.h"
#include "shared/core/problem_report.h"
#include "shared/core/serial_control.h"
#include "shared/core/settings_values.h"
#include "shared/core/spanish_texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <array>
#include <cstring>

#include <cstdio>
#include <cstdlib>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("options", text);
}

const QString SettingsName = QStringLiteral("settings");
const QString SerialName = QStringLiteral("serial-port");
const QString PortName = QStringLiteral("port");
const QString HostName = QStringLiteral("host");

// How far apart two names are: the fewest letters to add, drop or change.
int editDistance(const QString &a, const QString &b)
{
    QList<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = qMin(qMin(row[j] + 1, row[j - 1] + 1),
                          diagonal + (a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1));
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known name nearest to name, or an empty text when none is near
// enough to be what was meant.
QString closest(const QString &name, const QStringList &known)
{
    QString best;
    int bestDistance = qMax(2, int(name.size()) / 2) + 1;
    for (const QString &candidate : known) {
        const int distance = editDistance(name, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

QString checkSettingsFile(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return tr("no existe el fichero de configuración «%1»").arg(path);
    if (file.isDir())
        return tr("«%1» es una carpeta, no un fichero de configuración").arg(path);
    // A FIFO or a device would hold the program before any window, waiting
    // for a writer that may never come.
    if (!file.isFile())
        return tr("«%1» no es un fichero normal (¿una tubería o un dispositivo?), no un fichero "
                  "de configuración")
            .arg(path);
    if (!file.isReadable())
        return tr("no se puede leer el fichero de configuración «%1»").arg(path);
    return {};
}

// ~/.config/lum/<program>.ini, the one file read when --settings names
// none.
QString defaultSettingsFile()
{
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return folder.absoluteFilePath(QCoreApplication::organizationName() + QLatin1Char('/')
                                   + QCoreApplication::applicationName() + QStringLiteral(".ini"));
}

} // namespace

bool readPort(const QString &text, const QString &where, quint16 &port, QString &error)
{
    const std::optional<quint16> value = parsePort(text);
    if (!value) {
        error = tr("puerto TCP no válido en %1: «%2» (de 1 a 65535)").arg(where, text);
        return false;
    }
    port = *value;
    return true;
}

QList<OptionRow> CommandLineTable::rows() const
{
    QList<OptionRow> rows{
        {{SettingsName, tr("Lee la configuración de FICHERO."), QStringLiteral("FICHERO")}}};
    if (shared & ProgramOption::SerialPort)
        rows << OptionRow{{SerialName,
                           tr("Dispositivo del puerto serie 1 (por defecto %1).")
                               .arg(SerialControl::defaultDevice()),
                           QStringLiteral("DISPOSITIVO")}};
    if (shared & ProgramOption::TcpPort)
        rows << OptionRow{
            {PortName, tr("Puerto TCP, de 1 a 65535 (por defecto 1007)."), QStringLiteral("N")}};
    if (shared & ProgramOption::RemoteHost)
        rows << OptionRow{
            {HostName,
             tr("Dirección del servidor (por defecto %1).").arg(QLatin1String(DefaultStationHost)),
             QStringLiteral("DIRECCIÓN")}};
    return rows + own;
}

bool CommandLineTable::opensNoWindow(int argc, char *argv[]) const
{
    for (const OptionRow &row : own) {
        if (!row.opensNoWindow)
            continue;
        for (const QString &name : row.option.names()) {
            const QByteArray option = "--" + name.toLatin1();
            for (int i = 1; i < argc; ++i)
                if (std::strcmp(argv[i], option.constData()) == 0
                    || (std::strncmp(argv[i], option.constData(), option.size()) == 0
                        && argv[i][option.size()] == '='))
                    return true;
        }
    }
    return false;
}

void describeOptions(QCommandLineParser &parser, const CommandLineTable &table)
{
    for (const OptionRow &row : table.rows())
        parser.addOption(row.option);
}

namespace {

// The settings file that the command line names, or the default one:
// checked before QSettings reads it, as reading is what would hang.
QString settingsFileProblem(const QCommandLineParser &parser, ProgramOptions &options)
{
    const QString named = parser.value(SettingsName);
    options.settingsFile = named.isEmpty() ? defaultSettingsFile() : named;
    if (!named.isEmpty() || QFileInfo::exists(options.settingsFile)) {
        if (const QString error = checkSettingsFile(options.settingsFile); !error.isEmpty())
            return error;
    }
    options.settingsFile = QFileInfo(options.settingsFile).absoluteFilePath();
    return {};
}

// The shared options' groups: [serial], [network] port and host.
QString sharedOptionsProblem(const SettingsSource &source, ProgramOptionSet shared,
                             ProgramOptions &options)
{
    const QCommandLineParser &parser = source.parser;
    const QSettings &settings = source.settings;
    if (shared & ProgramOption::SerialPort) {
        options.serialDevice = parser.isSet(SerialName)
            ? parser.value(SerialName)
            : settings.value(QStringLiteral("serial/device"), SerialControl::defaultDevice())
                  .toString();
        if (options.serialDevice.isEmpty())
            return tr("falta el dispositivo del puerto serie");
    }
    QString error;
    if (shared & ProgramOption::TcpPort) {
        if (parser.isSet(PortName)) {
            if (!readPort(parser.value(PortName), QStringLiteral("--port"), options.tcpPort, error))
                return error;
        } else if (settings.contains(QStringLiteral("network/port"))) {
            if (!readPort(settings.value(QStringLiteral("network/port")).toString(),
                          source.inFile.arg(QStringLiteral("[network] port")), options.tcpPort,
                          error))
                return error;
        }
    }
    if (shared & ProgramOption::RemoteHost)
        options.remoteHost = parser.isSet(HostName)
            ? parser.value(HostName)
            : settings.value(QStringLiteral("network/host"), options.remoteHost).toString();
    return {};
}

} // namespace

QString readOptions(const QCommandLineParser &parser, const CommandLineTable &table,
                    ProgramOptions &options, const OwnOptionsReader &readOwn)
{
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty() && !(table.takesArguments && table.takesArguments(parser)))
        return tr("argumento no esperado: «%1»").arg(positional.first());
    if (const QString error = settingsFileProblem(parser, options); !error.isEmpty())
        return error;
    const QSettings settings(options.settingsFile, QSettings::IniFormat);
    if (settings.status() == QSettings::FormatError)
        return tr("el fichero de configuración «%1» no se entiende").arg(options.settingsFile);
    const SettingsSource source{parser, settings, options.settingsFile,
                                tr("%1, clave %2").arg(options.settingsFile)};
    if (const QString error = sharedOptionsProblem(source, table.shared, options); !error.isEmpty())
        return error;
    return readOwn ? readOwn(source) : QString();
}

QStringList knownSettingsKeys(ProgramOptionSet shared)
{
    QStringList keys;
    if (shared & ProgramOption::SerialPort)
        keys << QStringLiteral("serial/device");
    if (shared & ProgramOption::TcpPort)
        keys << QStringLiteral("network/port");
    if (shared & ProgramOption::RemoteHost)
        keys << QStringLiteral("network/host");
    return keys;
}

QStringList unknownSettingsWarnings(const QString &file, const QStringList &known)
{
    if (!QFileInfo(file).isFile())
        return {};
    QStringList groups;
    for (const QString &key : known)
        if (!groups.contains(key.section(QLatin1Char('/'), 0, 0)))
            groups << key.section(QLatin1Char('/'), 0, 0);
    const auto maybe = [](const QString &guess) {
        return guess.isEmpty() ? QString() : tr("; ¿quería decir %1?").arg(guess);
    };

    QStringList warnings;
    QStringList groupsSaid;
    const QSettings settings(file, QSettings::IniFormat);
    for (const QString &key : settings.allKeys()) {
        if (known.contains(key))
            continue;
        const QString group
            = key.contains(QLatin1Char('/')) ? key.section(QLatin1Char('/'), 0, 0) : QString();
        const QString name = key.section(QLatin1Char('/'), -1);
        if (group.isEmpty()) {
            // Most likely a key written above its group's header.
            QStringList names;
            QStringList fullNames;
            for (const QString &candidate : known) {
                if (candidate.endsWith(QLatin1String("/*")))
                    continue;
                names << candidate.section(QLatin1Char('/'), -1);
                fullNames << candidate;
            }
            const qsizetype guess = names.indexOf(closest(name, names));
            warnings << tr("%1: la clave %2 está fuera de todo grupo y no se usa%3")
                            .arg(file, name,
                                 maybe(guess < 0 ? QString()
                                                 : QLatin1Char('[')
                                               + fullNames[guess].section(QLatin1Char('/'), 0, 0)
                                               + QStringLiteral("] ") + names[guess]));
            continue;
        }
        if (!groups.contains(group)) {
            if (!groupsSaid.contains(group)) {
                groupsSaid << group;
                const QString guess = closest(group, groups);
                warnings << tr("%1: el grupo [%2] no es de este programa y no se usa%3")
                                .arg(file, group,
                                     maybe(guess.isEmpty()
                                               ? QString()
                                               : QLatin1Char('[') + guess + QLatin1Char(']')));
            }
            continue;
        }
        // The group's own names, wildcards aside: "users/*" takes any key.
        if (known.contains(group + QStringLiteral("/*")))
            continue;
        QStringList names;
        for (const QString &candidate : known)
            if (candidate.startsWith(group + QLatin1Char('/')))
                names << candidate.section(QLatin1Char('/'), 1);
        warnings << tr("%1: la clave %2 del grupo [%3] no se conoce y no se usa%4")
                        .arg(file, name, group, maybe(closest(name, names)));
    }
    return warnings;
}

bool asksOnlyForText(int argc, char *argv[])
{
    // The options QCommandLineParser::addHelpOption() and addVersionOption() add.
    static constexpr std::array<const char *, 6> TextOptions{"-h",         "--help", "-?",
                                                             "--help-all", "-v",     "--version"};
    for (int i = 1; i < argc; ++i)
        for (const char *option : TextOptions)
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

void readCommandLine(QCoreApplication &app, const CommandLineTable &table, ProgramOptions &options,
                     const OwnOptionsReader &readOwn, const QStringList &otherSettingsKeys)
{
    QCoreApplication::setOrganizationName(QStringLiteral("lum"));
    QCoreApplication::setApplicationName(table.program);
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    loadSpanishTexts(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(table.description);
    parser.addHelpOption();
    parser.addVersionOption();
    describeOptions(parser, table);
    const auto usageError = [&](const QString &error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(table.program),
                     error.toLocal8Bit().constData());
        std::exit(2);
    };
    // A usage error ends with status 2, which process() would make 1; it is
    // left only the help and the version.
    if (!parser.parse(app.arguments())) {
        QString error = parser.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        // A typo: the option nearest to the first unknown one.
        if (!parser.unknownOptionNames().isEmpty()) {
            QStringList names{QStringLiteral("help"), QStringLiteral("version")};
            for (const OptionRow &row : table.rows())
                names << row.option.names();
            const QString guess = closest(parser.unknownOptionNames().first(), names);
            if (!guess.isEmpty())
                error += tr("; ¿quería decir --%1?").arg(guess);
        }
        usageError(tr("%1; la lista de opciones: %2 --help").arg(error, table.program));
    }
    parser.process(app);

    if (const QString error = readOptions(parser, table, options, readOwn); !error.isEmpty())
        usageError(error);
    for (const QString &warning : unknownSettingsWarnings(
             options.settingsFile, knownSettingsKeys(table.shared) + otherSettingsKeys))
        reportOnStderr(warning);
}
