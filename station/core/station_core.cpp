#include "station/core/station_core.h"

#include "shared/core/port_advice.h"
#include "shared/core/problem_report.h"
#include "shared/core/wire_text.h"
#include "station/store/house_store.h"

#include <QDateTime>

#include <QStringList>

namespace {

// 1.532, 24.117: a point between thousands, as the log's Spanish writes it.
QString withThousands(qint64 number)
{
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > (digits.startsWith(u'-') ? 1 : 0); at -= 3)
        digits.insert(at, u'.');
    return digits;
}

} // namespace

StationCore::StationCore(const StationOptions &options, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_clock(clock ? clock : &Clock::system())
    , m_logFile(LogFile::defaultPath())
    , m_users(options.settingsFile)
{
    connect(&m_listener, &LinkListener::clientAccepted, this, &StationCore::onClientAccepted);
    connect(&m_link, &LinkConnection::dataArrival, this, &StationCore::onClientData);
    connect(&m_link, &LinkConnection::closed, this, &StationCore::onClientClosed);
    connect(&m_link, &LinkConnection::socketError, this, [this](const QString &message) {
        // A broken connection also ends in onClientClosed, which listens again.
        reportProblem(tr("Error en la conexión: %1").arg(message));
    });
    connect(&m_link, &LinkConnection::idleTimeout, this, [this](int seconds) {
        reportProblem(tr("El cliente no envió nada en %1 s: se cierra la conexión").arg(seconds));
    });
    connect(&m_listener, &LinkListener::connectionRefused, this, &StationCore::onConnectionRefused);
    connect(&m_serial, &SerialControl::portLost, this, [this](const QString &message) {
        reportProblem(tr("Se perdió el %1; se buscará cada segundo").arg(message));
        emit serialChanged(false);
    });
    connect(&m_serial, &SerialControl::portRestored, this, [this] {
        ++m_counters.serialReconnects;
        reportProblem(tr("El puerto serie %1 funciona de nuevo").arg(m_serial.device()));
        emit serialChanged(true);
    });
    connect(&m_listenRetry, &ListenRetry::due, this, &StationCore::startListening);
    connect(&m_logFile, &LogFile::problem, this, [this](const QString &message) {
        // Not into the file that cannot be written.
        emit logged(problemLine(message), LineKind::Problem);
    });
    connect(&m_logFile, &LogFile::recovered, this, [this] {
        reportProblem(tr("El registro %1 se escribe de nuevo").arg(m_logFile.path()));
    });
    connect(&m_logFile, &LogFile::reopened, this, &StationCore::reportProblem);

    m_listener.setAllowedClients(options.allowedClients);
    m_link.setIdleTimeout(options.idleTimeoutSeconds);
    m_listener.setLocalPort(options.tcpPort);
    // A port that is missing or pulled out is looked for again every second.
    m_serial.setReopenInterval(1000);
    m_unrecognisedMinute.setSingleShot(true);
    m_unrecognisedMinute.setInterval(60 * 1000);
    connect(&m_unrecognisedMinute, &ClockTimer::timeout, this, &StationCore::sayUnrecognisedCount);
}

StationCore::~StationCore()
{
    // Said in the file and on standard error only: the views may be gone.
    if (m_line.hasWaiting()) {
        const QString message
            = tr("El programa termina con %1 órdenes sin enviar por el puerto serie")
                  .arg(m_line.waiting());
        m_logFile.write(problemLine(message));
        reportOnStderr(message);
    }
}

void StationCore::start()
{
    startListening();
    if (!m_serial.open(m_options.serialDevice))
        reportProblem(
            tr("No se puede abrir el %1; se buscará cada segundo").arg(m_serial.errorString()));
    // Every copy of the program shares the factory passwords.
    QStringList factory;
    for (const UserEntry &user : UserTable)
        if (m_users.hasFactoryPassword(user))
            factory << user.loginName.toString();
    if (factory.size() == 1)
        reportAside(tr("%1 tiene todavía la contraseña de fábrica: cámbiela con lumstation "
                       "--set-password %1")
                        .arg(factory.first()));
    else if (factory.size() > 1)
        reportAside(tr("%1 y %2 tienen todavía la contraseña de fábrica: cámbienla con lumstation "
                       "--set-password NOMBRE")
                        .arg(factory.mid(0, factory.size() - 1).join(QStringLiteral(", ")),
                             factory.last()));
}

void StationCore::closeLink()
{
    m_listenRetry.stop();
    m_listener.close();
}

QString StationCore::localAddress() const
{
    return LinkListener::localAddress();
}

quint16 StationCore::port() const
{
    return m_listener.localPort();
}

bool StationCore::clientConnected() const
{
    return m_link.state() == LinkConnection::State::Connected;
}

void StationCore::startListening()
{
    switch (m_listenRetry.after(m_listener.listen())) {
    case ListenRetry::Outcome::ListeningAgain:
        reportProblem(tr("Ya se escucha en el puerto %1").arg(m_listener.localPort()));
        [[fallthrough]];
    case ListenRetry::Outcome::Listening:
        logLinkLine(QStringLiteral("[Esperando Conexión]"));
        return;
    case ListenRetry::Outcome::StillFailing:
        return; // still taken: reported once already
    case ListenRetry::Outcome::Failed:
        break;
    }
    // What to do is said with the reason, once: the retries are silent.
    const QString advice
        = listenAdvice(m_listener.localPort(), m_listener.listenError(), QStringLiteral("--port"),
                       QStringLiteral("[network] port"), QStringLiteral("lumremote"));
    const QString message = tr("No se puede escuchar en el puerto %1: %2; %3se intentará de nuevo")
                                .arg(m_listener.localPort())
                                .arg(m_listener.errorString(),
                                     advice.isEmpty() ? QString() : advice + QStringLiteral("; "));
    reportProblem(message);
    emit listeningFailed(message);
}

void StationCore::onClientAccepted()
{
    m_clientSource.detail = m_link.remoteAddress();
    logLinkLine(QStringLiteral("[Aceptado cliente ") + m_link.remoteAddress()
                + QStringLiteral(" ]"));
}

void StationCore::onClientClosed()
{
    logLinkLine(QStringLiteral("[Cliente Desconectado]"));
    startListening();
}

void StationCore::onClientData()
{
    // A light command is a few bytes: read onto the stack, recognised and
    // written to the line before anything is converted, logged or painted.
    const qint64 waiting = m_link.bytesWaiting();
    if (waiting > 0 && waiting <= LongestCommand) {
        char bytes[LongestCommand];
        const qint64 count = m_link.read(bytes, waiting);
        const QLatin1StringView text(bytes, count);
        const LightCommand command = ParseLightCommand(text);
        if (command.kind == CommandKind::Unrecognized) {
            logUnrecognised(QStringLiteral("<-") + text);
        } else if (m_line.isIdle()) {
            const bool written = m_line.writeNow(QByteArrayView(bytes, count));
            log(QStringLiteral("<-") + text);
            settle(command, AllOffOrder, QString(text), m_clientSource, written);
        } else {
            const bool waits = m_line.enqueue(
                QByteArray(bytes, count), [this, command, text = QString(text)](bool written) {
                    log(QStringLiteral("<-") + text);
                    settle(command, AllOffOrder, text, m_clientSource, written);
                });
            if (!waits) {
                log(QStringLiteral("<-") + text);
                refuse(QString(text), tr("el cliente %1").arg(m_link.remoteAddress()));
            }
        }
        return;
    }
    // Longer than any command: only logged. An empty read is logged too.
    // One character per byte on the wire.
    const QString arrived = m_link.readAll();
    logUnrecognised(arrived.size() <= LoggedTextBytes
                        ? QStringLiteral("<-") + arrived
                        : QStringLiteral("<-") + arrived.first(LoggedTextBytes)
                            + tr("… (%1 bytes)").arg(withThousands(arrived.size())));
}

void StationCore::logLinkLine(const QString &line)
{
    if (!m_line.hasWaiting() || !m_line.enqueue({}, [this, line](bool) { log(line); }))
        log(line);
}

void StationCore::logUnrecognised(const QString &line)
{
    if (!m_unrecognisedMinute.isActive()) {
        m_unrecognisedMinute.start();
        m_unrecognisedLogged = 0;
    }
    if (m_unrecognisedLogged >= UnrecognisedPerMinute) {
        ++m_unrecognisedUnsaid;
        return;
    }
    ++m_unrecognisedLogged;
    logLinkLine(line);
}

void StationCore::sayUnrecognisedCount()
{
    if (m_unrecognisedUnsaid == 0)
        return;
    logLinkLine(tr("… %1 textos no reconocidos del cliente en el último minuto")
                    .arg(withThousands(std::exchange(m_unrecognisedUnsaid, 0))));
}

void StationCore::transmit(const QString &text)
{
    log(sendAndDescribe(m_link, text));
    // Whatever it holds goes to the line; an empty text is no bytes.
    if (!text.isEmpty())
        writeInTurn(ParseLightCommand(text), text, EntryAllOffOrder, tr("Transmitir"),
                    CommandSource{WayIn::Panel, {}}, false);
}

bool StationCore::obey(const CommandSource &source, const LightCommand &command)
{
    if (command.kind == CommandKind::Unrecognized)
        return false;
    const QString text = lightCommandText(command).toString();
    writeInTurn(command, text, AllOffOrder, source.text(), source, true);
    return true;
}

void StationCore::writeInTurn(const LightCommand &command, const QString &text,
                              const RoomOrder &allOffOrder, const QString &way,
                              const CommandSource &source, bool logged)
{
    // The log line is made after the write: nothing before the bytes leave.
    const auto afterWrite = [this, command, text, allOffOrder, way, source, logged](bool written) {
        if (logged)
            log(QLatin1Char('[') + way + QStringLiteral("] ") + text);
        settle(command, allOffOrder, text, source, written);
    };
    if (m_line.isIdle())
        afterWrite(m_line.writeNow(toWire(text)));
    else if (!m_line.enqueue(toWire(text), afterWrite))
        refuse(text, way);
}

void StationCore::refuse(const QString &text, const QString &way)
{
    ++m_counters.refused;
    // A burst is said once whole, then as a count each second per way in.
    const bool first = m_refusals.note(way, [this, way](qint64 more) {
        reportProblem(tr("No se enviaron %1 órdenes más llegadas por %2 en el último segundo: "
                         "ya esperaban %3 órdenes para el puerto serie; envíe las órdenes más "
                         "despacio")
                          .arg(withThousands(more), way)
                          .arg(PacedLine::Capacity));
    });
    if (!first)
        return;
    reportProblem(tr("No se envió la orden «%1», llegada por %2: ya esperan %3 órdenes para el "
                     "puerto serie; envíe las órdenes más despacio")
                      .arg(text, way)
                      .arg(PacedLine::Capacity));
}

void StationCore::settle(const LightCommand &command, const RoomOrder &allOffOrder,
                         const QString &text, const CommandSource &source, bool written)
{
    setPanel(command, allOffOrder);
    if (!written) {
        ++m_counters.serialWriteFailures;
        reportProblem(
            tr("No se envió «%1» por el puerto serie: %2").arg(text, m_serial.errorString()));
        return;
    }
    ++m_counters.relayed[wayWord(source.way).toString()];
    m_changeSource = source.text();
    applyLightCommand(command, m_house);
}

void StationCore::useStore(HouseStore *store, const HouseSettings &settings)
{
    m_houseSettings = settings;
    m_store = store;
    if (!m_store)
        return;
    if (!m_store->message().isEmpty())
        reportProblem(m_store->message());
    const HouseLights last = m_store->lastState();
    for (const RoomEntry &row : RoomTable)
        m_house.setLit(row.id, last[static_cast<int>(row.id)]);
    connect(m_store, &HouseStore::problem, this, &StationCore::reportProblem);
    connect(m_store, &HouseStore::recovered, this, &StationCore::reportProblem);
    connect(&m_house, &RoomsState::roomChanged, this, &StationCore::recordChange);
    if (settings.resendOnStart) {
        // For a model that forgets its lights when unplugged: the line is
        // told the house as it was, like any command.
        const CommandSource source{WayIn::Start, {}};
        obey(source, LightCommand{CommandKind::AllOff});
        for (const RoomEntry &row : RoomTable)
            if (last[static_cast<int>(row.id)])
                obey(source, LightCommand{CommandKind::RoomOn, row.id});
    }
    if (m_store->isRecording()) {
        m_dailyPrune.setInterval(24 * 3600 * 1000);
        connect(&m_dailyPrune, &ClockTimer::timeout, this, &StationCore::pruneHistory);
        m_dailyPrune.start();
        pruneHistory();
    }
}

void StationCore::recordChange(RoomId room, bool lit)
{
    m_store->record(HouseChange{QDateTime::currentMSecsSinceEpoch(), room, lit, m_changeSource});
}

void StationCore::pruneHistory()
{
    const qint64 day = 24 * 3600 * 1000LL;
    m_store->prune(QDateTime::currentMSecsSinceEpoch() - m_houseSettings.historyDays * day);
}

void StationCore::setPanel(const LightCommand &command, const RoomOrder &allOffOrder)
{
    if (command.kind == CommandKind::AllOff)
        turnAllOff(allOffOrder);
    else
        applyLightCommand(command, m_rooms);
}

void StationCore::turnAllOff(const RoomOrder &order)
{
    m_rooms.darkenAllIn(order);
    emit allRoomsOff();
}

void StationCore::onConnectionRefused(const QString &address, LinkListener::Refusal why)
{
    // Turned away for where it comes from: said once per address, on
    // standard error only, so that a host that keeps trying makes no storm.
    // A second client while one is served is turned away without a word.
    if (why != LinkListener::Refusal::NotAllowed || !m_refusedAddresses.firstTime(address))
        return;
    reportOnStderr(
        tr("Conexión rechazada de %1: no está entre los clientes permitidos").arg(address));
}

void StationCore::log(const QString &line)
{
    m_logFile.write(line);
    emit logged(line, LineKind::Plain);
}

void StationCore::reportAside(const QString &message)
{
    m_logFile.write(problemLine(message));
}

void StationCore::reportProblem(const QString &message)
{
    const QString line = problemLine(message);
    m_logFile.write(line);
    emit logged(line, LineKind::Problem);
}
