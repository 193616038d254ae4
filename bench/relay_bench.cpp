// The programs measured as a user runs them, side by side with a bare relay,
// in one run on this machine:
// - relay latency: a TCP client on loopback sends one light command at a time
//   to the real lumstation (its panel open) and times it until its bytes come
//   out of the serial line; the same through socat, TCP to the same kind of
//   pseudo-terminal. Commands come cold (12 ms apart: each finds the
//   station's line idle, past the longest command's window), again after the
//   station's log has been filled at the line's pace;
// - bursts: N commands at once from a signed-in page's WebSocket, each of
//   which must reach the far end alone; how long the station takes to drain
//   a burst against the line's own minimum, and its CPU per command in a
//   burst and cold.
//   --compare-dispatchers adds a second station on the
//   other Qt event dispatcher (GLib's or Qt's own), and each
//   --compare-station LABEL=PATH another build of the station (an older
//   commit's, say), all taking turns in the same series;
// - the web remote: the same commands from a signed-in page's WebSocket,
//   taking turns with the TCP client and the bare relay, while the page is
//   open (and receives the house after each command);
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
#include "station/core/paced_line.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_client.h"
#include "tests/support/process_stats.h"
#include "tests/support/pty_pair.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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

void pauseMicros(int us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// A serial cable whose far end the bench holds (tests/support/pty_pair.h):
// the program opens the slave, the bench reads and writes the master; a
// fault ends the run.
struct Cable : PtyPair
{
    Cable()
    {
        if (!isValid())
            fail(QStringLiteral("no pseudo-terminal for the cable"));
    }

    // Reads exactly expected.size() bytes, or fails after timeoutMs.
    bool expect(const QByteArray &expected, int timeoutMs = 3000)
    {
        if (!waitForReceived(expected.size(), timeoutMs))
            return false;
        const QByteArray got = received();
        clearReceived();
        if (got != expected)
            fail(QStringLiteral("the serial line carried «%1», not «%2»")
                     .arg(QString::fromLatin1(got), QString::fromLatin1(expected)));
        return true;
    }

    void send(const QByteArray &bytes)
    {
        if (!write(bytes))
            fail(QStringLiteral("write to the cable failed"));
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
        fd = connectLoopback(port, timeoutMs);
        return fd >= 0;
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
            const QString &home, const QList<QPair<QString, QString>> &variables = {},
            bool quiet = false)
        : m_name(name)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[variable, value] : variables)
            environment.insert(variable, value);
        // Its own empty settings and data folders: nothing of the user's.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        // A private runtime folder, as the session would give it.
        QDir().mkpath(home + QStringLiteral("/runtime"));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // What the programs say (the station's factory-password warnings,
        // for one) is not the benchmark's business.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        if (quiet) // a headless station's log lines, a broker's
            m_process.setStandardOutputFile(QProcess::nullDevice());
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

// The line as the station sets it: 9600 bit/s, 8 data bits, no parity, 1
// stop bit, so ten bits a character. A command's window is its bytes' time
// and the silence the station leaves after it (PacedLine::SilenceCharacters,
// 5 characters): the least time from one command's write to the next's.
constexpr double CharacterMicros = 10 * 1e6 / 9600;

double windowMicros(qsizetype bytes)
{
    return double(bytes + PacedLine::SilenceCharacters) * CharacterMicros;
}

const QList<QByteArray> Codes{"c1", "ac1", "s", "as", "ba", "aba", "co", "aco", "c2", "ac2",
                              "c3", "ac3", "g", "ag", "j",  "aj",  "pa", "apa", "p",  "ap"};

// One relay under measurement: the client that feeds it and the cable it
// writes to.
struct Relay
{
    Client client;
    Cable &cable;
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
};

// Commands through every relay until each has sent its target, or until
// the time is up: one command each, then each awaited on its own cable, then
// a rest of the longest window, so that every command finds its line idle.
void atLinePace(const std::vector<std::pair<Relay *, int>> &targets, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (bool more = true; more && Clock::now() < end;) {
        more = false;
        qsizetype longest = 0;
        for (const auto &[relay, target] : targets) {
            if (relay->sent >= target)
                continue;
            const QByteArray &code = Codes[relay->sent % Codes.size()];
            relay->client.send(code);
            if (!relay->cable.expect(code))
                fail(QStringLiteral("«%1» never reached the serial line")
                         .arg(QString::fromLatin1(code)));
            ++relay->sent;
            longest = std::max(longest, code.size());
            more = true;
        }
        pauseMicros(int(windowMicros(longest)));
    }
}

// A reader of a cable's far end on a thread of its own, keeping each read
// with its time: what a board at the end of the line takes as one message.
class FarEnd
{
public:
    explicit FarEnd(Cable &cable)
        : m_cable(cable)
    {
        m_cable.startTimedReads();
    }
    ~FarEnd() { m_cable.stopTimedReads(); }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    // The reads once they hold bytes bytes, or after timeoutMs; then none.
    QList<PtyPair::TimedRead> take(qsizetype bytes, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            qsizetype got = 0;
            for (const PtyPair::TimedRead &read : m_cable.timedReads())
                got += read.bytes.size();
            if (got >= bytes || Clock::now() > deadline)
                return m_cable.takeTimedReads();
            pause(1);
        }
    }

private:
    Cable &m_cable;
};

struct BurstFigures
{
    int commands = 0;
    int mergedReads = 0; // reads that held more (or less) than one command
    Series drainRatio;   // a burst's drain time to the line's minimum
    double cpuMicrosPerCommand = 0;
};

// count commands, burst commands at a time, each burst given by send all at
// once (the page's WebSocket keeps each message whole: from the TCP client,
// which keeps no boundaries, commands sent together would be one arrival);
// each burst drained at the far end before the next, then rest (30 ms of
// idle line, and whatever else the way in needs between bursts).
BurstFigures bursts(Cable &cable, qint64 pid, int count, int burst,
                    const std::function<void(const QByteArray &)> &send,
                    const std::function<void()> &rest)
{
    BurstFigures figures;
    FarEnd farEnd(cable);
    const qint64 cpuBefore = cpuNanos(pid);
    for (int done = 0; done < count; done += burst) {
        QByteArrayList codes;
        qsizetype bytes = 0;
        double minimum = 0; // from the first command's write to the last's
        for (int i = 0; i < burst; ++i) {
            codes << Codes[(done + i) % Codes.size()];
            bytes += codes.last().size();
            if (i + 1 < burst)
                minimum += windowMicros(codes.last().size());
        }
        for (const QByteArray &code : std::as_const(codes))
            send(code);
        const QList<PtyPair::TimedRead> reads = farEnd.take(bytes, 3000);
        qsizetype got = 0;
        for (const PtyPair::TimedRead &read : reads)
            got += read.bytes.size();
        if (got < bytes)
            fail(QStringLiteral("a burst never reached the serial line whole"));
        for (qsizetype i = 0; i < reads.size(); ++i)
            if (i >= codes.size() || reads[i].bytes != codes[i])
                ++figures.mergedReads;
        figures.drainRatio.micros.push_back(
            double(reads.back().nanoseconds - reads.front().nanoseconds) / 1e3 / minimum);
        figures.commands += burst;
        pause(30);
        rest();
    }
    figures.cpuMicrosPerCommand = double(cpuNanos(pid) - cpuBefore) / 1e3 / figures.commands;
    return figures;
}

// count commands through each relay, taking turns, each sent alone after the
// lines have rested for paceMicros: all see the machine in the same state.
std::vector<Series> inTurn(const std::vector<Relay *> &relays, int count, int paceMicros)
{
    std::vector<Series> series(relays.size());
    for (int i = 0; i < count; ++i) {
        for (size_t r = 0; r < relays.size(); ++r) {
            series[r].micros.push_back(relays[r]->relayOne());
            pauseMicros(paceMicros);
        }
    }
    return series;
}

// A page of the web remote as a browser holds it: signed in, its
// WebSocket open. Blocking sockets, like the TCP client beside it.
struct WebPage
{
    int fd = -1;

    WebPage() = default;
    WebPage(const WebPage &) = delete;
    WebPage &operator=(const WebPage &) = delete;
    ~WebPage() { close(); }

    // The page goes, as a browser tab closed.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // The head of the answer to one request on a new connection.
    static QByteArray askOnce(quint16 port, const QByteArray &request)
    {
        Client http;
        if (!http.connectTo(port, 5000))
            fail(QStringLiteral("the web page does not listen"));
        http.send(request);
        const QByteArray head = readHead(http.fd);
        return head;
    }

    static QByteArray readHead(int socket)
    {
        QByteArray got;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!got.contains("\r\n\r\n") && Clock::now() < deadline) {
            pollfd p{socket, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got.left(got.indexOf("\r\n\r\n"));
    }

    void open(quint16 port, const QByteArray &password)
    {
        const QByteArray form = "usuario=tobiel&contrasena=" + password.toPercentEncoding();
        const QByteArray signIn = askOnce(
            port,
            "POST /entrar HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
        const qsizetype at = signIn.indexOf("lum_sesion=");
        if (!signIn.startsWith("HTTP/1.1 303") || at < 0)
            fail(QStringLiteral("signing in on the page failed: %1")
                     .arg(QString::fromLatin1(signIn.left(40))));
        const QByteArray cookie = signIn.mid(at, signIn.indexOf(';', at) - at);

        Client socket;
        if (!socket.connectTo(port, 5000))
            fail(QStringLiteral("the web page does not listen"));
        socket.send(
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nOrigin: http://127.0.0.1:" + QByteArray::number(port) + "\r\nCookie: " + cookie
            + "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        if (!readHead(socket.fd).startsWith("HTTP/1.1 101"))
            fail(QStringLiteral("the page's WebSocket was refused"));
        std::swap(fd, socket.fd);
    }

    // One masked text frame, as a browser sends it.
    void send(const QByteArray &text) const
    {
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        QByteArray frame;
        frame += char(0x81);
        frame += char(0x80 | text.size()); // always under 126 bytes here
        frame.append(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            frame += char(text[i] ^ mask[i % 4]);
        if (::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            fail(QStringLiteral("the page's WebSocket broke"));
    }

    // What the station pushed (the house after each command), dropped.
    void drain() const
    {
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) { }
    }
};

// The page as a relay: a command tapped, until its bytes leave the cable.
struct WebRelay
{
    WebPage page;
    Cable &cable;
    int sent = 0;

    double relayOne()
    {
        const QByteArray &code = Codes[sent++ % Codes.size()];
        const QByteArray message = R"({"type":"command","text":")" + code + "\"}";
        page.drain();
        const auto start = Clock::now();
        page.send(message);
        if (!cable.expect(code))
            fail(QStringLiteral("«%1» from the page never reached the serial line")
                     .arg(QString::fromLatin1(code)));
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
};

struct WebSeries
{
    Series bare;
    Series tcp;
    Series web;
};

// The bare relay, the TCP client and the page take turns, as above.
WebSeries threeWays(Relay &bare, Relay &station, WebRelay &web, int count, int paceMicros)
{
    WebSeries series;
    const auto tcpOne = [&] {
        web.page.drain();
        series.tcp.micros.push_back(station.relayOne());
        pauseMicros(paceMicros);
    };
    const auto webOne = [&] {
        series.web.micros.push_back(web.relayOne());
        pauseMicros(paceMicros);
    };
    for (int i = 0; i < count; ++i) {
        series.bare.micros.push_back(bare.relayOne());
        pauseMicros(paceMicros);
        // Each goes first half of the time: neither follows the other always.
        if (i % 2 == 0) {
            tcpOne();
            webOne();
        } else {
            webOne();
            tcpOne();
        }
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
                client->lastPayload
                    = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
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
void mqttSection(const QString &stationPath, const QString &benchHome, int count, int paceMs)
{
    // A home of its own: the bench's other station holds the store of the
    // shared one, and a station that cannot record its house leaves MQTT
    // to the one that does.
    const QString home = benchHome + QStringLiteral("/mqtt");
    QDir().mkpath(home);
    const QString mosquittoPath = QStringLiteral("/usr/sbin/mosquitto");
    if (!QFile::exists(mosquittoPath))
        fail(QStringLiteral("%1 is missing (scripts/setup.sh installs it)").arg(mosquittoPath));
    const quint16 brokerPort = freeTcpPort(QHostAddress::LocalHost);
    QFile conf(home + QStringLiteral("/mosquitto.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the broker's configuration"));
    // As root mosquitto would become the user mosquitto: stay.
    conf.write(QStringLiteral("persistence false\nuser root\nallow_anonymous true\n"
                              "listener %1 127.0.0.1\n")
                   .arg(brokerPort)
                   .toUtf8());
    conf.close();
    Program broker(QStringLiteral("mosquitto"), mosquittoPath,
                   {QStringLiteral("-c"), conf.fileName()}, home, {}, true);
    if (!Client().connectTo(brokerPort, 5000))
        fail(QStringLiteral("mosquitto does not listen"));

    QFile settings(home + QStringLiteral("/mqtt-station.ini"));
    if (!settings.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the station's settings"));
    settings.write(QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\n").arg(brokerPort).toUtf8());
    settings.close();
    Cable cable;
    Program station(QStringLiteral("lumstation --headless"), stationPath,
                    {QStringLiteral("--headless"), QStringLiteral("--settings"),
                     settings.fileName(), QStringLiteral("--port"),
                     QString::number(freeTcpPort(QHostAddress::LocalHost)),
                     QStringLiteral("--serial-port"), cable.slaveName()},
                    home, {}, true);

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
        const double viaStation
            = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        pause(paceMs);

        const int seen = subscriber.received;
        start = Clock::now();
        publisher.publish("bench/eco", "ON");
        if (!subscriber.waitBeyond(seen, 3000))
            fail(QStringLiteral("the broker's round trip never arrived"));
        const double viaBroker
            = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        publisher.service();
        pause(paceMs);
        if (i >= 20) {
            bridge.micros.push_back(viaStation);
            roundTrip.micros.push_back(viaBroker);
        }
    }
    // A flow (Node-RED, say) sending to lum/casa/command 20 at a time, 12 ms
    // apart, the last half changing nothing: the station then publishes no
    // state, and the broker, which leaves Nagle's algorithm on, holds each
    // message until the one before is acknowledged. Each timed from its
    // publish to its read at the far end (by bytes: reads may join).
    Series flow;
    int flowStalls = 0;
    const int flowSeries = std::max(2, count / 150);
    {
        FarEnd farEnd(cable);
        for (int round = 0; round < flowSeries; ++round) {
            QByteArrayList codes;
            QList<qint64> sentAt;
            qsizetype bytes = 0;
            for (int i = 0; i < 20; ++i) {
                const QByteArray code = i < 10 && i % 2 == 1 ? "ac1" : "c1";
                sentAt << monotonicNanoseconds();
                publisher.publish("lum/casa/command", code);
                codes << code;
                bytes += code.size();
                pause(12);
            }
            const QList<PtyPair::TimedRead> reads = farEnd.take(bytes, 5000);
            qsizetype readEnd = 0;
            qsizetype commandEnd = 0;
            qsizetype r = 0;
            for (qsizetype i = 0; i < codes.size(); ++i) {
                commandEnd += codes[i].size();
                while (r < reads.size() && readEnd < commandEnd)
                    readEnd += reads[r++].bytes.size();
                if (readEnd < commandEnd)
                    fail(QStringLiteral("a command on lum/casa/command never reached the line"));
                const double micros = double(reads[r - 1].nanoseconds - sentAt[i]) / 1e3;
                flow.micros.push_back(micros);
                if (micros > 20000)
                    ++flowStalls;
            }
            publisher.service();
            pause(300);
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
    print(QStringLiteral(
              "| c1/set → mosquitto → lumstation --headless → serial line | %1 | %2 | %3 | "
              "%4 | %5 |")
              .arg(microseconds(bridge.at(0.5)), microseconds(bridge.at(0.9)),
                   microseconds(bridge.at(0.99)))
              .arg(bridge.at(0.5) / roundTrip.at(0.5), 0, 'f', 2)
              .arg(bridge.at(0.99) / roundTrip.at(0.99), 0, 'f', 2));
    print(QStringLiteral("| command, 20 at a time 12 ms apart, half changing nothing → serial "
                         "line | %1 | %2 | %3 | %4 | %5 |")
              .arg(microseconds(flow.at(0.5)), microseconds(flow.at(0.9)),
                   microseconds(flow.at(0.99)))
              .arg(flow.at(0.5) / roundTrip.at(0.5), 0, 'f', 2)
              .arg(flow.at(0.99) / roundTrip.at(0.99), 0, 'f', 2));
    print(QString());
    print(QStringLiteral("Commands on lum/casa/command over 20 ms to the line (a stall): %1 of %2 "
                         "(goal: none; %3 series of 20, 12 ms apart, the last 10 repeating c1)")
              .arg(flowStalls)
              .arg(flow.micros.size())
              .arg(flowSeries));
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
    const QCommandLineOption dispatchersOption(
        QStringLiteral("compare-dispatchers"),
        QStringLiteral("a second station on the other Qt event dispatcher"));
    const QCommandLineOption compareOption(
        QStringLiteral("compare-station"),
        QStringLiteral("another build of the station in the relay series, under LABEL"),
        QStringLiteral("LABEL=PATH"));
    const QCommandLineOption burstOption(QStringLiteral("burst"),
                                         QStringLiteral("commands in a burst (10 by default)"),
                                         QStringLiteral("N"));
    const QCommandLineOption fillOption(
        QStringLiteral("fill-seconds"),
        QStringLiteral("the most time spent filling the log at the line's pace (180 by default)"),
        QStringLiteral("S"));
    parser.addOptions({stationOption, boardOption, remoteOption, bareOption, quickOption,
                       commandsOption, dispatchersOption, compareOption, burstOption, fillOption});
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
    // Past the longest command's window ("apagar", 11.5 ms at 9600 8N1): a
    // command this far after the last finds the line idle and leaves at once,
    // so that the cold series measures the relay and never the pacing.
    const int coldMicros = 12000;
    const int burstSize = parser.isSet(burstOption) ? parser.value(burstOption).toInt() : 10;
    if (burstSize < 2 || burstSize > 64)
        fail(QStringLiteral("--burst wants 2 to 64 commands (the station queues 64)"));
    const double fillSeconds = parser.isSet(fillOption) ? parser.value(fillOption).toDouble()
        : quick                                         ? 10
                                                        : 180;

    QTemporaryDir home;
    if (!home.isValid())
        fail(QStringLiteral("no temporary folder"));

    // Start-up: the three programs, then idle time and memory of each.
    say(QStringLiteral("starting the programs"));
    Program bareWindow(QStringLiteral("bare Qt window"), parser.value(bareOption), {}, home.path());
    if (findWindow(QStringLiteral("bare")).isEmpty())
        fail(QStringLiteral("the bare window did not show"));

    Cable boardCable;
    Program board(QStringLiteral("lumboard"), parser.value(boardOption),
                  {QStringLiteral("--serial-port"), boardCable.slaveName()}, home.path());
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

    // The station as it runs unattended: its panel opened at start, as
    // Inicio > Control would open it.
    Cable stationCable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    const quint16 webPort = freeTcpPort(QHostAddress::LocalHost);
    // The page refuses factory passwords: tobiel gets the bench's own.
    const QString settings = home.filePath(QStringLiteral("station.ini"));
    const QByteArray webPassword = "banco de pruebas";
    {
        QFile(settings).open(QIODevice::WriteOnly);
        QProcess setPassword;
        setPassword.start(parser.value(stationOption),
                          {QStringLiteral("--settings"), settings, QStringLiteral("--set-password"),
                           QStringLiteral("tobiel")});
        setPassword.write(webPassword + '\n');
        setPassword.closeWriteChannel();
        if (!setPassword.waitForFinished(15000) || setPassword.exitCode() != 0)
            fail(QStringLiteral("lumstation --set-password failed"));
    }
    Program stationProgram(QStringLiteral("lumstation"), parser.value(stationOption),
                           {QStringLiteral("--control"), QStringLiteral("--settings"), settings,
                            QStringLiteral("--port"), QString::number(port),
                            QStringLiteral("--serial-port"), stationCable.slaveName(),
                            QStringLiteral("--web-port"), QString::number(webPort)},
                           home.path());
    if (findWindow(QStringLiteral("Control General")).isEmpty())
        fail(QStringLiteral("the control panel did not open"));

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

    // Relay latency: the bare relay and the station (and the station on the
    // other dispatcher) taking turns, short log then long, cold then in bursts.
    Cable bareCable;
    const quint16 barePort = freeTcpPort(QHostAddress::LocalHost);
    Program socat(QStringLiteral("socat"), QStringLiteral("socat"),
                  {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(barePort),
                   QStringLiteral("FILE:%1").arg(bareCable.slaveName())},
                  home.path());
    Relay bare{{}, bareCable};
    if (!bare.client.connectTo(barePort, 5000))
        fail(QStringLiteral("socat does not listen"));
    Relay station{{}, stationCable};
    if (!station.client.connectTo(port, 5000))
        fail(QStringLiteral("lumstation does not listen"));
    std::vector<Relay *> relays{&bare, &station};
    QStringList relayNames{QStringLiteral("bare socat"), QStringLiteral("lumstation")};
    std::vector<qint64> relayPids{socat.pid(), stationProgram.pid()};

    // Other stations taking their turns beside these: this build on the
    // other dispatcher (it uses Qt's own unless QT_NO_GLIB is set empty),
    // other builds. Each has its own cable, port and folders.
    struct OtherStation
    {
        Cable cable;
        std::unique_ptr<Program> program;
        Relay relay{{}, cable};
    };
    std::vector<std::unique_ptr<OtherStation>> others;
    const auto addStation
        = [&](const QString &label, const QString &path,
              const QList<QPair<QString, QString>> &variables, const QStringList &arguments = {}) {
              auto other = std::make_unique<OtherStation>();
              const quint16 otherPort = freeTcpPort(QHostAddress::LocalHost);
              other->program = std::make_unique<Program>(
                  label, path,
                  QStringList{QStringLiteral("--control"), QStringLiteral("--port"),
                              QString::number(otherPort), QStringLiteral("--serial-port"),
                              other->cable.slaveName()}
                      + arguments,
                  home.path() + QStringLiteral("/station%1").arg(others.size() + 2), variables);
              if (!other->relay.client.connectTo(otherPort, 10000))
                  fail(QStringLiteral("%1 does not listen").arg(label));
              relays.push_back(&other->relay);
              relayNames << label;
              relayPids.push_back(other->program->pid());
              others.push_back(std::move(other));
          };
    // The house's store is on in the station above (its default); this one
    // has none, so that what the store costs the relay shows in one run.
    addStation(QStringLiteral("lumstation, no store"), parser.value(stationOption), {},
               {QStringLiteral("--store"), QString()});
    if (parser.isSet(dispatchersOption))
        addStation(QStringLiteral("lumstation, GLib dispatcher"), parser.value(stationOption),
                   {{QStringLiteral("QT_NO_GLIB"), QString()}});
    for (const QString &labelled : parser.values(compareOption)) {
        const qsizetype equals = labelled.indexOf(QLatin1Char('='));
        if (equals <= 0)
            fail(QStringLiteral("--compare-station wants LABEL=PATH, not %1").arg(labelled));
        addStation(labelled.left(equals), labelled.mid(equals + 1), {});
    }

    // The stations' CPU per command in a cold series, and bursts from the
    // page (the station's own build only: the others have no page set up).
    const auto cpuOfSeries = [&](const auto &measure) {
        std::vector<qint64> before;
        for (const qint64 pid : relayPids)
            before.push_back(cpuNanos(pid));
        auto series = measure();
        std::vector<double> micros;
        for (size_t r = 0; r < relayPids.size(); ++r)
            micros.push_back(double(cpuNanos(relayPids[r]) - before[r]) / 1e3 / paced);
        return std::make_pair(series, micros);
    };
    WebRelay web{{}, stationCable};
    const auto pageBursts = [&] {
        return bursts(
            stationCable, stationProgram.pid(), paced, burstSize,
            [&](const QByteArray &code) {
                web.page.send(R"({"type":"command","text":")" + code + "\"}");
            },
            [&] { web.page.drain(); });
    };

    inTurn(relays, 50, coldMicros); // warm-up
    say(QStringLiteral("relay, short log: %1 commands each, cold").arg(paced));
    const auto [coldShort, coldShortCpu]
        = cpuOfSeries([&] { return inTurn(relays, paced, coldMicros); });

    // The web remote: a page signed in and open, its commands beside the
    // TCP client's and the bare relay's.
    say(QStringLiteral("web remote: %1 commands each from the page, the client and socat")
            .arg(paced));
    web.page.open(webPort, webPassword);
    threeWays(bare, station, web, 50, coldMicros); // warm-up
    const WebSeries withPage = threeWays(bare, station, web, paced, coldMicros);
    say(QStringLiteral("bursts of %1 from the page").arg(burstSize));
    const BurstFigures burstShort = pageBursts();
    // Closed: what the station pushes to a page that nobody reads is no part
    // of the log's measure.
    web.page.close();

    // The station's memory after 10,000 commands; then its log filled to
    // 100,000 lines, some of which came before the commands (waiting, the
    // factory passwords, the client accepted).
    // Each command finds the line idle (at the line's pace, as below).
    atLinePace({{&station, memoryCommands}}, 3600);
    const qint64 stationLoadedKiB = memoryKiB(stationProgram.pid(), "VmHWM");
    // Every station's log filled command by command at the line's pace (no
    // faster than 9600 bit/s carries them, each finding the line idle), all
    // stations at once, until the log holds longLog lines or the time is up.
    // Besides the client's commands the station's log holds start-up's
    // lines, the page's line, the sign-in and its commands.
    const int stationSentBefore = station.sent;
    say(QStringLiteral("filling the stations' logs to %1 lines at the line's pace, for at most "
                       "%2 s")
            .arg(longLog)
            .arg(fillSeconds));
    std::vector<std::pair<Relay *, int>> fillTargets{{&station, longLog - 7 - 2 - web.sent}};
    for (const auto &other : others)
        fillTargets.emplace_back(&other->relay, longLog - 7);
    QElapsedTimer fillClock;
    fillClock.start();
    atLinePace(fillTargets, fillSeconds);
    const double filledSeconds = double(fillClock.elapsed()) / 1000;
    const int fill = station.sent - stationSentBefore;
    const int logLines = 7 + 2 + web.sent + station.sent;
    const qint64 stationLongLogKiB = memoryKiB(stationProgram.pid(), "VmHWM");
    say(QStringLiteral("relay, long log"));
    const auto [coldLong, coldLongCpu]
        = cpuOfSeries([&] { return inTurn(relays, paced, coldMicros); });
    web.page.open(webPort, webPassword);
    const BurstFigures burstLong = pageBursts();
    web.page.close();

    // lumboard: commands written as fast as it reads them.
    say(QStringLiteral("lumboard: %1 commands").arg(memoryCommands));
    const qint64 boardBefore = cpuNanos(board.pid());
    QElapsedTimer boardClock;
    boardClock.start();
    for (int i = 0; i < memoryCommands; ++i) {
        boardCable.send(Codes[i % Codes.size()]);
        // The bytes reach the board's side of the cable, then the board takes them.
        QElapsedTimer waited;
        waited.start();
        while (boardCable.unreadByProgram() == 0 && waited.nsecsElapsed() < 300000)
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        while (boardCable.unreadByProgram() > 0 && waited.elapsed() < 1000)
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

    // The tables.
    print(QStringLiteral("Relay latency, each command sent alone and finding the line idle (%1 "
                         "commands per series, %2 ms apart)")
              .arg(paced)
              .arg(coldMicros / 1000.0));
    print(QString());
    print(QStringLiteral("| log | commands | relay | p50 | p90 | p99 | ratio p50 | ratio p99 |"));
    print(QStringLiteral("|---|---|---|---|---|---|---|---|"));
    const auto latencyRows = [&relayNames](const QString &log, const QString &pace,
                                           const std::vector<Series> &series) {
        const Series &bareSeries = series[0];
        for (size_t r = 0; r < series.size(); ++r) {
            const bool reference = r == 0;
            print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                      .arg(log, pace, relayNames[int(r)], microseconds(series[r].at(0.5)),
                           microseconds(series[r].at(0.9)), microseconds(series[r].at(0.99)),
                           reference
                               ? QString()
                               : QString::number(series[r].at(0.5) / bareSeries.at(0.5), 'f', 2),
                           reference ? QString()
                                     : QString::number(series[r].at(0.99) / bareSeries.at(0.99),
                                                       'f', 2)));
        }
    };
    const QString shortLog = QStringLiteral("short");
    const QString longLogName = QStringLiteral("%1 lines").arg(logLines);
    latencyRows(shortLog, QStringLiteral("cold"), coldShort);
    latencyRows(longLogName, QStringLiteral("cold"), coldLong);
    print(QString());
    print(
        QStringLiteral("Bursts: %1 commands at once from the page's WebSocket, each burst "
                       "drained before the next (%2 commands per series). Minimum: the sum of the "
                       "windows (bytes + %3 characters at 9600 8N1) from the first command's "
                       "write to the last's; goal: every command read alone at the far end, "
                       "drained within 1.10 of the minimum.")
            .arg(burstSize)
            .arg(paced)
            .arg(PacedLine::SilenceCharacters));
    print(QString());
    print(QStringLiteral("| log | relay | reads not one command | drain / minimum p50 | p90 | "
                         "max | CPU per command, bursts | CPU per command, cold |"));
    print(QStringLiteral("|---|---|---|---|---|---|---|---|"));
    const auto burstRow = [](const QString &log, const BurstFigures &figures, double coldCpu) {
        print(QStringLiteral("| %1 | lumstation | %2 of %3 | %4 | %5 | %6 | %7 | %8 |")
                  .arg(log)
                  .arg(figures.mergedReads)
                  .arg(figures.commands)
                  .arg(figures.drainRatio.at(0.5), 0, 'f', 3)
                  .arg(figures.drainRatio.at(0.9), 0, 'f', 3)
                  .arg(figures.drainRatio.at(1), 0, 'f', 3)
                  .arg(microseconds(figures.cpuMicrosPerCommand), microseconds(coldCpu)));
    };
    burstRow(shortLog, burstShort, coldShortCpu[1]);
    burstRow(longLogName, burstLong, coldLongCpu[1]);
    print(QString());
    print(
        QStringLiteral("The web remote, a page open and signed in: the bare relay, the TCP client "
                       "and the page's WebSocket take turns (%1 commands each, %2 ms apart)")
            .arg(paced)
            .arg(coldMicros / 1000.0));
    print(QString());
    print(QStringLiteral("| relay | p50 | p90 | p99 | ratio p50 to bare |"));
    print(QStringLiteral("|---|---|---|---|---|"));
    const auto webRow = [](const QString &relay, const Series &series, const Series &reference) {
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                  .arg(relay, microseconds(series.at(0.5)), microseconds(series.at(0.9)),
                       microseconds(series.at(0.99)))
                  .arg(series.at(0.5) / reference.at(0.5), 0, 'f', 2));
    };
    webRow(QStringLiteral("bare socat"), withPage.bare, withPage.bare);
    webRow(QStringLiteral("lumstation, TCP client, no page open (short log, cold, above)"),
           coldShort[1], coldShort[0]);
    webRow(QStringLiteral("lumstation, TCP client, a page open"), withPage.tcp, withPage.bare);
    webRow(QStringLiteral("lumstation, the page's WebSocket"), withPage.web, withPage.bare);
    print(QString());
    print(QStringLiteral("The page's path against the TCP client's, p50: %1 (goal: at most 1.5). "
                         "The TCP client with a page open against none, p50 as ratios to the bare "
                         "relay: %2 against %3.")
              .arg(withPage.web.at(0.5) / withPage.tcp.at(0.5), 0, 'f', 2)
              .arg(withPage.tcp.at(0.5) / withPage.bare.at(0.5), 0, 'f', 2)
              .arg(coldShort[1].at(0.5) / coldShort[0].at(0.5), 0, 'f', 2));
    print(QString());
    print(QStringLiteral("Filling the log: %1 commands at the line's pace in %2 s (%3 per "
                         "command; at most %4 s); lumstation's peak memory with %5 lines in its "
                         "log: %6.")
              .arg(fill)
              .arg(filledSeconds, 0, 'f', 1)
              .arg(microseconds(fill > 0 ? filledSeconds * 1e6 / fill : 0))
              .arg(fillSeconds)
              .arg(logLines)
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

    mqttSection(parser.value(stationOption), home.path(), quick ? 20 : paced, coldMicros / 1000);
    return 0;
}
