#include "station/core/station_options.h"

#include "shared/core/settings_values.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("options", text);
}

const QString ControlName = QStringLiteral("control");
const QString DatabaseName = QStringLiteral("database");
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

// Runs with no window: the station needs no display for it.
constexpr bool NoWindow = true;

// Only --token create and revoke take a name after them, and --away on its
// rooms.
bool tokenNamed(const QCommandLineParser &parser)
{
    return parser.isSet(TokenName) && parser.positionalArguments().size() == 1;
}

bool awayRoomsNamed(const QCommandLineParser &parser)
{
    return parser.isSet(AwayName) && parser.value(AwayName) == u"on"
        && parser.positionalArguments().size() == 1;
}

// [network] idle_timeout and allowed_clients: the station's client link.
QString readLink(const SettingsSource &source, StationOptions &options)
{
    const QString idle
        = source.settings.value(QStringLiteral("network/idle_timeout"), 0).toString();
    const std::optional<int> seconds = parseIdleTimeout(idle);
    if (!seconds)
        return tr("segundos no válidos en %1: «%2» (de 0, nunca, a %3, una semana)")
            .arg(source.inFile.arg(QStringLiteral("[network] idle_timeout")), idle)
            .arg(MaxIdleTimeoutSeconds);
    options.idleTimeoutSeconds = *seconds;
    options.allowedClients.clear();
    for (const QString &entry :
         source.settings.value(QStringLiteral("network/allowed_clients")).toStringList()) {
        if (entry.trimmed().isEmpty())
            continue;
        const std::optional<LinkListener::Subnet> subnet = parseAllowedClient(entry);
        if (!subnet)
            return tr("dirección o red no válida en %1: «%2»")
                .arg(source.inFile.arg(QStringLiteral("[network] allowed_clients")),
                     entry.trimmed());
        options.allowedClients << *subnet;
    }
    return {};
}

// --database, [database] driver and path: the users' registry.
void readDatabase(const SettingsSource &source, StationOptions &options)
{
    options.databaseDriver
        = source.settings.value(QStringLiteral("database/driver"), options.databaseDriver)
              .toString();
    options.databasePath = source.parser.isSet(DatabaseName)
        ? source.parser.value(DatabaseName)
        : source.settings.value(QStringLiteral("database/path")).toString();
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

// --web-port, [web] port, hosts, certificate, key and metrics.
QString readWeb(const SettingsSource &source, StationOptions &options)
{
    const QSettings &settings = source.settings;
    QString error;
    if (source.parser.isSet(WebPortName)) {
        if (!readWebPort(source.parser.value(WebPortName), QStringLiteral("--web-port"),
                         options.webPort, error))
            return error;
    } else if (settings.contains(QStringLiteral("web/port"))) {
        if (!readWebPort(settings.value(QStringLiteral("web/port")).toString(),
                         source.inFile.arg(QStringLiteral("[web] port")), options.webPort, error))
            return error;
    }
    // Relative to the settings file's folder, where they are written.
    const QDir settingsFolder = QFileInfo(source.file).absoluteDir();
    const auto path = [&](const QString &key) {
        const QString value = settings.value(key).toString();
        return value.isEmpty() ? value : QDir::cleanPath(settingsFolder.absoluteFilePath(value));
    };
    options.webHosts.clear();
    for (const QString &host : settings.value(QStringLiteral("web/hosts")).toStringList())
        if (!host.trimmed().isEmpty())
            options.webHosts << host.trimmed().toLower();
    options.webCertificate = path(QStringLiteral("web/certificate"));
    options.webKey = path(QStringLiteral("web/key"));
    if (options.webCertificate.isEmpty() != options.webKey.isEmpty())
        return tr("%1 necesita también %2")
            .arg(source.inFile.arg(options.webKey.isEmpty() ? QStringLiteral("[web] certificate")
                                                            : QStringLiteral("[web] key")),
                 options.webKey.isEmpty() ? QStringLiteral("[web] key")
                                          : QStringLiteral("[web] certificate"));
    const QString metrics = settings.value(QStringLiteral("web/metrics"), QStringLiteral("false"))
                                .toString()
                                .trimmed();
    if (metrics != u"true" && metrics != u"false")
        return tr("valor no válido en %1, clave [web] metrics: «%2» (true o false)")
            .arg(source.file, metrics);
    options.webMetrics = metrics == u"true";
    return {};
}

// --history and its filters.
void readHistory(const QCommandLineParser &parser, StationOptions &options)
{
    options.history = parser.isSet(HistoryName);
    options.historySince = parser.value(SinceName);
    options.historyUntil = parser.value(UntilName);
    options.historyRoom = parser.value(RoomName);
    options.historyFormat = parser.value(FormatName);
}

// --schedule ACTION and its entry's fields.
QString readSchedule(const QCommandLineParser &parser, StationOptions &options)
{
    options.scheduleAction = parser.value(ScheduleName);
    options.scheduleName = parser.value(EntryNameName);
    options.scheduleWhen = parser.value(WhenName);
    options.scheduleDays = parser.value(DaysName);
    options.scheduleSpread = parser.value(SpreadName);
    options.scheduleCommand = parser.value(CommandName);
    if (parser.isSet(ScheduleName) && !ScheduleActions.contains(options.scheduleAction))
        return tr("--schedule «%1» no es una acción: list, add, remove, enable o disable")
            .arg(options.scheduleAction);
    return {};
}

// --send, --status and --away: the running station, asked.
QString readLocalCommands(const QCommandLineParser &parser, StationOptions &options)
{
    if (parser.isSet(SendName))
        options.sendText = parser.value(SendName);
    options.status = parser.isSet(StatusName);
    if (parser.isSet(AwayName)) {
        const QStringList positional = parser.positionalArguments();
        options.awayAction = parser.value(AwayName);
        options.awayRooms = positional.value(0);
        const bool offOrStatus = options.awayAction == u"off" || options.awayAction == u"status";
        if (options.awayAction == u"on" ? options.awayRooms.isEmpty()
                                        : !offOrStatus || !positional.isEmpty())
            return tr("uso: --away on HABITACIONES (p. ej. c1,s,co), --away off o --away "
                      "status");
    }
    return {};
}

// --token create NAME | list | revoke NAME.
QString readTokens(const QCommandLineParser &parser, StationOptions &options)
{
    const QStringList positional = parser.positionalArguments();
    options.tokenAction = parser.value(TokenName);
    options.tokenName = positional.value(0);
    const bool named = options.tokenAction == u"create" || options.tokenAction == u"revoke";
    if (parser.isSet(TokenName)
        && !(named ? tokenNamed(parser) : options.tokenAction == u"list" && positional.isEmpty()))
        return tr("uso: --token create NOMBRE, --token list o --token revoke NOMBRE");
    return {};
}

// --set-password USER.
QString readSetPassword(const QCommandLineParser &parser, StationOptions &options)
{
    options.setPasswordUser = parser.value(SetPasswordName);
    if (parser.isSet(SetPasswordName) && options.setPasswordUser.isEmpty())
        return tr("falta el usuario de --set-password");
    return {};
}

// What no single group can see: two ports alike, and an action's fields
// given without the action.
QString problemAcrossGroups(const QCommandLineParser &parser, const StationOptions &options)
{
    if (options.webPort == options.tcpPort)
        return tr("el puerto %1 es a la vez el del cliente (--port, [network] port) y el de la "
                  "página web (--web-port, [web] port): dé a cada uno el suyo")
            .arg(options.tcpPort);
    for (const QString &name : {SinceName, UntilName, RoomName, FormatName})
        if (!options.history && parser.isSet(name))
            return tr("--%1 solo vale con --history").arg(name);
    for (const QString &name : {EntryNameName, WhenName, DaysName, SpreadName, CommandName})
        if (!parser.isSet(ScheduleName) && parser.isSet(name))
            return tr("--%1 solo vale con --schedule").arg(name);
    return {};
}

} // namespace

CommandLineTable stationCommandLine()
{
    CommandLineTable table;
    table.program = QStringLiteral("lumstation");
    table.description
        = tr("Estación de control: enciende y apaga las luces de la casa por el puerto serie y "
             "atiende a un cliente remoto por TCP.");
    table.shared = ProgramOption::SerialPort | ProgramOption::TcpPort;
    table.takesArguments = [](const QCommandLineParser &parser) {
        return tokenNamed(parser) || awayRoomsNamed(parser);
    };
    table.own = {
        {{ControlName, tr("Abre el panel de control al arrancar.")}},
        {{HeadlessName,
          tr("Sin ventanas ni pantalla: escucha, pasa las órdenes al puerto serie, guarda el "
             "registro y escribe sus líneas en la salida de errores.")},
         NoWindow},
        {{DatabaseName,
          tr("Base de datos de usuarios (por defecto base.sqlite en la carpeta de datos del "
             "usuario)."),
          QStringLiteral("RUTA")}},
        {{WebPortName,
          tr("Puerto de la página web, de 1 a 65535, en todas las direcciones locales (sin él, "
             "no hay página)."),
          QStringLiteral("N")}},
        {{StoreName,
          tr("Fichero de la memoria de la casa: su último estado y su historial (por defecto "
             "casa.sqlite en la carpeta de datos del usuario; vacío, sin memoria)."),
          QStringLiteral("RUTA")}},
        {{HistoryName, tr("Escribe el historial de la casa en la salida estándar y termina.")},
         NoWindow},
        {{SinceName,
          tr("Con --history: desde FECHA (AAAA-MM-DD u hora ISO 8601; por defecto, hace 7 "
             "días)."),
          QStringLiteral("FECHA")}},
        {{UntilName, tr("Con --history: hasta FECHA (por defecto, ahora)."),
          QStringLiteral("FECHA")}},
        {{RoomName, tr("Con --history: solo la habitación CÓDIGO (ba, co, …)."),
          QStringLiteral("CÓDIGO")}},
        {{FormatName, tr("Con --history: csv (por defecto) o json."), QStringLiteral("FORMATO")}},
        {{ScheduleName,
          tr("Horarios de la casa, en su almacén, aunque la estación esté en marcha: ACCIÓN "
             "list (con su próxima vez), add, remove, enable o disable; y termina."),
          QStringLiteral("ACCIÓN")},
         NoWindow},
        {{EntryNameName, tr("Con --schedule: el nombre del horario."), QStringLiteral("NOMBRE")}},
        {{WhenName,
          tr("Con --schedule add: HH:MM, amanecer o anochecer, con minutos (anochecer+30)."),
          QStringLiteral("CUÁNDO")}},
        {{DaysName,
          tr("Con --schedule add: todos (por defecto), laborables, fin de semana, lu,mi,vi o "
             "lu-vi."),
          QStringLiteral("DÍAS")}},
        {{SpreadName, tr("Con --schedule add: minutos de azar, ± cada día, de 0 a 120."),
          QStringLiteral("MINUTOS")}},
        {{CommandName, tr("Con --schedule add: la orden de luz (c1, su forma apagada, apagar, …)."),
          QStringLiteral("ORDEN")}},
        {{SendName,
          tr("Pasa la orden de luz TEXTO (c1, ac1, apagar, …) a la estación en marcha en este "
             "equipo, escribe la casa y termina."),
          QStringLiteral("TEXTO")},
         NoWindow},
        {{StatusName, tr("Escribe la casa y la salud de la estación en marcha y termina.")},
         NoWindow},
        {{AwayName,
          tr("Modo ausente de la estación en marcha: on HABITACIONES (códigos separados por "
             "comas, p. ej. c1,s,co), off o status; escribe su estado y termina."),
          QStringLiteral("ACCIÓN")},
         NoWindow},
        {{TokenName,
          tr("Tokens de la API: create NOMBRE (escribe uno nuevo, una sola vez), list, o revoke "
             "NOMBRE."),
          QStringLiteral("ACCIÓN")},
         NoWindow},
        {{SetPasswordName,
          tr("Cambia la contraseña de USUARIO: la lee de la entrada estándar, sin eco, y guarda "
             "solo su resumen en la configuración ([users])."),
          QStringLiteral("USUARIO")},
         NoWindow},
    };
    return table;
}

QString readStationOptions(const SettingsSource &source, StationOptions &options)
{
    const QCommandLineParser &parser = source.parser;
    if (const QString error = readLink(source, options); !error.isEmpty())
        return error;
    options.openControlPanel = parser.isSet(ControlName);
    options.headless = parser.isSet(HeadlessName);
    readDatabase(source, options);
    if (const QString error = readWeb(source, options); !error.isEmpty())
        return error;
    if (parser.isSet(StoreName))
        options.storePath = parser.value(StoreName);
    readHistory(parser, options);
    for (const auto &read : {readSchedule, readLocalCommands, readTokens, readSetPassword})
        if (const QString error = read(parser, options); !error.isEmpty())
            return error;
    return problemAcrossGroups(parser, options);
}

QStringList stationOptionsKeys()
{
    return knownSettingsKeys(stationCommandLine().shared)
        << QStringLiteral("network/idle_timeout") << QStringLiteral("network/allowed_clients")
        << QStringLiteral("database/driver") << QStringLiteral("database/path")
        << QStringLiteral("web/port") << QStringLiteral("web/certificate")
        << QStringLiteral("web/key") << QStringLiteral("web/hosts")
        << QStringLiteral("web/metrics");
}

void readStationCommandLine(QCoreApplication &app, StationOptions &options,
                            const QStringList &otherSettingsKeys)
{
    const CommandLineTable table = stationCommandLine();
    readCommandLine(
        app, table, options,
        [&options](const SettingsSource &source) { return readStationOptions(source, options); },
        stationOptionsKeys() + otherSettingsKeys);
}
