// The HTTP API's way to the serial line against the TCP client's, in one
// run (run by bench/run): the real lumstation --headless, its serial line a
// pseudo-terminal whose far end the bench reads, its web port open and a
// token made with lumstation --token create. Commands take turns, one
// through POST /api/command on a kept-alive HTTP/1.1 connection, one
// through the TCP client, each timed from its send until its bytes come out
// of the serial line, 12 ms apart so that each finds the line idle; each
// way goes first half of the time. The API's answer is read after the
// timing, before the next command.
//   api_bench --station PATH [--quick] [--commands N]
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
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

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QProcess *started = nullptr;

[[noreturn]] void fail(const QString &why)
{
    say(QStringLiteral("api_bench: ") + why);
    if (started) {
        started->kill();
        started->waitForFinished(3000);
    }
    std::exit(1);
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

QString microseconds(double us)
{
    return us >= 1000 ? QStringLiteral("%1 ms").arg(us / 1000, 0, 'f', 2)
                      : QStringLiteral("%1 µs").arg(us, 0, 'f', 0);
}

// A blocking TCP connection on loopback, Nagle off as a script's client
// would have it for small requests.
struct Connection
{
    int fd = -1;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool connectTo(quint16 port, int timeoutMs)
    {
        close();
        fd = connectLoopback(port, timeoutMs);
        return fd >= 0;
    }

    void send(const QByteArray &bytes) const
    {
        if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
            fail(QStringLiteral("send failed"));
    }

    // One whole HTTP answer (head and Content-Length body), or empty after
    // timeoutMs or when the station closed the connection; closed says which.
    QByteArray readAnswer(int timeoutMs, bool &closed)
    {
        closed = false;
        QByteArray got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const qsizetype head = got.indexOf("\r\n\r\n");
            if (head >= 0) {
                qsizetype length = 0;
                for (const QByteArray &line : got.left(head).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (got.size() >= head + 4 + length)
                    return got;
            }
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                return {};
            }
            got.append(buffer, n);
        }
    }
};

const QList<QByteArray> Codes{"c1", "ac1", "s", "as", "ba", "aba", "co", "aco", "c2", "ac2",
                              "c3", "ac3", "g", "ag", "j",  "aj",  "pa", "apa", "p",  "ap"};

// Waits for exactly code at the far end: the time it was read.
Clock::time_point expect(PtyPair &cable, const QByteArray &code)
{
    if (!cable.waitForReceived(code.size(), 3000))
        fail(QStringLiteral("«%1» never reached the serial line").arg(QString::fromLatin1(code)));
    const auto at = Clock::now();
    const QByteArray got = cable.received();
    cable.clearReceived();
    if (got != code)
        fail(QStringLiteral("the serial line carried «%1», not «%2»")
                 .arg(QString::fromLatin1(got), QString::fromLatin1(code)));
    return at;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The API's path against the TCP client's."));
    parser.addHelpOption();
    const QCommandLineOption stationOption(QStringLiteral("station"), QStringLiteral("lumstation"),
                                           QStringLiteral("PATH"));
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral("a few commands only, to prove it works"));
    const QCommandLineOption commandsOption(QStringLiteral("commands"),
                                            QStringLiteral("commands timed each way (1000)"),
                                            QStringLiteral("N"));
    parser.addOptions({stationOption, quickOption, commandsOption});
    parser.process(app);
    if (!parser.isSet(stationOption))
        parser.showHelp(2);
    const QString station = parser.value(stationOption);
    const int count = parser.isSet(commandsOption) ? parser.value(commandsOption).toInt()
        : parser.isSet(quickOption)                ? 20
                                                   : 1000;
    // Past the longest command's window ("apagar", 11.5 ms at 9600 8N1): each
    // command finds the line idle, so that the pacing is never measured.
    const int paceMicros = 12000;

    QTemporaryDir home;
    if (!home.isValid())
        fail(QStringLiteral("no temporary folder"));
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    const QString settings = home.filePath(QStringLiteral("lumstation.ini"));
    QFile(settings).open(QIODevice::WriteOnly);
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    const quint16 webPort = freeTcpPort(QHostAddress::LocalHost);

    // The token, as a user makes it: printed once.
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(station,
               {QStringLiteral("--settings"), settings, QStringLiteral("--token"),
                QStringLiteral("create"), QStringLiteral("banco")});
    if (!tool.waitForFinished(15000) || tool.exitCode() != 0)
        fail(QStringLiteral("lumstation --token create failed"));
    const QByteArray token = tool.readAllStandardOutput().trimmed();
    if (token.isEmpty())
        fail(QStringLiteral("lumstation --token create printed no token"));

    PtyPair cable;
    if (!cable.isValid())
        fail(QStringLiteral("no pseudo-terminal for the cable"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(station,
                  {QStringLiteral("--headless"), QStringLiteral("--settings"), settings,
                   QStringLiteral("--port"), QString::number(port), QStringLiteral("--web-port"),
                   QString::number(webPort), QStringLiteral("--serial-port"), cable.slaveName()});
    if (!program.waitForStarted(5000))
        fail(QStringLiteral("lumstation did not start"));
    started = &program;
    QByteArray errors;
    {
        QElapsedTimer waited;
        waited.start();
        while (!errors.contains("[web] página en el puerto") && waited.elapsed() < 10000) {
            program.waitForReadyRead(100);
            errors += program.readAllStandardError();
        }
        if (!errors.contains("[web] página en el puerto"))
            fail(QStringLiteral("the station's web port did not open"));
    }

    Connection client;
    if (!client.connectTo(port, 5000))
        fail(QStringLiteral("lumstation does not listen"));
    Connection api;
    if (!api.connectTo(webPort, 5000))
        fail(QStringLiteral("the web port does not listen"));
    int apiConnections = 1;

    const auto tcpOne = [&](int i) {
        const QByteArray &code = Codes[i % Codes.size()];
        const auto start = Clock::now();
        client.send(code);
        const auto at = expect(cable, code);
        return std::chrono::duration<double, std::micro>(at - start).count();
    };
    const auto apiOne = [&](int i) {
        const QByteArray &code = Codes[i % Codes.size()];
        const QByteArray body = R"({"text":")" + code + "\"}";
        const QByteArray request = "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:"
            + QByteArray::number(webPort) + "\r\nAuthorization: Bearer " + token
            + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const auto start = Clock::now();
        api.send(request);
        const auto at = expect(cable, code);
        const double micros = std::chrono::duration<double, std::micro>(at - start).count();
        bool closed = false;
        const QByteArray answer = api.readAnswer(3000, closed);
        if (!answer.startsWith("HTTP/1.1 200"))
            fail(QStringLiteral("POST /api/command answered «%1»")
                     .arg(QString::fromUtf8(answer.left(answer.indexOf('\r')))));
        // A station that closes after each answer is asked again on a new
        // connection, made outside the timing; the count says so.
        if (answer.toLower().contains("connection: close")) {
            if (!api.connectTo(webPort, 5000))
                fail(QStringLiteral("the web port does not listen"));
            ++apiConnections;
        }
        return micros;
    };

    std::vector<double> tcp;
    std::vector<double> viaApi;
    const int warmUp = 20;
    say(QStringLiteral("api: %1 commands each way, the API and the TCP client in turn").arg(count));
    for (int i = 0; i < warmUp + count; ++i) {
        double tcpMicros = 0;
        double apiMicros = 0;
        if (i % 2 == 0) {
            tcpMicros = tcpOne(2 * i);
            std::this_thread::sleep_for(std::chrono::microseconds(paceMicros));
            apiMicros = apiOne(2 * i + 1);
        } else {
            apiMicros = apiOne(2 * i);
            std::this_thread::sleep_for(std::chrono::microseconds(paceMicros));
            tcpMicros = tcpOne(2 * i + 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(paceMicros));
        if (i >= warmUp) {
            tcp.push_back(tcpMicros);
            viaApi.push_back(apiMicros);
        }
    }
    if (program.state() != QProcess::Running)
        fail(QStringLiteral("the station ended during the run"));
    const qint64 peakKiB = memoryKiB(program.processId(), "VmHWM");
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished();
    }
    started = nullptr;

    print(QString());
    print(QStringLiteral("The HTTP API against the TCP client, lumstation --headless, in turn "
                         "(%1 commands each, %2 ms apart; POST /api/command on %3 kept-alive "
                         "connection(s))")
              .arg(count)
              .arg(paceMicros / 1000)
              .arg(apiConnections));
    print(QString());
    print(QStringLiteral("| way in | p50 | p90 | p99 | ratio p50 to TCP | ratio p99 to TCP |"));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    const auto row = [&](const QString &name, const std::vector<double> &series) {
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                  .arg(name, microseconds(quantile(series, 0.5)),
                       microseconds(quantile(series, 0.9)), microseconds(quantile(series, 0.99)))
                  .arg(quantile(series, 0.5) / quantile(tcp, 0.5), 0, 'f', 2)
                  .arg(quantile(series, 0.99) / quantile(tcp, 0.99), 0, 'f', 2));
    };
    row(QStringLiteral("TCP client"), tcp);
    row(QStringLiteral("POST /api/command"), viaApi);
    print(QString());
    print(QStringLiteral("The API's path against the TCP client's, p50: %1 (goal: at most 1.5). "
                         "The station's peak memory: %2 MiB.")
              .arg(quantile(viaApi, 0.5) / quantile(tcp, 0.5), 0, 'f', 2)
              .arg(double(peakKiB) / 1024, 0, 'f', 1));
    return 0;
}
