// The widest history of a long store from the real lumstation --headless:
// GET /api/history as JSON and as CSV (and over HTTPS), GET /historial.csv
// and lumstation --history, each answered whole (the same bytes as --history, its rows and
// its last row as the store has them), the station's peak memory bounded
// while it streams, even to a client that stops reading for a while, and
// the TCP relay going on meanwhile.
//
// The store holds a year of changes at a lower rate than a busy house's
// (LUM_HISTORY_ROWS, 300,000 unless said: 57 MB of JSON, more than the
// bound on memory, so that an answer held whole would show); bench/README.md
// has the figures of a busy house's year.
#include "station/store/house_history.h"
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/own_passwords.h"
#include "tests/support/process_stats.h"
#include "tests/support/pty_pair.h"
#include "tests/support/sqlite_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlError>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <ctime>
#include <random>

namespace {

constexpr qint64 DayMs = 24 * 60 * 60 * 1000LL;
constexpr qint64 BoundKiB = 50 * 1024;
// AddressSanitizer keeps what is freed in quarantine and adds its shadow:
// memory is judged in the plain build only.
const bool Sanitized = qEnvironmentVariableIsSet("LUM_SANITIZERS");
// A command's way from the TCP client to the serial line while the history
// streams: a loaded machine's worst, many times the idle figure.
constexpr qint64 RelayBoundMs = 2000;
const QString Zone = QStringLiteral("Europe/Madrid");
const QByteArray Widest = "since=1970-01-01&until=2100-01-01";

int storeRows()
{
    const int asked = qEnvironmentVariableIntValue("LUM_HISTORY_ROWS");
    return asked > 0 ? asked : 300000;
}

// Starts the process's peak memory (VmHWM) afresh from what it holds now;
// that figure, in KiB.
qint64 startPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    return memoryKiB(pid, "VmHWM");
}

// An HTTP answer's body as it arrives: by its length, in chunks, or to
// the connection's close.
class BodyReader
{
public:
    // False when what came is no HTTP answer.
    bool take(const QByteArray &bytes)
    {
        m_raw += bytes;
        if (!m_headed) {
            const qsizetype end = m_raw.indexOf("\r\n\r\n");
            if (end < 0)
                return true;
            headers = m_raw.left(end);
            m_raw.remove(0, end + 4);
            m_headed = true;
            status = headers.split(' ').value(1).toInt();
            for (const QByteArray &line : headers.split('\n')) {
                const QByteArray lower = line.trimmed().toLower();
                if (lower.startsWith("content-length:"))
                    m_length = lower.mid(15).trimmed().toLongLong();
                if (lower == "transfer-encoding: chunked")
                    chunked = true;
            }
        }
        if (!chunked) {
            body += m_raw;
            m_raw.clear();
            if (m_length >= 0 && body.size() >= m_length)
                complete = body.size() == m_length;
            return true;
        }
        while (!complete) {
            const qsizetype line = m_raw.indexOf("\r\n");
            if (line < 0)
                return true;
            bool number = false;
            const qint64 size = m_raw.left(line).toLongLong(&number, 16);
            if (!number)
                return false;
            if (m_raw.size() < line + 2 + size + 2)
                return true;
            if (m_raw.mid(line + 2 + size, 2) != "\r\n")
                return false;
            body += m_raw.mid(line + 2, size);
            m_raw.remove(0, line + 2 + size + 2);
            ++chunks;
            if (size == 0)
                complete = m_raw.isEmpty();
        }
        return true;
    }
    bool started() const { return m_headed; }
    bool hasLength() const { return m_length >= 0; }

    QByteArray headers;
    QByteArray body;
    int status = 0;
    bool chunked = false;
    bool complete = false;
    int chunks = 0;

private:
    QByteArray m_raw;
    bool m_headed = false;
    qint64 m_length = -1;
};

// A command sent over TCP, and the cable's bytes in all once it is through.
struct Probe
{
    qint64 sentNs = 0;
    qsizetype through = 0;
};

} // namespace

class TestHistoryStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandLine_data();
    void commandLine();
    void overHttp_data();
    void overHttp();
    void storeGoneMidwayCutsTheAnswer();

private:
    void makeStore();
    // With secure, the page over HTTPS only (a certificate made here).
    bool startStation(bool secure = false);
    void stopStation();
    // lumstation --history with the arguments into the file; the seconds it
    // took, -1 when it failed.
    double printHistory(const QStringList &arguments, const QString &output, qint64 &peakKiB);
    // Sends a command to the relay; the probe to judge it by.
    Probe probe();
    // When the probe's command was through the cable, in ns; -1 never.
    qint64 arrivalNs(const Probe &probe) const;

    QTemporaryDir m_home;
    QString m_store;
    QString m_settings;
    QProcessEnvironment m_environment;
    std::unique_ptr<PtyPair> m_cable;
    QProcess m_station;
    QByteArray m_errors;
    quint16 m_tcpPort = 0;
    quint16 m_webPort = 0;
    QByteArray m_token;
    QByteArray m_session;
    QTcpSocket m_client; // the relay's TCP client
    qsizetype m_sent = 0;
    qint64 m_idleRelayNs = 0;
    bool m_secure = false;

    qint64 m_rows = 0;          // in the store, all within the widest span
    HouseChange m_last;         // the store's last change
    HouseLights m_litAtStart{}; // at the widest span's start
    QByteArray m_printed[2];    // --history's CSV and JSON
};

void TestHistoryStream::initTestCase()
{
    qputenv("TZ", Zone.toLatin1());
    tzset();
    QVERIFY(m_home.isValid());
    m_store = m_home.filePath(QStringLiteral("casa.sqlite"));
    QElapsedTimer filling;
    filling.start();
    makeStore();
    qInfo("store: %lld rows in %.1f s", m_rows, filling.elapsed() / 1000.0);

    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    QVERIFY2(startStation(), m_errors.constData());
    m_cable->startTimedReads();
    // The relay when nothing else goes on, for the figures: the slowest of
    // a few commands.
    for (int i = 0; i < 8; ++i) {
        const Probe idle = probe();
        qint64 arrived = -1;
        QTRY_VERIFY_WITH_TIMEOUT((arrived = arrivalNs(idle)) >= 0, 5000);
        m_idleRelayNs = std::max(m_idleRelayNs, arrived - idle.sentNs);
        QTest::qWait(150);
    }
}

void TestHistoryStream::cleanupTestCase()
{
    stopStation();
    if (m_cable)
        m_cable->stopTimedReads();
}

void TestHistoryStream::makeStore()
{
    {
        HouseStore store(m_store);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
    }
    const int rows = storeRows();
    const QStringList sources{QStringLiteral("panel"), QStringLiteral("cliente 127.0.0.1"),
                              QStringLiteral("web tobiel"), QStringLiteral("api robot"),
                              QStringLiteral("web ana, \"la de casa\"")};
    SqliteCheck check(m_store);
    QSqlDatabase db = check.db();
    QVERIFY(db.transaction());
    QSqlQuery insert(db);
    QVERIFY(insert.prepare(
        QStringLiteral("INSERT INTO changes (at_utc_ms, room, lit, source) VALUES (?, ?, ?, ?)")));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 step = 365 * DayMs / rows;
    std::mt19937 random(39);
    HouseLights lit{};
    for (int i = 0; i < rows; ++i) {
        const qint64 at = now - 365 * DayMs + i * step + qint64(random() % 1000);
        const bool gap = i % 50000 == 49999;
        const int room = int(random() % RoomCount);
        if (!gap)
            lit[room] = !lit[room];
        insert.addBindValue(at);
        insert.addBindValue(gap ? QVariant(QMetaType::fromType<QString>())
                                : QVariant(RoomTable[room].roomCode.toString()));
        insert.addBindValue(gap ? QVariant(QMetaType::fromType<int>())
                                : QVariant(lit[room] ? 1 : 0));
        insert.addBindValue(gap ? GapSource.toString() : sources[int(random() % sources.size())]);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    }
    // c1 is left lit, and the relay's commands below light it again: they
    // go through to the cable but change nothing in the store.
    insert.addBindValue(now - 1000);
    insert.addBindValue(QStringLiteral("c1"));
    insert.addBindValue(1);
    insert.addBindValue(QStringLiteral("panel"));
    QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    insert.finish();
    QVERIFY(db.commit());
    QVERIFY(check.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    m_rows = rows + 1;

    HouseStore store(m_store);
    QCOMPARE(store.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);
    const qint64 since = *readHistoryTime(QStringLiteral("1970-01-01"));
    m_litAtStart = store.litBefore(since);
    const QVector<HouseChange> last = store.changes(now - 2 * DayMs, now).changes;
    QVERIFY(!last.isEmpty());
    m_last = last.last();
}

void TestHistoryStream::stopStation()
{
    m_client.abort();
    if (m_station.state() != QProcess::NotRunning) {
        m_station.terminate();
        if (!m_station.waitForFinished(10000))
            m_station.kill();
    }
}

bool TestHistoryStream::startStation(bool secure)
{
    m_settings = m_home.filePath(QStringLiteral("lumstation.ini"));
    QByteArray web = "[web]\n";
    if (secure) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout",
                       m_home.filePath("casa.key"), "-out", m_home.filePath("casa.crt")});
        if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
            return false;
        web += "certificate=casa.crt\nkey=casa.key\n";
    }
    // The tokens the station keeps in the file stay; the rest is written anew.
    QFile file(m_settings);
    QByteArray tokens;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray before = file.readAll();
        const qsizetype at = before.indexOf("[tokens]");
        if (at >= 0) {
            const qsizetype next = before.indexOf("\n[", at);
            tokens = before.mid(at, next < 0 ? -1 : next + 1 - at);
        }
        file.close();
    }
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(web + OwnPasswordsSettings + tokens);
    file.close();
    QFile::setPermissions(m_settings, QFile::ReadOwner | QFile::WriteOwner);
    QDir(m_home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment = noDisplayEnvironment(m_home.path());
    m_environment.insert(QStringLiteral("TZ"), Zone);
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
    m_tcpPort = freeTcpPort(QHostAddress::LocalHost);
    m_webPort = freeTcpPort();
    m_errors.clear();
    m_station.setProcessEnvironment(m_environment);
    m_station.start(QStringLiteral(LUMSTATION),
                    {QStringLiteral("--headless"), QStringLiteral("--settings"), m_settings,
                     QStringLiteral("--store"), m_store, QStringLiteral("--port"),
                     QString::number(m_tcpPort), QStringLiteral("--web-port"),
                     QString::number(m_webPort), QStringLiteral("--serial-port"),
                     m_cable->slaveName()});
    if (!m_station.waitForStarted(5000)
        || !QTest::qWaitFor(
            [&] {
                m_errors += m_station.readAllStandardError();
                return m_errors.contains("[web] p\xc3\xa1gina en el puerto");
            },
            15000))
        return false;
    m_client.connectToHost(QStringLiteral("127.0.0.1"), m_tcpPort);
    if (!m_client.waitForConnected(5000))
        return false;
    if (secure)
        return true; // the token is made, and the API is all that is asked over HTTPS

    QProcess token;
    token.setProcessEnvironment(m_environment);
    token.start(QStringLiteral(LUMSTATION),
                {QStringLiteral("--settings"), m_settings, QStringLiteral("--port"),
                 QString::number(m_tcpPort), QStringLiteral("--token"), QStringLiteral("create"),
                 QStringLiteral("robot")});
    if (!token.waitForFinished(15000))
        return false;
    m_token = token.readAllStandardOutput().trimmed();

    QTcpSocket signIn;
    signIn.connectToHost(QStringLiteral("127.0.0.1"), m_webPort);
    if (!signIn.waitForConnected(5000))
        return false;
    const QByteArray form
        = "usuario=tobiel&contrasena=" + QUrl::toPercentEncoding(OwnPasswords.value(0));
    signIn.write("POST /entrar HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_webPort)
                 + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                 + QByteArray::number(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    QByteArray answer;
    [[maybe_unused]] const bool answered = QTest::qWaitFor(
        [&] {
            signIn.waitForReadyRead(50);
            answer += signIn.readAll();
            return answer.contains("\r\n\r\n");
        },
        10000);
    const qsizetype cookie = answer.indexOf("lum_sesion=");
    m_session = cookie < 0 ? QByteArray() : answer.mid(cookie + 11, 43);
    return !m_token.isEmpty() && !m_session.isEmpty();
}

Probe TestHistoryStream::probe()
{
    const QByteArray command = "c1";
    Probe sent;
    sent.sentNs = monotonicNanoseconds();
    m_client.write(command);
    m_client.flush();
    m_sent += command.size();
    sent.through = m_sent;
    return sent;
}

qint64 TestHistoryStream::arrivalNs(const Probe &probe) const
{
    qsizetype bytes = 0;
    for (const PtyPair::TimedRead &read : m_cable->timedReads()) {
        bytes += read.bytes.size();
        if (bytes >= probe.through)
            return read.nanoseconds;
    }
    return -1;
}

double TestHistoryStream::printHistory(const QStringList &arguments, const QString &output,
                                       qint64 &peakKiB)
{
    QProcess printer;
    printer.setProcessEnvironment(m_environment);
    printer.setStandardOutputFile(output);
    QElapsedTimer timer;
    timer.start();
    printer.start(QStringLiteral(LUMSTATION),
                  QStringList{QStringLiteral("--history"), QStringLiteral("--store"), m_store}
                      + arguments);
    if (!printer.waitForStarted(5000))
        return -1;
    // Its peak, read from /proc while it runs (bounded: a loaded machine's
    // widest history takes a minute at most).
    while (printer.state() == QProcess::Running && timer.elapsed() < 180000) {
        peakKiB = std::max(peakKiB, memoryKiB(printer.processId(), "VmHWM"));
        printer.waitForFinished(20);
    }
    const double seconds = timer.elapsed() / 1000.0;
    if (printer.state() != QProcess::NotRunning || printer.exitStatus() != QProcess::NormalExit
        || printer.exitCode() != 0) {
        qWarning("%s", printer.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

void TestHistoryStream::commandLine_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("csv") << false;
    QTest::newRow("json") << true;
}

void TestHistoryStream::commandLine()
{
    QFETCH(bool, json);
    const QString output = m_home.filePath(json ? QStringLiteral("historial.json")
                                                : QStringLiteral("historial.csv"));
    // A few days' history first: what the program holds whatever the span.
    qint64 dayPeakKiB = 0;
    const QString day = QDateTime::currentDateTime().addDays(-3).date().toString(Qt::ISODate);
    QVERIFY(printHistory({QStringLiteral("--since"), day}, output, dayPeakKiB) >= 0);
    qint64 peakKiB = 0;
    const double seconds = printHistory({QStringLiteral("--since"), QStringLiteral("1970-01-01"),
                                         QStringLiteral("--until"), QStringLiteral("2100-01-01"),
                                         QStringLiteral("--format"),
                                         json ? QStringLiteral("json") : QStringLiteral("csv")},
                                        output, peakKiB);
    QVERIFY(seconds >= 0);
    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray printed = file.readAll();
    file.close();
    QFile::remove(output);

    // Whole: every row of the store, and the last as the store has it.
    const qint64 since = *readHistoryTime(QStringLiteral("1970-01-01"));
    const qint64 until = *readHistoryTime(QStringLiteral("2100-01-01"));
    HistoryText text(json, since, until, m_litAtStart);
    QVERIFY(printed.startsWith(text.head()));
    QByteArray end = text.rows({m_last});
    end += text.tail();
    QVERIFY2(printed.endsWith(end), printed.right(400).constData());
    QCOMPARE(printed.count(json ? "\"hora\": " : "\r\n"), m_rows + (json ? 0 : 1));
    // A year's history is never held whole: its text alone is past the
    // bound (for JSON), what the program holds for it is not.
    qInfo("--history %s: %lld bytes in %.2f s, peak %.1f MiB (a few days': %.1f MiB)",
          json ? "json" : "csv", qint64(printed.size()), seconds, peakKiB / 1024.0,
          dayPeakKiB / 1024.0);
    QVERIFY2(dayPeakKiB > 0 && (Sanitized || peakKiB - dayPeakKiB < BoundKiB),
             qPrintable(QStringLiteral("%1 KiB, a few days' %2 KiB").arg(peakKiB).arg(dayPeakKiB)));
    m_printed[json] = printed;
}

void TestHistoryStream::overHttp_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("api");
    QTest::addColumn<bool>("closes"); // the client asks for the connection to close
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("secure"); // over HTTPS: the station is started again so (last)

    QTest::newRow("/api/history, JSON")
        << "/api/history?" + Widest << true << false << true << false;
    QTest::newRow("/api/history, CSV")
        << "/api/history?format=csv&" + Widest << true << false << false << false;
    QTest::newRow("/api/history, JSON, connection closing")
        << "/api/history?" + Widest << true << true << true << false;
    QTest::newRow("/historial.csv")
        << QByteArray("/historial.csv?desde=1970-01-01&hasta=2100-01-01") << false << false << false
        << false;
    QTest::newRow("/api/history, JSON, over HTTPS")
        << "/api/history?" + Widest << true << false << true << true;
}

void TestHistoryStream::overHttp()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, api);
    QFETCH(bool, closes);
    QFETCH(bool, json);
    QFETCH(bool, secure);
    QVERIFY2(!m_printed[json].isEmpty(), "commandLine() gives what is compared");
    if (secure && !m_secure) {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
            if (qEnvironmentVariable("CI") == u"true")
                QFAIL("Falta openssl: instálelo con scripts/setup.sh");
            QSKIP("Falta openssl para el certificado");
        }
        stopStation();
        m_secure = true;
        QVERIFY2(startStation(true), m_errors.constData());
    }

    const qint64 pid = m_station.processId();
    const qint64 startKiB = startPeak(pid);
    QVERIFY(startKiB > 0);
    QSslSocket socket;
    if (secure) {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone); // the test's own certificate
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_webPort);
        QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
    } else {
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_webPort);
        QVERIFY(socket.waitForConnected(5000));
    }
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_webPort)
                 + "\r\n"
                 + (api ? "Authorization: Bearer " + m_token : "Cookie: lum_sesion=" + m_session)
                 + "\r\n" + (closes ? "Connection: close\r\n" : "") + "\r\n");
    BodyReader reader;
    QList<Probe> probes;
    QElapsedTimer timer;
    timer.start();
    qint64 lastProbeMs = -1000;
    bool paused = false;
    // Bounded: a loaded machine's widest answer takes a minute at most.
    while (!reader.complete && timer.elapsed() < 180000) {
        if (reader.started() && timer.elapsed() - lastProbeMs >= 400) {
            probes.append(probe());
            lastProbeMs = timer.elapsed();
        }
        // Once, the client stops reading until the station's memory has
        // stopped growing: a station that did not wait for it would queue
        // the rest of the answer meanwhile.
        if (!paused && reader.body.size() > 1024 * 1024) {
            paused = true;
            qint64 heldKiB = memoryKiB(pid, "VmRSS");
            int steady = 0;
            for (int i = 0; i < 25 && steady < 3; ++i) {
                QThread::msleep(400);
                probes.append(probe());
                const qint64 nowKiB = memoryKiB(pid, "VmRSS");
                steady = nowKiB - heldKiB > 1024 ? 0 : steady + 1;
                heldKiB = std::max(heldKiB, nowKiB);
            }
            lastProbeMs = timer.elapsed();
        }
        if (socket.bytesAvailable() == 0 && socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForReadyRead(50);
        QVERIFY2(reader.take(socket.readAll()), reader.headers.constData());
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            if (!reader.chunked && !reader.hasLength())
                reader.complete = true; // to the connection's close
            break;
        }
    }
    const double seconds = timer.elapsed() / 1000.0;
    const qint64 peakKiB = memoryKiB(pid, "VmHWM");
    QVERIFY2(reader.complete, reader.headers.constData());
    QCOMPARE(reader.status, 200);
    QCOMPARE(reader.chunked, !closes);
    QVERIFY(reader.chunks > 1 || closes);
    QVERIFY(paused);
    QVERIFY2(
        reader.headers.contains(json ? "Content-Type: application/json" : "Content-Type: text/csv"),
        reader.headers.constData());
    // The download is named by the date read from the query.
    if (!api)
        QVERIFY2(reader.headers.contains(
                     "Content-Disposition: attachment; filename=\"historial-1970-01-01.csv\""),
                 reader.headers.constData());
    // Whole: the same bytes as lumstation --history.
    QCOMPARE(reader.body.size(), m_printed[json].size());
    QVERIFY(reader.body == m_printed[json]);

    // The relay went on: each command sent while the history streamed
    // reached the cable.
    QVERIFY(probes.size() >= 5);
    QList<qint64> relayNs;
    for (const Probe &sent : std::as_const(probes)) {
        qint64 arrived = -1;
        QTRY_VERIFY_WITH_TIMEOUT((arrived = arrivalNs(sent)) >= 0, 5000);
        relayNs.append(arrived - sent.sentNs);
    }
    std::sort(relayNs.begin(), relayNs.end());
    const qint64 slowestNs = relayNs.last();
    qInfo("%s: %lld bytes in %.2f s, %d chunks; peak memory %.1f MiB over the %.1f MiB before; "
          "relay: %d commands meanwhile, median %.2f ms, slowest %.2f ms (idle: slowest %.2f ms)",
          path.constData(), qint64(reader.body.size()), seconds, reader.chunks,
          (peakKiB - startKiB) / 1024.0, startKiB / 1024.0, int(relayNs.size()),
          relayNs.at(relayNs.size() / 2) / 1e6, slowestNs / 1e6, m_idleRelayNs / 1e6);
    QVERIFY2(slowestNs < RelayBoundMs * 1000000, qPrintable(QString::number(slowestNs / 1e6)));
    QVERIFY2(Sanitized || peakKiB - startKiB < BoundKiB,
             qPrintable(QString::number(peakKiB - startKiB)));
}

// A store that cannot be read any more once the answer has begun: the
// connection is cut with a reset, never ended as if the answer were whole,
// and the station goes on.
void TestHistoryStream::storeGoneMidwayCutsTheAnswer()
{
    if (m_secure) {
        stopStation();
        m_secure = false;
        QVERIFY2(startStation(), m_errors.constData());
    }
    QSslSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_webPort);
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /api/history?" + Widest
                 + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_webPort)
                 + "\r\nAuthorization: Bearer " + m_token + "\r\n\r\n");
    BodyReader reader;
    QElapsedTimer timer;
    timer.start();
    const QString aside = m_store + QStringLiteral(".aparte");
    bool moved = false;
    const auto putBack = qScopeGuard([&] {
        if (moved)
            QFile::rename(aside, m_store);
    });
    while (timer.elapsed() < 60000) {
        if (socket.bytesAvailable() == 0 && socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForReadyRead(50);
        QVERIFY(reader.take(socket.readAll()));
        if (!moved && reader.body.size() > 1024 * 1024) {
            QVERIFY(QFile::rename(m_store, aside));
            moved = true;
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
    }
    QVERIFY(moved);
    QCOMPARE(reader.status, 200);
    QVERIFY(reader.chunked);
    QVERIFY(!reader.complete);
    QVERIFY(reader.body.size() < m_printed[true].size());
    QCOMPARE(socket.error(), QAbstractSocket::RemoteHostClosedError);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     m_errors += m_station.readAllStandardError();
                     return m_errors.contains("Se corta el historial pedido");
                 },
                 5000),
             m_errors.constData());

    // The store back, the next answer is whole again.
    QVERIFY(QFile::rename(aside, m_store));
    moved = false;
    QTcpSocket again;
    again.connectToHost(QStringLiteral("127.0.0.1"), m_webPort);
    QVERIFY(again.waitForConnected(5000));
    again.write("GET /api/history?format=csv&" + Widest
                + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_webPort)
                + "\r\nAuthorization: Bearer " + m_token + "\r\nConnection: close\r\n\r\n");
    BodyReader whole;
    while (!whole.complete && timer.elapsed() < 120000) {
        again.waitForReadyRead(50);
        QVERIFY(whole.take(again.readAll()));
        if (again.state() != QAbstractSocket::ConnectedState && again.bytesAvailable() == 0) {
            whole.complete = !whole.chunked && !whole.hasLength();
            break;
        }
    }
    QVERIFY(whole.complete);
    QVERIFY(whole.body == m_printed[false]);
}

QTEST_GUILESS_MAIN(TestHistoryStream)
#include "tst_history_stream.moc"
