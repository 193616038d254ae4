// The programs measured as a user runs them, side by side with a bare relay,
// in one run on this machine:
// - relay latency: a TCP client on loopback sends one light command at a time
//   to the real lumstation (its panel opened from the menu, as a user opens
//   it) and times it until its bytes come out of the serial line; the same
//   through socat, TCP to the same kind of pseudo-terminal; again after the
//   station's log holds 100,000 lines;
// - lumboard's CPU time per command read, commands written as fast as it
//   takes them;
// - peak resident memory after start-up and after 10,000 commands, beside a
//   bare Qt window program;
// - CPU time over 10 idle seconds;
// - the MQTT bridge: ON or OFF published on a room's set topic until its
//   code comes out of the serial line of lumstation --headless, beside the
//   broker's own round trip (a publisher to a subscriber), on one mosquitto.
// Needs a display (bench/run starts Xvfb), xdotool, socat and mosquitto.
// Loopback only; every process it starts is gone when it ends.
#include "process_stats.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Every program the bench has started, to be ended however the bench ends.
QList<QProcess *> &startedProcesses()
{
    static QList<QProcess *> processes;
    return processes;
}

[[noreturn]] void fail(const QString &text)
{
    say(QStringLiteral("relay_bench: ") + text);
    for (QProcess *process : startedProcesses())
        process->kill();
    for (QProcess *process : startedProcesses())
        process->waitForFinished(3000);
    std::exit(1);
}

int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A serial cable whose far end the bench holds: the program opens the slave,
// the bench reads and writes the master.
struct Cable
{
    int master = -1;
    int slave = -1; // held open, to see how much waits unread on the slave side
    QString name;

    Cable()
    {
        char path[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, path, &raw, nullptr) != 0)
            fail(QStringLiteral("openpty failed"));
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        name = QString::fromLocal8Bit(path);
    }
    ~Cable()
    {
        ::close(master);
        ::close(slave);
    }
    Cable(const Cable &) = delete;
    Cable &operator=(const Cable &) = delete;

    // Reads exactly expected.size() bytes, or fails after timeoutMs.
    bool expect(const QByteArray &expected, int timeoutMs = 3000) const
    {
        QByteArray got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < expected.size()) {
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, n);
                continue;
            }
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, int(left.count()));
        }
        if (got != expected)
            fail(QStringLiteral("the serial line carried «%1», not «%2»")
                     .arg(QString::fromLatin1(got), QString::fromLatin1(expected)));
        return true;
    }

    void write(const QByteArray &bytes) const
    {
        if (::write(master, bytes.constData(), size_t(bytes.size())) != bytes.size())
            fail(QStringLiteral("write to the cable failed"));
    }

    int unread() const
    {
        int n = 0;
        ::ioctl(slave, FIONREAD, &n);
        return n;
    }
};

struct Client
{
    int fd = -1;

    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool connectTo(quint16 port, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return true;
            }
            ::close(fd);
            fd = -1;
            pause(50);
        }
        return false;
    }

    void send(const QByteArray &bytes) const
    {
        if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
            fail(QStringLiteral("send failed"));
    }
};

// A listening socket on loopback, standing in for the station of lumremote.
struct Listener
{
    int fd = -1;
    quint16 port = 0;

    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, 1) != 0)
            fail(QStringLiteral("cannot listen on loopback"));
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // The connection that came in within timeoutMs, or -1.
    int accept(int timeoutMs) const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

QString run(const QString &program, const QStringList &arguments, int timeoutMs = 15000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString findWindow(const QString &title)
{
    return run(QStringLiteral("timeout"),
               {QStringLiteral("10"), QStringLiteral("xdotool"), QStringLiteral("search"),
                QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QLatin1Char('^') + title + QLatin1Char('$')})
        .section(QLatin1Char('\n'), 0, 0);
}

// A program under measurement; killed when it goes out of scope.
class Program
{
public:
    Program(const QString &name, const QString &path, const QStringList &arguments,
            const QString &home, bool quiet = false)
        : m_name(name)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Its own empty settings and data folders: nothing of the user's.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        if (quiet) { // a headless station's log lines, a broker's
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.setStandardErrorFile(QProcess::nullDevice());
        } else {
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        m_process.start(path, arguments);
        if (!m_process.waitForStarted())
            fail(QStringLiteral("%1 did not start").arg(path));
        startedProcesses().append(&m_process);
    }
    ~Program()
    {
        startedProcesses().removeOne(&m_process);
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QString name() const { return m_name; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QString m_name;
    QProcess m_process;
};

struct Series
{
    std::vector<double> micros;

    double at(double q) const
    {
        if (micros.empty())
            return 0;
        std::vector<double> sorted = micros;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    }
};

const QList<QByteArray> Codes{"c1", "ac1", "s", "as", "ba", "aba", "co", "aco", "c2", "ac2",
                              "c3", "ac3", "g", "ag", "j",  "aj",  "pa", "apa", "p",  "ap"};

// One relay under measurement: the client that feeds it and the cable it
// writes to.
struct Relay
{
    Client client;
    const Cable &cable;
    int sent = 0;

    // Sends the next command and times it until its last byte has come out
    // of the cable, in microseconds.
    double relayOne()
    {
        const QByteArray &code = Codes[sent++ % Codes.size()];
        const auto start = Clock::now();
        client.send(code);
        if (!cable.expect(code))
            fail(QStringLiteral("«%1» never reached the serial line")
                     .arg(QString::fromLatin1(code)));
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

    void relayMany(int count)
    {
        for (int i = 0; i < count; ++i)
            relayOne();
    }
};

// count commands through each relay, taking turns, each sent alone after the
// line has rested for paceMs: both see the machine in the same state.
std::pair<Series, Series> sideBySide(Relay &bare, Relay &station, int count, int paceMs)
{
    std::pair<Series, Series> series;
    for (int i = 0; i < count; ++i) {
        series.first.micros.push_back(bare.relayOne());
        pause(paceMs);
        series.second.micros.push_back(station.relayOne());
        pause(paceMs);
    }
    return series;
}

QString microseconds(double us)
{
    return us >= 1000 ? QStringLiteral("%1 ms").arg(us / 1000, 0, 'f', 2)
                      : QStringLiteral("%1 µs").arg(us, 0, 'f', 0);
}

QString mebibytes(qint64 kib)
{
    return QStringLiteral("%1 MiB").arg(double(kib) / 1024, 0, 'f', 1);
}

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
}


// A libmosquitto client run on the bench's own thread, with no loop thread
// of its own: what is timed is the broker and the station, not a hand-over
// between threads.
class MqttClient
{
public:
    explicit MqttClient(quint16 port)
    {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_client, [](mosquitto *, void *self, int rc) {
            static_cast<MqttClient *>(self)->m_connected = rc == 0;
        });
        mosquitto_message_callback_set(
            m_client, [](mosquitto *, void *self, const mosquitto_message *message) {
                auto *client = static_cast<MqttClient *>(self);
                client->lastPayload = QByteArray(static_cast<const char *>(message->payload),
                                                 message->payloadlen);
                ++client->received;
            });
        if (mosquitto_connect(m_client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
            fail(QStringLiteral("cannot connect to mosquitto"));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!m_connected && Clock::now() < deadline)
            mosquitto_loop(m_client, 100, 1);
        if (!m_connected)
            fail(QStringLiteral("mosquitto did not welcome the bench's client"));
    }
    ~MqttClient()
    {
        mosquitto_disconnect(m_client);
        mosquitto_destroy(m_client);
    }
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    void subscribe(const char *filter) { mosquitto_subscribe(m_client, nullptr, filter, 0); }
    // Written to the socket before this returns.
    void publish(const char *topic, const QByteArray &payload)
    {
        mosquitto_publish(m_client, nullptr, topic, int(payload.size()), payload.constData(), 0,
                          false);
    }
    // Runs the client until a message beyond the first `seen` has come.
    bool waitBeyond(int seen, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received <= seen) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            mosquitto_loop(m_client, int(left.count()), 1);
        }
        return true;
    }
    // Keep-alive and whatever came meanwhile, without waiting.
    void service() { mosquitto_loop(m_client, 0, 1); }

    int received = 0;
    QByteArray lastPayload;

private:
    mosquitto *m_client = nullptr;
    bool m_connected = false;
};

// The MQTT bridge: ON and OFF in turn on lum/casa/c1/set, each timed until
// c1 or ac1 comes out of the headless station's serial line; between them,
// a message from the same publisher to a subscriber on the same broker.
void mqttSection(const QString &stationPath, const QString &home, int count, int paceMs)
{
    const QString mosquittoPath = QStringLiteral("/usr/sbin/mosquitto");
    if (!QFile::exists(mosquittoPath))
        fail(QStringLiteral("%1 is missing (scripts/setup.sh installs it)").arg(mosquittoPath));
    const quint16 brokerPort = freePort();
    QFile conf(home + QStringLiteral("/mosquitto.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the broker's configuration"));
    // As root mosquitto would become the user mosquitto: stay.
    conf.write(QStringLiteral("persistence false\nuser root\nallow_anonymous true\n"
                              "listener %1 127.0.0.1\n")
                   .arg(brokerPort)
                   .toUtf8());
    conf.close();
    Program broker(QStringLiteral("mosquitto"), mosquittoPath, {QStringLiteral("-c"), conf.fileName()},
                   home, true);
    if (!Client().connectTo(brokerPort, 5000))
        fail(QStringLiteral("mosquitto does not listen"));

    QFile settings(home + QStringLiteral("/mqtt-station.ini"));
    if (!settings.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the station's settings"));
    settings.write(QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\n").arg(brokerPort).toUtf8());
    settings.close();
    Cable cable;
    Program station(QStringLiteral("lumstation --headless"), stationPath,
                    {QStringLiteral("--headless"), QStringLiteral("--settings"), settings.fileName(),
                     QStringLiteral("--port"), QString::number(freePort()),
                     QStringLiteral("--serial-port"), cable.name},
                    home, true);

    MqttClient publisher(brokerPort);
    MqttClient subscriber(brokerPort);
    subscriber.subscribe("lum/casa/status");
    subscriber.subscribe("bench/eco");
    for (int seen = 0; subscriber.lastPayload != "online"; ++seen)
        if (!subscriber.waitBeyond(seen, 10000))
            fail(QStringLiteral("the station's bridge did not come online"));

    Series bridge;
    Series roundTrip;
    say(QStringLiteral("mqtt: %1 commands each").arg(count));
    for (int i = 0; i < count + 20; ++i) { // the first 20 warm up
        const bool on = i % 2 == 0;
        auto start = Clock::now();
        publisher.publish("lum/casa/c1/set", on ? "ON" : "OFF");
        if (!cable.expect(on ? "c1" : "ac1"))
            fail(QStringLiteral("c1/set never reached the serial line"));
        const double viaStation = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        pause(paceMs);

        const int seen = subscriber.received;
        start = Clock::now();
        publisher.publish("bench/eco", "ON");
        if (!subscriber.waitBeyond(seen, 3000))
            fail(QStringLiteral("the broker's round trip never arrived"));
        const double viaBroker = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        publisher.service();
        pause(paceMs);
        if (i >= 20) {
            bridge.micros.push_back(viaStation);
            roundTrip.micros.push_back(viaBroker);
        }
    }
    if (!station.running() || !broker.running())
        fail(QStringLiteral("the station or the broker ended during the run"));

    print(QString());
    print(QStringLiteral("MQTT, ON and OFF on a set topic until the code leaves the serial line "
                         "(%1 each, %2 ms apart)")
              .arg(count)
              .arg(paceMs));
    print(QString());
    print(QStringLiteral("| path | p50 | p90 | p99 | ratio p50 | ratio p99 |"));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    print(QStringLiteral("| publisher → mosquitto → subscriber | %1 | %2 | %3 | | |")
              .arg(microseconds(roundTrip.at(0.5)), microseconds(roundTrip.at(0.9)),
                   microseconds(roundTrip.at(0.99))));
    print(QStringLiteral("| c1/set → mosquitto → lumstation --headless → serial line | %1 | %2 | %3 | "
                         "%4 | %5 |")
              .arg(microseconds(bridge.at(0.5)), microseconds(bridge.at(0.9)),
                   microseconds(bridge.at(0.99)))
              .arg(bridge.at(0.5) / roundTrip.at(0.5), 0, 'f', 2)
              .arg(bridge.at(0.99) / roundTrip.at(0.99), 0, 'f', 2));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Relay, memory and idle figures."));
    parser.addHelpOption();
    const QCommandLineOption stationOption(QStringLiteral("station"), QStringLiteral("lumstation"),
                                           QStringLiteral("PATH"));
    const QCommandLineOption boardOption(QStringLiteral("board"), QStringLiteral("lumboard"),
                                         QStringLiteral("PATH"));
    const QCommandLineOption bareOption(QStringLiteral("bare-window"),
                                        QStringLiteral("the reference window program"),
                                        QStringLiteral("PATH"));
    const QCommandLineOption remoteOption(QStringLiteral("remote"), QStringLiteral("lumremote"),
                                          QStringLiteral("PATH"));
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral("a few commands only, to prove it works"));
    const QCommandLineOption commandsOption(QStringLiteral("commands"),
                                            QStringLiteral("commands timed in each series"),
                                            QStringLiteral("N"));
    parser.addOptions(
        {stationOption, boardOption, remoteOption, bareOption, quickOption, commandsOption});
    parser.process(app);
    if (!parser.isSet(stationOption) || !parser.isSet(boardOption) || !parser.isSet(remoteOption)
        || !parser.isSet(bareOption))
        parser.showHelp(2);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        fail(QStringLiteral("needs a display (bench/run starts Xvfb)"));

    const bool quick = parser.isSet(quickOption);
    const int paced = parser.isSet(commandsOption) ? parser.value(commandsOption).toInt()
        : quick                                    ? 20
                                                   : 3000;
    const int longLog = quick ? 300 : 100000;
    const int memoryCommands = quick ? 100 : 10000;
    const int idleSeconds = quick ? 1 : 10;
    const int paceMs = 5;

    QTemporaryDir home;
    if (!home.isValid())
        fail(QStringLiteral("no temporary folder"));
    QDir(home.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Start-up: the three programs, then idle time and memory of each.
    say(QStringLiteral("starting the programs"));
    Program bareWindow(QStringLiteral("bare Qt window"), parser.value(bareOption), {}, home.path());
    if (findWindow(QStringLiteral("bare")).isEmpty())
        fail(QStringLiteral("the bare window did not show"));

    Cable boardCable;
    Program board(QStringLiteral("lumboard"), parser.value(boardOption),
                  {QStringLiteral("--serial-port"), boardCable.name}, home.path());
    if (findWindow(QStringLiteral("Ondravel")).isEmpty())
        fail(QStringLiteral("lumboard did not show its window"));

    const Listener remoteStation;
    Program remote(QStringLiteral("lumremote"), parser.value(remoteOption),
                   {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                    QString::number(remoteStation.port)},
                   home.path());
    const QString clientWindow = findWindow(QStringLiteral("Cliente"));
    if (clientWindow.isEmpty())
        fail(QStringLiteral("lumremote did not show its window"));

    Cable stationCable;
    const quint16 port = freePort();
    Program stationProgram(QStringLiteral("lumstation"), parser.value(stationOption),
                           {QStringLiteral("--port"), QString::number(port),
                            QStringLiteral("--serial-port"), stationCable.name},
                           home.path());
    const QString mainWindow = findWindow(QStringLiteral("Principal"));
    if (mainWindow.isEmpty())
        fail(QStringLiteral("lumstation did not show its main window"));
    // Inicio > Control, from the keyboard; tried again (three times at
    // most) when a busy machine opens the menu after the "c" was typed.
    for (int attempt = 1;; ++attempt) {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow,
             QStringLiteral("key"), QStringLiteral("alt+i")});
        pause(300 * attempt);
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("c")});
        if (!findWindow(QStringLiteral("Control General")).isEmpty())
            break;
        if (attempt == 3)
            fail(QStringLiteral("the control panel did not open"));
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    }

    pause(1500); // let start-up settle
    const std::vector<const Program *> programs{&bareWindow, &board, &remote, &stationProgram};
    std::vector<qint64> idleBefore;
    for (const Program *program : programs)
        idleBefore.push_back(cpuNanos(program->pid()));
    say(QStringLiteral("idle for %1 s").arg(idleSeconds));
    pause(idleSeconds * 1000);
    std::vector<double> idleMs;
    std::vector<qint64> startupKiB;
    for (size_t i = 0; i < programs.size(); ++i) {
        idleMs.push_back(double(cpuNanos(programs[i]->pid()) - idleBefore[i]) / 1e6);
        startupKiB.push_back(memoryKiB(programs[i]->pid(), "VmHWM"));
    }

    // Relay latency: bare relay and station side by side, short log then long.
    Cable bareCable;
    const quint16 barePort = freePort();
    Program socat(QStringLiteral("socat"), QStringLiteral("socat"),
                  {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(barePort),
                   QStringLiteral("FILE:%1").arg(bareCable.name)},
                  home.path());
    Relay bare{{}, bareCable};
    if (!bare.client.connectTo(barePort, 5000))
        fail(QStringLiteral("socat does not listen"));
    Relay station{{}, stationCable};
    if (!station.client.connectTo(port, 5000))
        fail(QStringLiteral("lumstation does not listen"));

    sideBySide(bare, station, 50, 1); // warm-up
    say(QStringLiteral("relay, short log: %1 commands each").arg(paced));
    const auto [bareShort, stationShort] = sideBySide(bare, station, paced, paceMs);

    // The station's memory after 10,000 commands; then its log filled to
    // 100,000 lines, two of which came before the commands (waiting, and the
    // client accepted).
    if (station.sent < memoryCommands)
        station.relayMany(memoryCommands - station.sent);
    const qint64 stationLoadedKiB = memoryKiB(stationProgram.pid(), "VmHWM");
    const int fill = longLog - 2 - station.sent;
    say(QStringLiteral("filling the station's log to %1 lines").arg(longLog));
    QElapsedTimer fillClock;
    fillClock.start();
    if (fill > 0)
        station.relayMany(fill);
    const double fillSeconds = double(fillClock.elapsed()) / 1000;
    const qint64 stationLongLogKiB = memoryKiB(stationProgram.pid(), "VmHWM");
    say(QStringLiteral("relay, long log"));
    const auto [bareLong, stationLong] = sideBySide(bare, station, paced, paceMs);

    // lumboard: commands written as fast as it reads them.
    say(QStringLiteral("lumboard: %1 commands").arg(memoryCommands));
    const qint64 boardBefore = cpuNanos(board.pid());
    QElapsedTimer boardClock;
    boardClock.start();
    for (int i = 0; i < memoryCommands; ++i) {
        boardCable.write(Codes[i % Codes.size()]);
        // The bytes reach the board's side of the cable, then the board takes them.
        QElapsedTimer waited;
        waited.start();
        while (boardCable.unread() == 0 && waited.nsecsElapsed() < 300000)
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        while (boardCable.unread() > 0 && waited.elapsed() < 1000)
            std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
    const double boardSeconds = double(boardClock.elapsed()) / 1000;
    pause(200);
    const double boardMicrosPerRead
        = double(cpuNanos(board.pid()) - boardBefore) / 1e3 / memoryCommands;
    const qint64 boardLoadedKiB = memoryKiB(board.pid(), "VmHWM");

    // lumremote: its connect button pressed as a user presses it, then
    // commands from its station, each alone.
    say(QStringLiteral("lumremote: %1 commands").arg(memoryCommands));
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowraise"), clientWindow, QStringLiteral("mousemove"),
         QStringLiteral("--window"), clientWindow, QString::number(twipsToPixels(240 + 2055 / 2)),
         QString::number(twipsToPixels(1200 + 375 / 2)), QStringLiteral("click"),
         QStringLiteral("1")});
    const int toClient = remoteStation.accept(5000);
    if (toClient < 0)
        fail(QStringLiteral("lumremote did not connect"));
    for (int i = 0; i < memoryCommands; ++i) {
        const QByteArray &code = Codes[i % Codes.size()];
        if (::send(toClient, code.constData(), size_t(code.size()), MSG_NOSIGNAL) != code.size())
            fail(QStringLiteral("lumremote's connection broke"));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    pause(300);
    const qint64 remoteLoadedKiB = memoryKiB(remote.pid(), "VmHWM");
    ::close(toClient);
    for (const Program *program : programs)
        if (!program->running())
            fail(QStringLiteral("%1 ended during the run").arg(program->name()));

    // The table.
    print(QStringLiteral("Relay latency, each command sent alone (%1 commands, %2 ms apart)")
              .arg(paced)
              .arg(paceMs));
    print(QString());
    print(QStringLiteral("| log | relay | p50 | p90 | p99 | ratio p50 | ratio p99 |"));
    print(QStringLiteral("|---|---|---|---|---|---|---|"));
    const auto latencyRows = [](const QString &log, const Series &bareSeries,
                                const Series &stationSeries) {
        print(QStringLiteral("| %1 | bare socat | %2 | %3 | %4 | | |")
                  .arg(log, microseconds(bareSeries.at(0.5)), microseconds(bareSeries.at(0.9)),
                       microseconds(bareSeries.at(0.99))));
        print(QStringLiteral("| %1 | lumstation | %2 | %3 | %4 | %5 | %6 |")
                  .arg(log, microseconds(stationSeries.at(0.5)),
                       microseconds(stationSeries.at(0.9)), microseconds(stationSeries.at(0.99)))
                  .arg(stationSeries.at(0.5) / bareSeries.at(0.5), 0, 'f', 2)
                  .arg(stationSeries.at(0.99) / bareSeries.at(0.99), 0, 'f', 2));
    };
    latencyRows(QStringLiteral("%1 to %2 lines").arg(2 + 50).arg(2 + 50 + paced), bareShort,
                stationShort);
    latencyRows(QStringLiteral("%1 lines").arg(longLog), bareLong, stationLong);
    print(QString());
    print(QStringLiteral("Filling the log: %1 commands back to back in %2 s (%3 per command); "
                         "lumstation's peak memory with %4 lines in its log: %5.")
              .arg(fill)
              .arg(fillSeconds, 0, 'f', 1)
              .arg(microseconds(fill > 0 ? fillSeconds * 1e6 / fill : 0))
              .arg(longLog)
              .arg(mebibytes(stationLongLogKiB)));
    print(QStringLiteral("lumboard: %1 commands in %2 s, %3 of CPU per read.")
              .arg(memoryCommands)
              .arg(boardSeconds, 0, 'f', 1)
              .arg(microseconds(boardMicrosPerRead)));
    print(QString());
    print(QStringLiteral(
              "| program | peak memory after start-up | ratio to bare | after %1 commands | "
              "ratio to bare | CPU in %2 idle s |")
              .arg(memoryCommands)
              .arg(idleSeconds));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    const double bareKiB = double(startupKiB[0]);
    const std::vector<qint64> loadedKiB{startupKiB[0], boardLoadedKiB, remoteLoadedKiB,
                                        stationLoadedKiB};
    for (size_t i = 0; i < programs.size(); ++i) {
        const bool reference = i == 0;
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 ms |")
                  .arg(programs[i]->name(), mebibytes(startupKiB[i]),
                       reference ? QString() : QString::number(startupKiB[i] / bareKiB, 'f', 2),
                       reference ? QString() : mebibytes(loadedKiB[i]),
                       reference ? QString() : QString::number(loadedKiB[i] / bareKiB, 'f', 2))
                  .arg(idleMs[i], 0, 'f', 1));
    }

    mqttSection(parser.value(stationOption), home.path(), quick ? 20 : paced, paceMs);
    return 0;
}
