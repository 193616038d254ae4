#include "shared/core/program_options.h"

#include "shared/core/port_text.h"
#include "shared/core/problem_report.h"
#include "shared/core/serial_control.h"
#include "shared/core/settings_values.h"
#include "shared/core/spanish_qt_texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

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
const QString ControlName = QStringLiteral("control");
const QString DatabaseName = QStringLiteral("database");
const QString HostName = QStringLiteral("host");
const QString SetPasswordName = QStringLiteral("set-password");
const QString HeadlessName = QStringLiteral("headless");
const QString WebPortName = QStringLiteral("web-port");
const QString StoreName = QStringLiteral("store");
const QString HistoryName = QStringLiteral("history");
const QString SinceName = QStringLiteral("since");
const QString UntilName = QStringLiteral("until");
const QString RoomName = QStringLiteral("room");
const QString FormatName = QStringLiteral("format");
const QString ScheduleName = QStringLiteral("schedule");
const QString EntryNameName = QStringLiteral("name");
const QString WhenName = QStringLiteral("when");
const QString DaysName = QStringLiteral("days");
const QString SpreadName = QStringLiteral("spread");
const QString CommandName = QStringLiteral("command");
const QStringList ScheduleActions{QStringLiteral("list"), QStringLiteral("add"),
                                  QStringLiteral("remove"), QStringLiteral("enable"),
                                  QStringLiteral("disable")};
const QString SendName = QStringLiteral("send");
const QString StatusName = QStringLiteral("status");
const QString AwayName = QStringLiteral("away");
const QString TokenName = QStringLiteral("token");

// A TCP port from 1 to 65535, or an error naming where the text came from.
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

// The web remote's port, as readPort(); no port at all keeps the page off.
bool readWebPort(const QString &text, const QString &where, quint16 &port, QString &error)
{
    if (readPort(text, where, port, error))
        return true;
    error = tr("puerto TCP no válido en %1: «%2» (de 1 a 65535; sin puerto no hay página)")
                .arg(where, text);
    return false;
}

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

void loadSpanishTexts(QCoreApplication &app)
{
    // The windows speak Spanish whatever the system's language: so do Qt's
    // own texts, such as the reasons a socket gives.
    auto *qt = new QTranslator(&app);
    if (qt->load(QLocale(QLocale::Spanish), QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
    app.installTranslator(new OwnQtTexts(&app)); // asked first: the last installed
}

} // namespace

void describeOptions(QCommandLineParser &parser, ProgramOptionSet accepted)
{
    parser.addOption(
        {SettingsName, tr("Lee la configuración de FICHERO."), QStringLiteral("FICHERO")});
    if (accepted & ProgramOption::SerialPort)
        parser.addOption({SerialName,
                          tr("Dispositivo del puerto serie 1 (por defecto %1).")
                              .arg(SerialControl::defaultDevice()),
                          QStringLiteral("DISPOSITIVO")});
    if (accepted & ProgramOption::TcpPort)
        parser.addOption(
            {PortName, tr("Puerto TCP, de 1 a 65535 (por defecto 1007)."), QStringLiteral("N")});
    if (accepted & ProgramOption::RemoteHost)
        parser.addOption(
            {HostName,
             tr("Dirección del servidor (por defecto %1).").arg(QLatin1String(DefaultStationHost)),
             QStringLiteral("DIRECCIÓN")});
    if (accepted & ProgramOption::ControlPanel)
        parser.addOption({ControlName, tr("Abre el panel de control al arrancar.")});
    if (accepted & ProgramOption::Headless)
        parser.addOption({HeadlessName,
                          tr("Sin ventanas ni pantalla: escucha, pasa las órdenes al puerto serie, "
                             "guarda el registro y escribe sus líneas en la salida de errores.")});
    if (accepted & ProgramOption::Database)
        parser.addOption({DatabaseName,
                          tr("Base de datos de usuarios (por defecto base.sqlite en la carpeta "
                             "de datos del usuario)."),
                          QStringLiteral("RUTA")});
    if (accepted & ProgramOption::WebRemote)
        parser.addOption({WebPortName,
                          tr("Puerto de la página web, de 1 a 65535, en todas las direcciones "
                             "locales (sin él, no hay página)."),
                          QStringLiteral("N")});
    if (accepted & ProgramOption::HouseStore)
        parser.addOption({StoreName,
                          tr("Fichero de la memoria de la casa: su último estado y su historial "
                             "(por defecto casa.sqlite en la carpeta de datos del usuario; "
                             "vacío, sin memoria)."),
                          QStringLiteral("RUTA")});
    if (accepted & ProgramOption::History) {
        parser.addOption(
            {HistoryName, tr("Escribe el historial de la casa en la salida estándar y termina.")});
        parser.addOption({SinceName,
                          tr("Con --history: desde FECHA (AAAA-MM-DD u hora ISO 8601; por "
                             "defecto, hace 7 días)."),
                          QStringLiteral("FECHA")});
        parser.addOption({UntilName, tr("Con --history: hasta FECHA (por defecto, ahora)."),
                          QStringLiteral("FECHA")});
        parser.addOption({RoomName, tr("Con --history: solo la habitación CÓDIGO (ba, co, …)."),
                          QStringLiteral("CÓDIGO")});
        parser.addOption({FormatName, tr("Con --history: csv (por defecto) o json."),
                          QStringLiteral("FORMATO")});
    }
    if (accepted & ProgramOption::Schedule) {
        parser.addOption({ScheduleName,
                          tr("Horarios de la casa, en su almacén, aunque la estación esté en "
                             "marcha: ACCIÓN list (con su próxima vez), add, remove, enable o "
                             "disable; y termina."),
                          QStringLiteral("ACCIÓN")});
        parser.addOption({EntryNameName, tr("Con --schedule: el nombre del horario."),
                          QStringLiteral("NOMBRE")});
        parser.addOption({WhenName,
                          tr("Con --schedule add: HH:MM, amanecer o anochecer, con minutos "
                             "(anochecer+30)."),
                          QStringLiteral("CUÁNDO")});
        parser.addOption({DaysName,
                          tr("Con --schedule add: todos (por defecto), laborables, fin de "
                             "semana, lu,mi,vi o lu-vi."),
                          QStringLiteral("DÍAS")});
        parser.addOption({SpreadName,
                          tr("Con --schedule add: minutos de azar, ± cada día, de 0 a 120."),
                          QStringLiteral("MINUTOS")});
        parser.addOption({CommandName,
                          tr("Con --schedule add: la orden de luz (c1, su forma apagada, "
                             "apagar, …)."),
                          QStringLiteral("ORDEN")});
    }
    if (accepted & ProgramOption::LocalCommands) {
        parser.addOption({SendName,
                          tr("Pasa la orden de luz TEXTO (c1, ac1, apagar, …) a la estación en "
                             "marcha en este equipo, escribe la casa y termina."),
                          QStringLiteral("TEXTO")});
        parser.addOption(
            {StatusName, tr("Escribe la casa y la salud de la estación en marcha y termina.")});
        parser.addOption({AwayName,
                          tr("Modo ausente de la estación en marcha: on HABITACIONES (códigos "
                             "separados por comas, p. ej. c1,s,co), off o status; escribe su "
                             "estado y termina."),
                          QStringLiteral("ACCIÓN")});
    }
    if (accepted & ProgramOption::ApiTokens)
        parser.addOption({TokenName,
                          tr("Tokens de la API: create NOMBRE (escribe uno nuevo, una sola vez), "
                             "list, o revoke NOMBRE."),
                          QStringLiteral("ACCIÓN")});
    if (accepted & ProgramOption::SetPassword)
        parser.addOption({SetPasswordName,
                          tr("Cambia la contraseña de USUARIO: la lee de la entrada estándar, "
                             "sin eco, y guarda solo su resumen en la configuración ([users])."),
                          QStringLiteral("USUARIO")});
}

static QString optionsProblem(const QCommandLineParser &parser, ProgramOptionSet accepted,
                              ProgramOptions &options)
{
    // Only --token create and revoke take a name after them, and --away on
    // its rooms.
    const QStringList positional = parser.positionalArguments();
    const bool tokenNamed = (accepted & ProgramOption::ApiTokens) && parser.isSet(TokenName)
        && positional.size() == 1;
    const bool awayRooms = (accepted & ProgramOption::LocalCommands) && parser.isSet(AwayName)
        && parser.value(AwayName) == u"on" && positional.size() == 1;
    if (!positional.isEmpty() && !tokenNamed && !awayRooms)
        return tr("argumento no esperado: «%1»").arg(positional.first());

    // Checked before QSettings reads it: reading is what would hang.
    const QString named = parser.value(SettingsName);
    options.settingsFile = named.isEmpty() ? defaultSettingsFile() : named;
    if (!named.isEmpty() || QFileInfo::exists(options.settingsFile)) {
        if (const QString error = checkSettingsFile(options.settingsFile); !error.isEmpty())
            return error;
    }
    options.settingsFile = QFileInfo(options.settingsFile).absoluteFilePath();
    const QSettings settings(options.settingsFile, QSettings::IniFormat);
    if (settings.status() == QSettings::FormatError)
        return tr("el fichero de configuración «%1» no se entiende").arg(options.settingsFile);
    const QString inFile = tr("%1, clave %2").arg(options.settingsFile);
    QString error;

    if (accepted & ProgramOption::SerialPort) {
        options.serialDevice = parser.isSet(SerialName)
            ? parser.value(SerialName)
            : settings.value(QStringLiteral("serial/device"), SerialControl::defaultDevice())
                  .toString();
        if (options.serialDevice.isEmpty())
            return tr("falta el dispositivo del puerto serie");
    }
    if (accepted & ProgramOption::TcpPort) {
        if (parser.isSet(PortName)) {
            if (!readPort(parser.value(PortName), QStringLiteral("--port"), options.tcpPort, error))
                return error;
        } else if (settings.contains(QStringLiteral("network/port"))) {
            if (!readPort(settings.value(QStringLiteral("network/port")).toString(),
                          inFile.arg(QStringLiteral("[network] port")), options.tcpPort, error))
                return error;
        }
    }
    if (accepted & ProgramOption::StationLink) {
        const QString idle = settings.value(QStringLiteral("network/idle_timeout"), 0).toString();
        const std::optional<int> seconds = parseIdleTimeout(idle);
        if (!seconds)
            return tr("segundos no válidos en %1: «%2» (de 0, nunca, a %3, una semana)")
                .arg(inFile.arg(QStringLiteral("[network] idle_timeout")), idle)
                .arg(MaxIdleTimeoutSeconds);
        options.idleTimeoutSeconds = *seconds;
        options.allowedClients.clear();
        for (const QString &entry :
             settings.value(QStringLiteral("network/allowed_clients")).toStringList()) {
            if (entry.trimmed().isEmpty())
                continue;
            const std::optional<LinkListener::Subnet> subnet = parseAllowedClient(entry);
            if (!subnet)
                return tr("dirección o red no válida en %1: «%2»")
                    .arg(inFile.arg(QStringLiteral("[network] allowed_clients")), entry.trimmed());
            options.allowedClients << *subnet;
        }
    }
    if (accepted & ProgramOption::RemoteHost)
        options.remoteHost = parser.isSet(HostName)
            ? parser.value(HostName)
            : settings.value(QStringLiteral("network/host"), options.remoteHost).toString();
    if (accepted & ProgramOption::ControlPanel)
        options.openControlPanel = parser.isSet(ControlName);
    if (accepted & ProgramOption::Headless)
        options.headless = parser.isSet(HeadlessName);
    if (accepted & ProgramOption::Database) {
        options.databaseDriver
            = settings.value(QStringLiteral("database/driver"), options.databaseDriver).toString();
        options.databasePath = parser.isSet(DatabaseName)
            ? parser.value(DatabaseName)
            : settings.value(QStringLiteral("database/path")).toString();
    }
    if (accepted & ProgramOption::WebRemote) {
        if (parser.isSet(WebPortName)) {
            if (!readWebPort(parser.value(WebPortName), QStringLiteral("--web-port"),
                             options.webPort, error))
                return error;
        } else if (settings.contains(QStringLiteral("web/port"))) {
            if (!readWebPort(settings.value(QStringLiteral("web/port")).toString(),
                             inFile.arg(QStringLiteral("[web] port")), options.webPort, error))
                return error;
        }
        // Relative to the settings file's folder, where they are written.
        const QDir settingsFolder = QFileInfo(options.settingsFile).absoluteDir();
        const auto path = [&](const QString &key) {
            const QString value = settings.value(key).toString();
            return value.isEmpty() ? value
                                   : QDir::cleanPath(settingsFolder.absoluteFilePath(value));
        };
        options.webHosts.clear();
        for (const QString &host : settings.value(QStringLiteral("web/hosts")).toStringList())
            if (!host.trimmed().isEmpty())
                options.webHosts << host.trimmed().toLower();
        options.webCertificate = path(QStringLiteral("web/certificate"));
        options.webKey = path(QStringLiteral("web/key"));
        if (options.webCertificate.isEmpty() != options.webKey.isEmpty())
            return tr("%1 necesita también %2")
                .arg(inFile.arg(options.webKey.isEmpty() ? QStringLiteral("[web] certificate")
                                                         : QStringLiteral("[web] key")),
                     options.webKey.isEmpty() ? QStringLiteral("[web] key")
                                              : QStringLiteral("[web] certificate"));
    }
    if ((accepted & ProgramOption::TcpPort) && (accepted & ProgramOption::WebRemote)
        && options.webPort == options.tcpPort)
        return tr("el puerto %1 es a la vez el del cliente (--port, [network] port) y el de la "
                  "página web (--web-port, [web] port): dé a cada uno el suyo")
            .arg(options.tcpPort);
    if ((accepted & ProgramOption::HouseStore) && parser.isSet(StoreName))
        options.storePath = parser.value(StoreName);
    if (accepted & ProgramOption::History) {
        options.history = parser.isSet(HistoryName);
        options.historySince = parser.value(SinceName);
        options.historyUntil = parser.value(UntilName);
        options.historyRoom = parser.value(RoomName);
        options.historyFormat = parser.value(FormatName);
        for (const QString &name : {SinceName, UntilName, RoomName, FormatName})
            if (!options.history && parser.isSet(name))
                return tr("--%1 solo vale con --history").arg(name);
    }
    if (accepted & ProgramOption::Schedule) {
        options.scheduleAction = parser.value(ScheduleName);
        options.scheduleName = parser.value(EntryNameName);
        options.scheduleWhen = parser.value(WhenName);
        options.scheduleDays = parser.value(DaysName);
        options.scheduleSpread = parser.value(SpreadName);
        options.scheduleCommand = parser.value(CommandName);
        if (parser.isSet(ScheduleName) && !ScheduleActions.contains(options.scheduleAction))
            return tr("--schedule «%1» no es una acción: list, add, remove, enable o disable")
                .arg(options.scheduleAction);
        for (const QString &name : {EntryNameName, WhenName, DaysName, SpreadName, CommandName})
            if (!parser.isSet(ScheduleName) && parser.isSet(name))
                return tr("--%1 solo vale con --schedule").arg(name);
    }
    if (accepted & ProgramOption::LocalCommands) {
        if (parser.isSet(SendName))
            options.sendText = parser.value(SendName);
        options.status = parser.isSet(StatusName);
        if (parser.isSet(AwayName)) {
            options.awayAction = parser.value(AwayName);
            options.awayRooms = positional.value(0);
            const bool offOrStatus
                = options.awayAction == u"off" || options.awayAction == u"status";
            if (options.awayAction == u"on" ? options.awayRooms.isEmpty()
                                            : !offOrStatus || !positional.isEmpty())
                return tr("uso: --away on HABITACIONES (p. ej. c1,s,co), --away off o --away "
                          "status");
        }
    }
    if (accepted & ProgramOption::ApiTokens) {
        options.tokenAction = parser.value(TokenName);
        options.tokenName = positional.value(0);
        const bool named = options.tokenAction == u"create" || options.tokenAction == u"revoke";
        if (parser.isSet(TokenName)
            && !(named ? tokenNamed : options.tokenAction == u"list" && positional.isEmpty()))
            return tr("uso: --token create NOMBRE, --token list o --token revoke NOMBRE");
    }
    if (accepted & ProgramOption::SetPassword) {
        options.setPasswordUser = parser.value(SetPasswordName);
        if (parser.isSet(SetPasswordName) && options.setPasswordUser.isEmpty())
            return tr("falta el usuario de --set-password");
    }
    return {};
}

bool readOptions(const QCommandLineParser &parser, ProgramOptionSet accepted,
                 ProgramOptions &options, QString &error)
{
    error = optionsProblem(parser, accepted, options);
    return error.isEmpty();
}

QStringList knownSettingsKeys(ProgramOptionSet accepted)
{
    QStringList keys;
    if (accepted & ProgramOption::SerialPort)
        keys << QStringLiteral("serial/device");
    if (accepted & ProgramOption::TcpPort)
        keys << QStringLiteral("network/port");
    if (accepted & ProgramOption::StationLink)
        keys << QStringLiteral("network/idle_timeout") << QStringLiteral("network/allowed_clients");
    if (accepted & ProgramOption::RemoteHost)
        keys << QStringLiteral("network/host");
    if (accepted & ProgramOption::Database)
        keys << QStringLiteral("database/driver") << QStringLiteral("database/path");
    if (accepted & ProgramOption::WebRemote)
        keys << QStringLiteral("web/port") << QStringLiteral("web/certificate")
             << QStringLiteral("web/key") << QStringLiteral("web/hosts");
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

ProgramOptions parseProgramOptions(QCoreApplication &app, const QString &program,
                                   const QString &description, ProgramOptionSet accepted,
                                   const QStringList &otherSettingsKeys)
{
    QCoreApplication::setOrganizationName(QStringLiteral("lum"));
    QCoreApplication::setApplicationName(program);
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    loadSpanishTexts(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    describeOptions(parser, accepted);
    const auto usageError = [&](const QString &error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), error.toLocal8Bit().constData());
        std::exit(2);
    };
    // A usage error ends with status 2, which process() would make 1; it is
    // left only the help and the version.
    if (!parser.parse(app.arguments())) {
        QString error = parser.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        usageError(tr("%1; la lista de opciones: %2 --help").arg(error, program));
    }
    parser.process(app);

    ProgramOptions options;
    if (QString error; !readOptions(parser, accepted, options, error))
        usageError(error);
    for (const QString &warning : unknownSettingsWarnings(
             options.settingsFile, knownSettingsKeys(accepted) + otherSettingsKeys))
        reportOnStderr(warning);
    return options;
}
