// The station without its windows: the link to one remote client, the
// serial line to the house, the log and its file, the panel's rooms and the
// house as the serial line last set it. Every way into the house (the
// remote client, the panel's Transmitir, the web page, MQTT) goes through
// here, and every view (the control panel, standard error when headless, a
// browser) learns what happened from its signals.
//
// A light command that must reach the house is written to the serial line
// as soon as it is recognised, before its log line and before any view
// hears of it, when it finds the line idle. One that comes while the last is
// still on the wire, or within the silence after it, waits its turn
// (PacedLine), and its log line and what the views hear wait with it: they
// show each command when it really leaves, in the order it leaves.
//
// What the client sends that is no command cannot push the record away: a
// text longer than LoggedTextBytes is logged cut there, with its length,
// and past UnrecognisedPerMinute such texts in a minute the rest are only
// counted, and said as one line when the minute is over.
#pragma once

#include "shared/core/clock.h"
#include "shared/core/link_listener.h"
#include "shared/core/listen_retry.h"
#include "shared/core/serial_control.h"
#include "station/core/addresses_told_once.h"
#include "station/core/command_source.h"
#include "station/core/line_summary.h"
#include "station/core/log_file.h"
#include "station/core/paced_line.h"
#include "station/core/rooms_state.h"
#include "station/core/station_counters.h"
#include "station/core/station_options.h"
#include "station/core/users.h"
#include "station/store/house_settings.h"

#include <QObject>
#include <QString>

class HouseStore;

class StationCore : public QObject
{
    Q_OBJECT

public:
    static constexpr int LoggedTextBytes = 64;
    static constexpr int UnrecognisedPerMinute = 20;
    static constexpr int RefusalSummaryMs = 1000;

    enum class LineKind {
        Plain,  // a line of the link or of the log's own
        Problem // also said on standard error already
    };
    Q_ENUM(LineKind)

    // clock: null for the system's; else it must outlive the core. Its
    // timers (the port's retries, the client's timeouts, the minute's and
    // the day's) go off by it; the serial line keeps its pace by the
    // system's.
    explicit StationCore(const StationOptions &options, Clock *clock = nullptr,
                         QObject *parent = nullptr);
    ~StationCore() override;

    // Listens for the client ("[Esperando Conexión]"), then opens the serial
    // line. Either may fail; each is tried again until it works. Then says,
    // in one line on standard error and in the log file, which users still
    // have the factory password.
    void start();
    // The client's link ends and nothing listens any more; the serial line
    // stays open until the core goes.
    void closeLink();

    // The host's own address and the port listened on, for showing.
    QString localAddress() const;
    quint16 port() const;
    bool clientConnected() const;
    // Right after start(): the client's port could not be listened on
    // because another program (another station, most likely) listens on it.
    bool portTaken() const
    {
        return !m_listener.isListening()
            && m_listener.listenError() == QAbstractSocket::AddressInUseError;
    }
    // Whether the serial line to the house is open now, and its device.
    bool serialOpen() const { return m_serial.isOpen(); }
    QString serialDevice() const { return m_options.serialDevice; }
    const StationCounters &counters() const { return m_counters; }

    // The panel's rooms: what its room boxes show.
    RoomsState &rooms() { return m_rooms; }
    // The house as the serial line last set it, changed only by light
    // commands that left on the line.
    const RoomsState &house() const { return m_house; }
    const UserDirectory &users() const { return m_users; }
    const StationOptions &options() const { return m_options; }
    // What the station's parts read the time by and wait on.
    Clock &clock() const { return *m_clock; }

    // "Transmitir": to the client when one is connected ("[Sin Conexión]"
    // otherwise), always to the serial line, then to the panel's rooms (in
    // the line's turn).
    void transmit(const QString &text);
    // A light command from another way in, such as {Web, "tobiel"} or
    // {Mqtt}, read where it arrived: written to the serial line, logged as
    // "[web tobiel] text", set on the panel's rooms, now or in the line's
    // turn. An unrecognised one changes nothing: false.
    bool obey(const CommandSource &source, const LightCommand &command);
    // Every room of the panel off, one at a time in this order; then
    // allRoomsOff(). The house is not touched.
    void turnAllOff(const RoomOrder &order);

    // The house's memory, once, after start() and before the other ways in
    // open: the house is set as the store last left it (nothing goes to the
    // line, unless settings.resendOnStart: then "apagar" and each lit room,
    // logged as "[arranque] ..."), every change of the house from then on is
    // recorded with its source, and history older than settings.historyDays
    // is pruned now and once a day. The store outlives the core; what it has
    // to say about its opening (a file set aside, another station recording)
    // is reported. A null store: no memory, as before.
    void useStore(HouseStore *store, const HouseSettings &settings);
    HouseStore *store() const { return m_store; }
    const HouseSettings &houseSettings() const { return m_houseSettings; }

    void log(const QString &line);
    // A bracketed line in the log, and the message on standard error.
    void reportProblem(const QString &message);

signals:
    void logged(const QString &line, StationCore::LineKind kind);
    // Every room of the panel went off together: the panel shows its logo.
    void allRoomsOff();
    // Listening failed; a window may show this in a dialog too.
    void listeningFailed(const QString &message);
    // The serial line to the house was lost (false) or is open again
    // (true): every view that offers commands says so at once.
    void serialChanged(bool open);

private:
    // For whoever runs the station rather than the panel's user: on
    // standard error and in the log file, in no view's log.
    void reportAside(const QString &message);
    void startListening();
    void onClientAccepted();
    void onClientData();
    void onClientClosed();
    void onConnectionRefused(const QString &address, LinkListener::Refusal why);
    // The line of a text from the client that is no light command, logged
    // within the minute's bound.
    void logUnrecognised(const QString &line);
    void sayUnrecognisedCount();
    // A command that found the line's queue full: a log line naming the way
    // it came in (after the first of a burst, a count each RefusalSummaryMs),
    // and nothing else changes.
    void refuse(const QString &text, const QString &way);
    // A line of the client's link (its arrivals that are no command, its
    // coming and going): logged now, or behind the commands that wait, so
    // that the log tells the link's story in order.
    void logLinkLine(const QString &line);
    // Writes the text to the serial line now, or queues it for the line's
    // turn (refused, naming the way it came in, when the queue is full);
    // after the write, logs "[way] text" when logged, and settles.
    void writeInTurn(const LightCommand &command, const QString &text, const RoomOrder &allOffOrder,
                     const QString &way, const CommandSource &source, bool logged);
    // What follows a light command's write: the panel, then the house.
    // source: whom the house's history names for the change.
    void settle(const LightCommand &command, const RoomOrder &allOffOrder, const QString &text,
                const CommandSource &source, bool written);
    void recordChange(RoomId room, bool lit);
    void pruneHistory();
    void setPanel(const LightCommand &command, const RoomOrder &allOffOrder);

    StationOptions m_options;
    Clock *m_clock;
    LinkListener m_listener{m_clock};
    LinkConnection &m_link = m_listener.client();
    SerialControl m_serial;
    PacedLine m_line{m_serial};
    LogFile m_logFile;
    RoomsState m_rooms;
    RoomsState m_house;
    UserDirectory m_users;
    ListenRetry m_listenRetry{m_clock};
    ClockTimer m_unrecognisedMinute{m_clock}; // runs from the first unrecognised text of a minute
    int m_unrecognisedLogged = 0;
    qint64 m_unrecognisedUnsaid = 0;
    AddressesToldOnce m_refusedAddresses;
    CommandSource m_clientSource{WayIn::Client, {}}; // the connected client
    HouseStore *m_store = nullptr;
    HouseSettings m_houseSettings;
    QString m_changeSource; // while a command settles the house
    ClockTimer m_dailyPrune{m_clock};
    StationCounters m_counters;
    LineSummary m_refusals{RefusalSummaryMs, m_clock};
};
