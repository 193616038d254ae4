// The real lumstation under load, faults and bad input, as an unattended
// station meets them: clients back to back, a second client while one is
// served (refused at connect), a flood of garbage, a silent client, a client from elsewhere, a
// port held by another program, a missing serial device, bad settings; its
// log file renamed away, shared by two stations of one account, or stopped
// by a file-size limit. Each case is bounded in time and traffic; loopback
// only.
#include "station/core/log_entry.h"
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/own_passwords.h"
#include "tests/support/process_stats.h"
#include "tests/support/pty_pair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Under the sanitizers (scripts/test --sanitize) the programs run several
// times slower and hold freed memory aside for a while: time budgets are
// stretched and memory figures only reported there; every check of what
// the programs do still runs.
const bool Sanitized = qEnvironmentVariableIsSet("LUM_SANITIZERS");
const int TimeScale = Sanitized ? 5 : 1;

const QRegularExpression &logStamp()
{
    static const QRegularExpression stamp(
        QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "));
    return stamp;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A plain blocking client on loopback, as small as a client can be.
class Client
{
public:
    Client() = default;
    ~Client() { close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connectTo(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            m_error = errno;
            close();
            return false;
        }
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }
    bool send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // True when the station has ended the connection within timeoutMs.
    bool endedBy(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    // Says it has finished, then true once the station has closed its end
    // in order (it read everything), false when it reset the connection.
    bool heardBy(int timeoutMs)
    {
        ::shutdown(m_fd, SHUT_WR);
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) == 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Why the last connectTo() failed.
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

// The real lumstation, its panel open from the start, on a private settings
// and data folder (or the data folder of another station: one account), its
// users with passwords of their own; killed when it goes out of scope.
class Station
{
public:
    struct Setup
    {
        QByteArray settings;
        QString dataHome;         // empty: its own
        qint64 fileSizeLimit = 0; // ulimit -f, in bytes; 0: none
    };

    explicit Station(const QStringList &arguments, const QByteArray &settings = QByteArray())
        : Station(arguments, Setup{settings, QString(), 0})
    { }
    Station(const QStringList &arguments, const Setup &setup)
    {
        QVERIFY(m_home.isValid());
        const QString settingsFile = m_home.filePath(QStringLiteral("lumstation.conf"));
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(OwnPasswordsSettings + setup.settings);
        file.close();
        m_dataHome
            = setup.dataHome.isEmpty() ? m_home.filePath(QStringLiteral("data")) : setup.dataHome;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        m_process.setProcessEnvironment(environment);
        if (setup.fileSizeLimit > 0) {
            m_process.setChildProcessModifier([limit = rlim_t(setup.fileSizeLimit)] {
                rlimit fileSize{};
                ::getrlimit(RLIMIT_FSIZE, &fileSize);
                fileSize.rlim_cur = limit;
                ::setrlimit(RLIMIT_FSIZE, &fileSize);
            });
        }
        m_process.start(
            QStringLiteral(LUMSTATION),
            QStringList{QStringLiteral("--control"), QStringLiteral("--settings"), settingsFile}
                + arguments);
        QVERIFY(m_process.waitForStarted(5000));
    }
    ~Station()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Everything the station has said on standard error so far.
    QString errors()
    {
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errors;
    }
    int errorLines(const QString &containing) { return int(errors().count(containing)); }

    QString logPath() const
    {
        return m_dataHome + QStringLiteral("/lum/lumstation/lumstation.log");
    }

    // The station's log file, one entry per line, without the times.
    QStringList logFile() const { return entries(logPath()); }

    // The newest entries, from the file set aside too if the last rotation
    // came between them.
    QStringList lastLogEntries(int count) const
    {
        QStringList newest = logFile();
        if (newest.size() < count)
            newest = entries(logPath() + QStringLiteral(".1")) + newest;
        return newest.mid(qMax(0, int(newest.size()) - count));
    }

    // Waits until a client is served, up to timeoutMs.
    bool listening(quint16 port, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            Client probe;
            if (probe.connectTo(port))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    static QStringList entries(const QString &path)
    {
        QStringList texts;
        for (const QByteArray &line : contents(path).split('\n'))
            if (line.size() > 24)
                texts << QString::fromUtf8(line.mid(LogEntry::StampBytes));
        return texts;
    }

    QTemporaryDir m_home;
    QString m_dataHome;
    QProcess m_process;
    QString m_errors;
};

// Sends each code alone and times it until its bytes come out of the cable.
QList<double> relayTimes(quint16 port, PtyPair &cable, int count)
{
    Client client;
    if (!client.connectTo(port))
        return {};
    QList<double> micros;
    const QByteArray codes[] = {"c1", "ac1", "s", "as"};
    for (int i = 0; i < count; ++i) {
        cable.clearReceived();
        QElapsedTimer clock;
        clock.start();
        client.send(codes[i % 4]);
        while (cable.received() != codes[i % 4] && clock.elapsed() < 3000)
            ::usleep(20);
        micros << double(clock.nsecsElapsed()) / 1000;
        ::usleep(3000);
    }
    return micros;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// A client's flood for one station: numbered texts in digits and a
// separator of its own, so that every byte in the shared log file tells
// which station logged it.
QByteArray numberedTexts(const char (&digits)[11], char separator, int bytes)
{
    QByteArray flood;
    flood.reserve(bytes + 8);
    for (int n = 0; flood.size() < bytes; ++n) {
        for (char digit : QByteArray::number(n).rightJustified(7, '0'))
            flood += digits[digit - '0'];
        flood += separator;
    }
    flood.truncate(bytes);
    return flood;
}

} // namespace

class TestReliability : public QObject
{
    Q_OBJECT

private slots:
    void clientsBackToBack();
    void clientsAtFullSpeedAllReachTheLine();
    void secondClientRefusedAtConnect();
    void floodOfGarbage();
    void silentClientLetGo();
    void clientFromElsewhere();
    void portHeldThenFreed();
    void missingSerialPortCostsNothingIdle();
    void logFileRenamedAway();
    void twoStationsShareTheLogFile();
    void fileSizeLimitIsAReportedError();
    void badSettingsAndArguments_data();
    void badSettingsAndArguments();
    void settingsThatAreNotFiles_data();
    void settingsThatAreNotFiles();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
};

void TestReliability::clientsBackToBack()
{
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.listening(port));

    // Each client connects, sends, closes and sees the station close in
    // turn; the next follows as soon as the last one's command is on the line
    // (following at once, 2,000 clients would outrun a 9600 bit/s line
    // several times over, and the station refuses what its queue for the
    // line cannot hold), and is refused at connect while the station has not
    // listened again yet: it tries again.
    qsizetype onTheLine = 0;
    int refusals = 0;
    const auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Client client;
            for (int attempt = 0; !client.connectTo(port); ++attempt) {
                QVERIFY2(client.error() == ECONNREFUSED, strerror(client.error()));
                QVERIFY(attempt < 5000);
                ++refusals;
                ::usleep(200);
            }
            QVERIFY(client.send("c1"));
            QVERIFY(client.heardBy(5000));
            onTheLine += 2;
            QVERIFY(cable.waitForReceived(onTheLine, 5000));
        }
    };
    cycles(50);
    QTRY_COMPARE_WITH_TIMEOUT(cable.received().size(), 100, 10000);
    QTest::qWait(200);
    const int filesBefore = openFiles(station.pid());
    const qint64 memoryBefore = memoryKiB(station.pid(), "VmRSS");

    cycles(2000);
    QTRY_COMPARE_WITH_TIMEOUT(cable.received().size(), 4100, 60000);
    QCOMPARE(cable.received(), QByteArray("c1").repeated(2050));
    QTest::qWait(300);
    const int filesAfter = openFiles(station.pid());
    const qint64 memoryAfter = memoryKiB(station.pid(), "VmRSS");
    qInfo("open files %d -> %d, resident memory %lld -> %lld KiB; %d attempts refused", filesBefore,
          filesAfter, memoryBefore, memoryAfter, refusals);
    QVERIFY(filesAfter <= filesBefore + filesBefore / 10);
    if (!Sanitized)
        QVERIFY(memoryAfter <= memoryBefore + memoryBefore / 10);

    // Every client served, logged as such, in order.
    const QStringList served{QStringLiteral("[Aceptado cliente 127.0.0.1 ]"),
                             QStringLiteral("<-c1"), QStringLiteral("[Cliente Desconectado]"),
                             QString::fromUtf8("[Esperando Conexión]")};
    QTRY_VERIFY_WITH_TIMEOUT(station.logFile().size() >= 4 + 4 * 2050, 5000);
    const QStringList log = station.logFile();
    QCOMPARE(log.first(), QString::fromUtf8("[Esperando Conexión]"));
    // The first client was the probe that found the port open: it sent nothing.
    for (int i = 0; i < 2050; ++i)
        QCOMPARE(log.mid(4 + 4 * i, 4), served);
}

void TestReliability::clientsAtFullSpeedAllReachTheLine()
{
    // Clients one after another with no pause: each connects, sends and
    // closes without waiting to be heard, and the next connects at once,
    // again at once when refused. Every one whose connection the system
    // completed has its command on the line. (Fewer than the line's queue
    // holds: faster than the line, more would be refused, and logged so.)
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.listening(port));
    constexpr int Clients = 60;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Clients; ++i) {
        Client client;
        while (!client.connectTo(port)) {
            QVERIFY2(client.error() == ECONNREFUSED, strerror(client.error()));
            QVERIFY(clock.elapsed() < 60000);
        }
        QVERIFY(client.send("c1"));
    }
    QVERIFY(cable.waitForReceived(2 * Clients, 30000));
    QTest::qWait(100);
    QCOMPARE(cable.received(), QByteArray("c1").repeated(Clients));
}

void TestReliability::secondClientRefusedAtConnect()
{
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.listening(port));
    Client first;
    QVERIFY(first.connectTo(port));
    QVERIFY(first.send("c1"));
    QTRY_COMPARE(cable.received(), QByteArray("c1"));

    // Nothing listens while the first is served.
    Client second;
    QVERIFY(!second.connectTo(port));
    QCOMPARE(second.error(), ECONNREFUSED);
    QVERIFY(first.send("s"));
    QTRY_COMPARE(cable.received(), QByteArray("c1s"));

    // Once the first leaves, the second is accepted.
    first.close();
    QVERIFY(QTest::qWaitFor([&] { return second.connectTo(port); }, 5000));
    QVERIFY(second.send("g"));
    QTRY_COMPARE(cable.received(), QByteArray("c1sg"));
    // The probe that found the port open, the first and the second: the
    // refused attempt left nothing.
    QTRY_COMPARE(station.logFile().count(QStringLiteral("[Aceptado cliente 127.0.0.1 ]")), 3);
}

void TestReliability::floodOfGarbage()
{
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.listening(port));
    const double fresh = median(relayTimes(port, cable, 40));
    const qint64 startKiB = memoryKiB(station.pid(), "VmHWM");

    constexpr int FloodBytes = 16 * 1024 * 1024;
    QByteArray garbage(FloodBytes, Qt::Uninitialized);
    QRandomGenerator generator(23);
    generator.fillRange(reinterpret_cast<quint32 *>(garbage.data()), FloodBytes / 4);
    const qint64 cpuBefore = cpuNanos(station.pid());
    cable.clearReceived();
    {
        Client flooder;
        QVERIFY(flooder.connectTo(port));
        QVERIFY(flooder.send(garbage));
    }
    // Absorbed when the station has seen the flooder leave. The log file,
    // which keeps every chunk whole, has rotated a few times by then.
    const auto flooderLeft = [&station] {
        const QStringList last = station.lastLogEntries(3);
        static const QStringList relayed{"<-c1", "<-ac1", "<-s", "<-as"};
        return last.size() == 3 && last[1] == QStringLiteral("[Cliente Desconectado]")
            && last[2] == QString::fromUtf8("[Esperando Conexión]") && last[0].startsWith("<-")
            && !relayed.contains(last[0]);
    };
    QTRY_VERIFY_WITH_TIMEOUT(flooderLeft(), 60000);
    const double cpuSeconds = double(cpuNanos(station.pid()) - cpuBefore) / 1e9;
    const qint64 peakKiB = memoryKiB(station.pid(), "VmHWM");
    QCOMPARE(cable.received(), QByteArray()); // nothing of it reached the line

    const double after = median(relayTimes(port, cable, 40));
    qInfo("16 MiB flood: %.2f s of CPU; peak memory %lld -> %lld KiB; relay %.0f -> %.0f us",
          cpuSeconds, startKiB, peakKiB, fresh, after);
    QVERIFY(cpuSeconds < 10 * TimeScale);
    // The window's log keeps the flood's text, two bytes a character (its
    // cap is higher), and one arrival on loopback can be several MiB, held
    // as bytes and as characters while it is logged: bounded, not growing.
    if (!Sanitized)
        QVERIFY(peakKiB < startKiB + 4 * FloodBytes / 1024);
    QVERIFY(after < TimeScale * (2 * fresh + 200)); // a little slack for a noisy machine
    QVERIFY(station.running());
}

void TestReliability::silentClientLetGo()
{
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()},
                    "[network]\nidle_timeout=1\n");
    QVERIFY(station.listening(port));
    QTest::qWait(200); // the probe has gone
    Client silent;
    QVERIFY(silent.connectTo(port));
    QVERIFY(silent.endedBy(4000));
    QTRY_VERIFY(station.logFile().contains(
        QString::fromUtf8("[El cliente no envió nada en 1 s: se cierra la conexión]")));
    Client next;
    QVERIFY(next.connectTo(port));
    QVERIFY(next.send("g"));
    QTRY_COMPARE(cable.received(), QByteArray("g"));
}

void TestReliability::clientFromElsewhere()
{
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()},
                    "[network]\nallowed_clients=10.0.0.0/8, 192.168.1.20\n");
    QTRY_VERIFY_WITH_TIMEOUT(station.logFile().contains(QString::fromUtf8("[Esperando Conexión]")),
                             10000);
    for (int i = 0; i < 3; ++i) {
        Client stranger;
        QVERIFY(stranger.connectTo(port));
        stranger.send("c1");
        QVERIFY(stranger.endedBy(2000));
    }
    QTest::qWait(100);
    QCOMPARE(cable.received(), QByteArray());
    QCOMPARE(station.errorLines(QString::fromUtf8("Conexión rechazada de 127.0.0.1")), 1);
    QCOMPARE(station.logFile(), QStringList{QString::fromUtf8("[Esperando Conexión]")});
}

void TestReliability::portHeldThenFreed()
{
    auto holder = std::make_unique<QTcpServer>();
    QVERIFY(holder->listen(QHostAddress::Any, 0));
    const quint16 port = holder->serverPort();
    PtyPair cable;
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()});
    QTRY_VERIFY_WITH_TIMEOUT(station.errorLines(QStringLiteral("No se puede escuchar")) == 1,
                             10000);
    // In Spanish, Qt's own words included.
    QVERIFY2(!station.errors().contains(QStringLiteral("address is already in use")),
             qPrintable(station.errors()));
    QTest::qWait(4000);
    QCOMPARE(station.errorLines(QStringLiteral("No se puede escuchar")), 1);
    holder.reset();
    QVERIFY(station.listening(port, 8000));
    QTRY_COMPARE(station.errorLines(QStringLiteral("Ya se escucha en el puerto")), 1);
    Client client;
    QVERIFY(client.connectTo(port));
    QVERIFY(client.send("j"));
    QTRY_COMPARE(cable.received(), QByteArray("j"));
}

void TestReliability::missingSerialPortCostsNothingIdle()
{
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), QStringLiteral("/dev/no-such-serial-port")});
    QTRY_VERIFY_WITH_TIMEOUT(
        station.errorLines(QStringLiteral("No se puede abrir el puerto serie")) == 1, 10000);
    QTest::qWait(1500);
    const qint64 before = cpuNanos(station.pid());
    QTest::qWait(10000);
    const double idleMs = double(cpuNanos(station.pid()) - before) / 1e6;
    qInfo("CPU in 10 idle seconds, serial port missing: %.1f ms", idleMs);
    QVERIFY(idleMs < 10 * TimeScale);
    QCOMPARE(station.errorLines(QStringLiteral("puerto serie")), 1); // the tries say nothing
}

void TestReliability::logFileRenamedAway()
{
    // logrotate's way: the file renamed, no new one made.
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.listening(port));
    Client client;
    QVERIFY(client.connectTo(port));
    QVERIFY(client.send("c1"));
    QTRY_VERIFY(station.logFile().contains(QStringLiteral("<-c1")));
    const QString away = station.logPath() + QStringLiteral(".1");
    QVERIFY(QFile::rename(station.logPath(), away));
    QTest::qWait(100);
    QVERIFY(client.send("s"));
    // The next line is in a new file at the path, not in the one set aside.
    QTRY_COMPARE(station.logFile().value(0), QStringLiteral("<-s"));
    QVERIFY(!contents(away).contains("<-s"));
    QVERIFY(contents(away).contains("<-c1\n"));
    QCOMPARE(cable.received(), QByteArray("c1s"));
    // Said once, in the log and on standard error.
    const QString reopened = QString::fromUtf8("se había borrado o renombrado");
    QTRY_COMPARE(station.logFile().filter(reopened).size(), 1);
    QVERIFY(client.send("g"));
    QTRY_VERIFY(station.logFile().contains(QStringLiteral("<-g")));
    QCOMPARE(station.logFile().filter(reopened).size(), 1);
    QCOMPARE(station.errorLines(reopened), 1);
}

void TestReliability::twoStationsShareTheLogFile()
{
    // Two stations of one account (one data folder, two ports) write one
    // log file, each flooded by its own client: 10 MiB in all of texts that
    // are no command. Such texts are logged cut and counted, so the flood
    // cannot rotate the record away: the file stays whole and small, every
    // line on its own with its time, each flooded line a piece of its own
    // flood, cut with its length noted; nothing else but the stations' own
    // bracketed lines.
    constexpr int PerStation = 5 * 1024 * 1024;
    const QByteArray floods[2] = {numberedTexts("0123456789", ';', PerStation),
                                  numberedTexts("klmnoqrtuv", ',', PerStation)};
    QTemporaryDir account;
    const QString dataHome = account.filePath(QStringLiteral("data"));
    quint16 ports[2] = {freeTcpPort(QHostAddress::LocalHost), freeTcpPort(QHostAddress::LocalHost)};
    while (ports[1] == ports[0])
        ports[1] = freeTcpPort(QHostAddress::LocalHost);
    const QString noDevice = QStringLiteral("/dev/no-such-serial-port");
    Station first({QStringLiteral("--port"), QString::number(ports[0]),
                   QStringLiteral("--serial-port"), noDevice},
                  Station::Setup{QByteArray(), dataHome, 0});
    Station second({QStringLiteral("--port"), QString::number(ports[1]),
                    QStringLiteral("--serial-port"), noDevice},
                   Station::Setup{QByteArray(), dataHome, 0});
    QVERIFY(first.listening(ports[0]));
    QVERIFY(second.listening(ports[1]));
    QElapsedTimer clock;
    clock.start();
    {
        Client clients[2];
        QVERIFY(clients[0].connectTo(ports[0]));
        QVERIFY(clients[1].connectTo(ports[1]));
        for (int offset = 0; offset < PerStation; offset += 4096)
            for (int i = 0; i < 2; ++i)
                QVERIFY(clients[i].send(floods[i].mid(offset, 4096)));
    }

    const QString path = first.logPath();
    const auto files = [&path] {
        QStringList names; // oldest first
        for (int generation = 3; generation >= 1; --generation)
            if (QFile::exists(path + QLatin1Char('.') + QString::number(generation)))
                names << path + QLatin1Char('.') + QString::number(generation);
        return names << path;
    };
    // Both flooders' leaving logged (after the two probes').
    const auto leavings = [&files] {
        qsizetype count = 0;
        for (const QString &name : files())
            count += contents(name).count("[Cliente Desconectado]");
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(leavings(), 4, 60000);
    const double seconds = double(clock.elapsed()) / 1000;

    // "<-" and at most LoggedTextBytes (64) of the flood, then the length
    // of what came in that read.
    static const QRegularExpression cutNote(QString::fromUtf8("… \\((\\d+(\\.\\d+)*) bytes\\)$"));
    const QByteArray alphabets[2] = {"0123456789;", "klmnoqrtuv,"};
    int floodLines[2] = {0, 0};
    QStringList strays;
    for (const QString &name : files()) {
        const QByteArray bytes = contents(name);
        QVERIFY2(bytes.endsWith('\n'), qPrintable(name));
        for (const QByteArray &line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            const QString text = QString::fromUtf8(line);
            // Each line begins with its time and holds no other.
            const QRegularExpressionMatch stamp = logStamp().match(text);
            if (!stamp.hasMatch() || stamp.capturedStart() != 0
                || logStamp().match(text, 1).hasMatch()) {
                strays << text.left(60);
                continue;
            }
            QByteArray entry = line.mid(LogEntry::StampBytes);
            if (entry.startsWith('[') && entry.endsWith(']'))
                continue; // the stations' own lines
            const QRegularExpressionMatch note = cutNote.match(QString::fromUtf8(entry));
            if (note.hasMatch())
                entry.chop(note.captured(0).toUtf8().size());
            int owner = -1;
            for (int i = 0; i < 2 && entry.startsWith("<-"); ++i)
                if (std::all_of(entry.begin() + 2, entry.end(),
                                [&](char c) { return alphabets[i].contains(c); }))
                    owner = i;
            const QByteArray body = entry.mid(2);
            if (owner < 0 || body.size() > 64 || !floods[owner].contains(body)) {
                strays << text.left(60);
                continue;
            }
            ++floodLines[owner];
        }
    }
    qInfo("two stations, 2 x %d bytes: logged in %.1f s, %lld files, %d and %d flood lines",
          PerStation, seconds, qlonglong(files().size()), floodLines[0], floodLines[1]);
    QVERIFY2(strays.isEmpty(), qPrintable(strays.mid(0, 3).join(QStringLiteral(" | "))));
    // Some of each flood is in the record, at most a minute's worth (20).
    for (int i = 0; i < 2; ++i)
        QVERIFY2(floodLines[i] >= 1 && floodLines[i] <= 20,
                 qPrintable(QString::number(floodLines[i])));
    QCOMPARE(files().size(), 1); // nothing rotated away
    QVERIFY(QFileInfo(path).size() < 64 * 1024);
    QCOMPARE(first.errorLines(QStringLiteral("registro")), 0);
    QCOMPARE(second.errorLines(QStringLiteral("registro")), 0);
}

void TestReliability::fileSizeLimitIsAReportedError()
{
    // ulimit -f: past 8 KiB every write of the station's log fails. Light
    // commands fill it: what is no command is bounded in the log.
    constexpr qint64 Limit = 8 * 1024;
    PtyPair cable;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    Station station({QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--serial-port"), cable.slaveName()},
                    Station::Setup{QByteArray(), QString(), Limit});
    QVERIFY(station.listening(port));
    Client client;
    QVERIFY(client.connectTo(port));
    const QString cannotWrite = QStringLiteral("No se puede escribir el registro");
    // Each command past the longest one's time on the line (9.9 ms), so
    // that each finds it idle and arrives alone.
    for (int i = 0; i < 1000 && station.errorLines(cannotWrite) == 0; ++i) {
        QVERIFY(client.send(i % 2 ? QByteArray("ac1") : QByteArray("c1")));
        QTest::qWait(12);
    }
    QTRY_COMPARE(station.errorLines(cannotWrite), 1);
    QVERIFY2(station.errors().contains(QString::fromUtf8("límite de tamaño de fichero")),
             qPrintable(station.errors()));
    // The station goes on, and so does its relay; said once.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(client.send(QByteArray(1000, 'y')));
        QTest::qWait(20);
    }
    QTest::qWait(200);
    cable.clearReceived();
    QVERIFY(client.send("c1"));
    QTRY_COMPARE(cable.received(), QByteArray("c1"));
    QVERIFY(station.running());
    QCOMPARE(station.errorLines(cannotWrite), 1);
    const QByteArray atLimit = contents(station.logPath());
    QCOMPARE(atLimit.size(), Limit);

    // The limit lifted: the entry the limit cut is finished with the mark,
    // and the next one has a line of its own.
    rlimit fileSize{};
    QCOMPARE(::prlimit(pid_t(station.pid()), RLIMIT_FSIZE, nullptr, &fileSize), 0);
    fileSize.rlim_cur = fileSize.rlim_max;
    QCOMPARE(::prlimit(pid_t(station.pid()), RLIMIT_FSIZE, &fileSize, nullptr), 0);
    QVERIFY(client.send("despues"));
    QTRY_COMPARE(station.errorLines(QStringLiteral("se escribe de nuevo")), 1);
    QTRY_VERIFY2(contents(station.logPath()).endsWith("se escribe de nuevo]\n"),
                 contents(station.logPath()).right(300).constData());
    const QByteArray after = contents(station.logPath());
    QVERIFY(after.startsWith(atLimit));
    const bool cut = !atLimit.endsWith('\n');
    qInfo("file-size limit: the entry at the limit %s", cut ? "was cut" : "was whole");
    const QString stamp = logStamp().pattern();
    const QRegularExpression recovery(
        QStringLiteral("^%1%2<-despues\n%2\\[El registro .* se escribe de nuevo\\]\n$")
            .arg(cut ? QRegularExpression::escape(QString::fromUtf8("… [entrada cortada]\n"))
                     : QString(),
                 stamp));
    const QString tail = QString::fromUtf8(after.mid(atLimit.size()));
    QVERIFY2(recovery.match(tail).hasMatch(), qPrintable(tail));
    for (const QByteArray &line : after.split('\n')) {
        const QString text = QString::fromUtf8(line);
        // The entry the limit cut may have been cut inside its own time.
        if (cut && text.endsWith(QString::fromUtf8("… [entrada cortada]")))
            continue;
        QVERIFY2(line.isEmpty() || logStamp().match(text).capturedStart() == 0,
                 qPrintable(text.left(80)));
        QVERIFY2(!logStamp().match(text, 1).hasMatch(), qPrintable(text.left(80)));
    }
}

void TestReliability::badSettingsAndArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("message");

    QTest::newRow("settings file missing")
        << QStringList{"--settings", "/no/such/lumstation.conf"} << QByteArray()
        << "no existe el fichero de configuración «/no/such/lumstation.conf»";
    QTest::newRow("settings file is a folder")
        << QStringList{"--settings", "/tmp"} << QByteArray() << "«/tmp» es una carpeta";
    QTest::newRow("stray argument")
        << QStringList{"panel"} << QByteArray() << "argumento no esperado: «panel»";
    QTest::newRow("port 0") << QStringList{"--port", "0"} << QByteArray() << "puerto TCP no válido";
    QTest::newRow("port too big") << QStringList{"--port", "70000"} << QByteArray()
                                  << "puerto TCP no válido";
    QTest::newRow("bad port in the file")
        << QStringList{} << QByteArray("[network]\nport=casa\n") << "[network] port";
    QTest::newRow("bad idle timeout")
        << QStringList{} << QByteArray("[network]\nidle_timeout=-5\n") << "[network] idle_timeout";
    QTest::newRow("bad allowed client")
        << QStringList{} << QByteArray("[network]\nallowed_clients=casa.local/99\n")
        << "[network] allowed_clients";
}

void TestReliability::badSettingsAndArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(QString, message);
    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("lumstation.conf"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(settings);
    out.close();
    if (!arguments.contains(QStringLiteral("--settings")))
        arguments = QStringList{QStringLiteral("--settings"), file} + arguments;
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    station.setProcessEnvironment(environment);
    station.start(QStringLiteral(LUMSTATION), arguments);
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(station.exitCode(), 2);
    const QString said = QString::fromLocal8Bit(station.readAllStandardError());
    QVERIFY2(said.contains(message), qPrintable(said));
}

void TestReliability::settingsThatAreNotFiles_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("named"); // by --settings, else the default file
    QTest::addColumn<bool>("throughLink");
    const QList<std::pair<const char *, QString>> programs{
        {"lumstation", QStringLiteral(LUMSTATION)},
        {"lumremote", QStringLiteral(LUMREMOTE)},
        {"lumboard", QStringLiteral(LUMBOARD)},
    };
    for (const auto &[name, path] : programs) {
        QTest::addRow("%s --settings FIFO", name) << path << true << false;
        QTest::addRow("%s, its default file a FIFO", name) << path << false << false;
    }
    QTest::newRow("lumstation --settings a link to a FIFO") << programs[0].second << true << true;
}

void TestReliability::settingsThatAreNotFiles()
{
    QFETCH(QString, program);
    QFETCH(bool, named);
    QFETCH(bool, throughLink);
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config/lum"));
    QVERIFY(QDir().mkpath(config));
    const QString fifo = named
        ? home.filePath(QStringLiteral("tuberia.conf"))
        : config + QLatin1Char('/') + QFileInfo(program).fileName() + QStringLiteral(".ini");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QString path = fifo;
    if (throughLink) {
        path = home.filePath(QStringLiteral("enlace.conf"));
        QVERIFY(QFile::link(fifo, path));
    }

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, named ? QStringList{QStringLiteral("--settings"), path} : QStringList());
    // A program that opened the FIFO would wait for a writer for ever.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        QFAIL("the program hung on the FIFO");
    }
    qInfo("refused in %lld ms", clock.elapsed());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString said = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("no es un fichero normal")) && said.contains(path),
             qPrintable(said));
}

void TestReliability::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output when 0, else on standard error
    const QList<std::pair<const char *, QString>> programs{
        {"lumstation", QStringLiteral(LUMSTATION)},
        {"lumremote", QStringLiteral(LUMREMOTE)},
        {"lumboard", QStringLiteral(LUMBOARD)},
    };
    for (const auto &[name, path] : programs) {
        QTest::addRow("%s --version", name) << path << QStringList{QStringLiteral("--version")} << 0
                                            << QStringLiteral("%1 ").arg(name);
        QTest::addRow("%s -h", name)
            << path << QStringList{QStringLiteral("-h")} << 0 << QStringLiteral("Uso:");
        QTest::addRow("%s, its window", name)
            << path << QStringList() << 1
            << QStringLiteral("%1: no hay pantalla donde abrir la ventana").arg(name);
    }
}

// On a box with no screen (over ssh, say) the help and the version print
// and end, as for any command; a window that cannot open is said plainly.
void TestReliability::helpAndVersionWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(noDisplayEnvironment(home.path()));
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(exitCode == 0 ? process.readAllStandardOutput()
                                                             : process.readAllStandardError());
    QVERIFY2(out.contains(said), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestReliability)
#include "tst_reliability.moc"
