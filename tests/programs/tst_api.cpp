// The ways in for scripts and monitors against the real lumstation
// --headless, its serial line a pseudo-terminal: the HTTP API over real
// HTTP (each endpoint and method, tokens, the throttle, health, metrics, the
// OpenAPI document against the answers) and lumstation --send/--status.
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Reply
{
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// One HTTP/1.1 request on a connection of its own, from that address.
Reply http(quint16 port, const QByteArray &method, const QByteArray &path,
           const QByteArray &token = {}, const QByteArray &contentType = {},
           const QByteArray &body = {}, const QString &from = QStringLiteral("127.0.0.1"))
{
    QTcpSocket socket;
    socket.bind(QHostAddress(from));
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray request = method + ' ' + path
        + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    if (!contentType.isEmpty())
        request += "Content-Type: " + contentType + "\r\n";
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray answer;
    for (int i = 0; i < 100 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    Reply reply;
    const qsizetype split = answer.indexOf("\r\n\r\n");
    reply.headers = answer.left(split);
    reply.body = split < 0 ? QByteArray() : answer.mid(split + 4);
    reply.status = answer.split(' ').value(1).toInt();
    return reply;
}

// A headless station of its own: settings file, data and runtime folders.
class Station
{
public:
    explicit Station(const QString &serialDevice,
                     const QByteArray &settings = "[web]\nmetrics=true\n")
    {
        tcpPort = freeTcpPort(QHostAddress::LocalHost);
        webPort = freeTcpPort();
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile file(settingsFile());
        if (file.open(QIODevice::WriteOnly))
            file.write(settings);
        file.close();
        environment = noDisplayEnvironment(home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        // Its own /tmp/runtime-USER too, away from other stations of the user's.
        QDir(home.path()).mkpath(QStringLiteral("tmp"));
        environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        this->serialDevice = serialDevice;
    }
    ~Station()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            process.waitForFinished(5000);
        }
    }
    QString settingsFile() const { return home.filePath(QStringLiteral("lumstation.ini")); }

    bool start()
    {
        process.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("--headless"),
                              QStringLiteral("--settings"),
                              settingsFile(),
                              QStringLiteral("--port"),
                              QString::number(tcpPort),
                              QStringLiteral("--web-port"),
                              QString::number(webPort),
                              QStringLiteral("--serial-port"),
                              serialDevice};
        if (!defaultStore)
            arguments << QStringLiteral("--store") << store;
        process.start(QStringLiteral(LUMSTATION), arguments);
        return process.waitForStarted(5000) && said("[web] página en el puerto");
    }
    bool said(const QByteArray &what)
    {
        return QTest::qWaitFor(
            [&] {
                errors += process.readAllStandardError();
                return errors.contains(what);
            },
            10000);
    }
    // lumstation run beside the station, as a user would from a shell.
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run run(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(LUMSTATION),
                   QStringList{QStringLiteral("--settings"), settingsFile(),
                               QStringLiteral("--port"), QString::number(tcpPort)}
                       + arguments);
        Run result;
        if (!tool.waitForFinished(15000))
            return result;
        result.exitCode = tool.exitCode();
        result.out = tool.readAllStandardOutput();
        result.err = tool.readAllStandardError();
        return result;
    }
    QByteArray createToken(const QString &name)
    {
        return run({QStringLiteral("--token"), QStringLiteral("create"), name}).out.trimmed();
    }

    QTemporaryDir home;
    QProcessEnvironment environment;
    QString serialDevice;
    QString store;             // none unless set before start()
    bool defaultStore = false; // the store in the data folder instead
    // The station's own data folder.
    QString dataFolder() const { return home.filePath(QStringLiteral("data/lum/lumstation")); }
    quint16 tcpPort = 0;
    quint16 webPort = 0;
    QProcess process;
    QByteArray errors;
};

// The cases every endpoint and method is tried with; the OpenAPI document
// is checked against the same table.
struct Case
{
    const char *name;
    QByteArray method;
    QByteArray path;
    enum Auth { None, Good, Odd } auth;
    QByteArray contentType;
    QByteArray body;
    int status;
    QByteArray bodyHolds;
    QByteArray line; // what reaches the serial line
};

const QByteArray Json = "application/json";

const QList<Case> &cases()
{
    static const QList<Case> table{
        {"health", "GET", "/api/health", Case::None, {}, {}, 200, "\"serial\":true", {}},
        {"health by POST", "POST", "/api/health", Case::None, Json, "{}", 405, "\"error\"", {}},
        {"house", "GET", "/api/house", Case::Good, {}, {}, 200, "\"code\":\"c1\"", {}},
        {"house without token",
         "GET",
         "/api/house",
         Case::None,
         {},
         {},
         401,
         "{\"error\":\"Hace falta un token v\xc3\xa1lido\"}",
         {}},
        {"house with odd token",
         "GET",
         "/api/house",
         Case::Odd,
         {},
         {},
         401,
         "{\"error\":\"Hace falta un token v\xc3\xa1lido\"}",
         {}},
        {"house with a body", "GET", "/api/house", Case::Good, Json, "{}", 400, "\"error\"", {}},
        {"house by DELETE", "DELETE", "/api/house", Case::Good, {}, {}, 405, "\"error\"", {}},
        {"history with no store",
         "GET",
         "/api/history",
         Case::Good,
         {},
         {},
         404,
         "no guarda historial",
         {}},
        {"history without token", "GET", "/api/history", Case::None, {}, {}, 401, "\"error\"", {}},
        {"history with a bad date",
         "GET",
         "/api/history?since=ayer",
         Case::Good,
         {},
         {},
         400,
         "since ayer no es una fecha",
         {}},
        {"history in xml",
         "GET",
         "/api/history?format=xml",
         Case::Good,
         {},
         {},
         400,
         "format xml no se conoce",
         {}},
        {"history of no room",
         "GET",
         "/api/history?room=xx",
         Case::Good,
         {},
         {},
         400,
         "room xx no es una habitaci",
         {}},
        {"history by POST", "POST", "/api/history", Case::Good, Json, "{}", 405, "\"error\"", {}},
        {"command c1", "POST", "/api/command", Case::Good, Json, "{\"text\":\"c1\"}", 200,
         "\"code\":\"c1\",\"lit\":true", "c1"},
        {"command apagar", "POST", "/api/command", Case::Good, Json, "{\"text\":\"apagar\"}", 200,
         "\"code\":\"c1\",\"lit\":false", "apagar"},
        {"command unknown",
         "POST",
         "/api/command",
         Case::Good,
         Json,
         "{\"text\":\"c9\"}",
         400,
         "no es una orden de luz",
         {}},
        {"command without token",
         "POST",
         "/api/command",
         Case::None,
         Json,
         "{\"text\":\"c1\"}",
         401,
         "\"error\"",
         {}},
        {"command malformed",
         "POST",
         "/api/command",
         Case::Good,
         Json,
         "{\"text\":",
         400,
         "no es un objeto JSON",
         {}},
        {"command extra key",
         "POST",
         "/api/command",
         Case::Good,
         Json,
         "{\"text\":\"c1\",\"x\":1}",
         400,
         "\"error\"",
         {}},
        {"command as text",
         "POST",
         "/api/command",
         Case::Good,
         "text/plain",
         "c1",
         415,
         "application/json",
         {}},
        {"command as another type named alike",
         "POST",
         "/api/command",
         Case::Good,
         "application/jsonx",
         "{\"text\":\"c1\"}",
         415,
         "application/json",
         {}},
        {"command with a charset", "POST", "/api/command", Case::Good,
         "application/json; charset=utf-8", "{\"text\":\"c2\"}", 200,
         "\"code\":\"c2\",\"lit\":true", "c2"},
        {"command naming its key twice",
         "POST",
         "/api/command",
         Case::Good,
         Json,
         "{\"text\":\"c1\",\"text\":\"apagar\"}",
         400,
         "repite una clave",
         {}},
        {"command oversized",
         "POST",
         "/api/command",
         Case::Good,
         Json,
         "{\"text\":\"" + QByteArray(2000, 'x') + "\"}",
         413,
         "\"error\"",
         {}},
        {"command by GET", "GET", "/api/command", Case::Good, {}, {}, 405, "\"error\"", {}},
        {"room on", "PUT", "/api/rooms/s", Case::Good, Json, "{\"lit\":true}", 200,
         "\"code\":\"s\",\"lit\":true", "s"},
        {"room off", "PUT", "/api/rooms/s", Case::Good, Json, "{\"lit\":false}", 200,
         "\"code\":\"s\",\"lit\":false", "as"},
        {"room unknown",
         "PUT",
         "/api/rooms/zz",
         Case::Good,
         Json,
         "{\"lit\":true}",
         404,
         "No existe la habitaci",
         {}},
        {"room not a boolean",
         "PUT",
         "/api/rooms/s",
         Case::Good,
         Json,
         "{\"lit\":\"si\"}",
         400,
         "\"error\"",
         {}},
        {"room by POST",
         "POST",
         "/api/rooms/s",
         Case::Good,
         Json,
         "{\"lit\":true}",
         405,
         "\"error\"",
         {}},
        {"description", "GET", "/api/openapi.json", Case::Good, {}, {}, 200, "\"openapi\"", {}},
        {"description without token",
         "GET",
         "/api/openapi.json",
         Case::None,
         {},
         {},
         401,
         "\"error\"",
         {}},
        {"unknown path", "GET", "/api/nada", Case::Good, {}, {}, 404, "\"error\"", {}},
        {"metrics", "GET", "/metrics", Case::None, {}, {}, 200, "lum_serial_up 1", {}},
        {"metrics by POST", "POST", "/metrics", Case::None, Json, "{}", 405, "\"error\"", {}},
    };
    return table;
}

qint64 metricValue(const QByteArray &metrics, const QByteArray &name)
{
    for (const QByteArray &line : metrics.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toLongLong();
    return -1;
}

} // namespace

class TestApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void endpoints_data();
    void endpoints();
    void openApiMatchesAnswers();
    void tokenCreatedUsedRevokedWhileRunning();
    void badTokensAreThrottledPerAddress();
    void metricsCountersMove();
    void healthFollowsTheSerialDevice();
    void sendWithNoStationRunning();
    void sendWhileAClientHoldsTheLink();
    void sendNamesTheStationsOnOtherPorts();
    void localSocketRefusesLongTexts();
    void historyAsTheCommandLineGivesIt();
    void slowRequestsLeaveRoomForTheOwner();
    void runtimeFolderTakenByAnother();
    void statusFromAnotherRuntimeFolder();
    void filesAreTheOwnersOnly_data();
    void filesAreTheOwnersOnly();

private:
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<Station> m_station;
    QByteArray m_token;
};

void TestApi::initTestCase()
{
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_station = std::make_unique<Station>(m_cable->slaveName());
    m_token = m_station->createToken(QStringLiteral("robot"));
    QCOMPARE(m_token.size(), 43);
    QVERIFY2(m_station->start(), m_station->errors.constData());
}

void TestApi::cleanupTestCase()
{
    m_station.reset();
    // The token itself is never written anywhere but to its creator.
    QVERIFY(!m_token.isEmpty());
}

void TestApi::endpoints_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << i;
}

void TestApi::endpoints()
{
    QFETCH(int, row);
    const Case &c = cases()[row];
    m_cable->clearReceived();
    const QByteArray token = c.auth == Case::Good ? m_token
        : c.auth == Case::Odd                     ? QByteArray("a$b\"c")
                                                  : QByteArray();
    const Reply reply = http(m_station->webPort, c.method, c.path, token, c.contentType, c.body);
    QCOMPARE(reply.status, c.status);
    QVERIFY2(reply.body.contains(c.bodyHolds), reply.body.constData());
    if (c.path.startsWith("/api/"))
        QVERIFY2(reply.headers.contains("Content-Type: application/json; charset=utf-8"),
                 reply.headers.constData());
    if (c.line.isEmpty()) {
        QTest::qWait(200);
        QCOMPARE(m_cable->received(), QByteArray());
    } else {
        QVERIFY(m_cable->waitForReceived(c.line.size(), 5000));
        QCOMPARE(m_cable->received(), c.line);
        QVERIFY2(m_station->said("[api robot] " + c.line), m_station->errors.constData());
    }
    QVERIFY(!m_station->errors.contains(m_token));
}

void TestApi::openApiMatchesAnswers()
{
    const Reply reply = http(m_station->webPort, "GET", "/api/openapi.json", m_token);
    QCOMPARE(reply.status, 200);
    const QJsonObject document = QJsonDocument::fromJson(reply.body).object();
    QVERIFY(document.value(QStringLiteral("openapi")).toString().startsWith(u"3."));
    const QJsonObject paths = document.value(QStringLiteral("paths")).toObject();
    const auto pathOf = [&](const QByteArray &path) -> QString {
        for (const QString &documented : paths.keys()) {
            QString pattern = QRegularExpression::escape(documented);
            pattern.replace(QStringLiteral("\\{code\\}"), QStringLiteral("[^/]+"));
            if (QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                    .match(QString::fromUtf8(path).section(u'?', 0, 0)) // the query apart
                    .hasMatch())
                return documented;
        }
        return {};
    };
    // Each documented path and method is tried, and answers as documented.
    QSet<QString> tried;
    for (const Case &c : cases()) {
        const QString path = pathOf(c.path);
        if (path.isEmpty()) {
            QCOMPARE(c.status, 404); // an undocumented path is no path
            continue;
        }
        const QJsonObject operations = paths.value(path).toObject();
        const QString method = QString::fromLatin1(c.method).toLower();
        if (!operations.contains(method)) {
            QVERIFY2(c.status == 405, c.name);
            continue;
        }
        tried << path + u' ' + method;
        const QJsonObject responses
            = operations.value(method).toObject().value(QStringLiteral("responses")).toObject();
        QVERIFY2(responses.contains(QString::number(c.status)),
                 qPrintable(QStringLiteral("%1: %2 is not documented").arg(c.name).arg(c.status)));
    }
    for (const QString &path : paths.keys())
        for (const QString &method : paths.value(path).toObject().keys())
            QVERIFY2(tried.contains(path + u' ' + method), qPrintable(path + u' ' + method));
}

void TestApi::tokenCreatedUsedRevokedWhileRunning()
{
    const QByteArray token = m_station->createToken(QStringLiteral("cron"));
    QCOMPARE(token.size(), 43);
    QVERIFY(token != m_token);
    m_cable->clearReceived();
    Reply reply = http(m_station->webPort, "PUT", "/api/rooms/g", token, Json, "{\"lit\":true}");
    QCOMPARE(reply.status, 200);
    QVERIFY(m_cable->waitForReceived(1, 5000));
    QCOMPARE(m_cable->received(), QByteArray("g"));
    QVERIFY2(m_station->said("[api cron] g"), m_station->errors.constData());
    Station::Run listed = m_station->run({QStringLiteral("--token"), QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^cron\\t\\d{4}-"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(listed.out))
            .hasMatch(),
        listed.out.constData());
    // The file holds only the digest.
    QFile settings(m_station->settingsFile());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    QVERIFY(!stored.contains(token));
    QVERIFY(stored.contains("cron=\"sha256$"));
    QCOMPARE(int(settings.permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);

    const Station::Run revoked = m_station->run(
        {QStringLiteral("--token"), QStringLiteral("revoke"), QStringLiteral("cron")});
    QCOMPARE(revoked.exitCode, 0);
    reply = http(m_station->webPort, "GET", "/api/house", token);
    QCOMPARE(reply.status, 401);
    listed = m_station->run({QStringLiteral("--token"), QStringLiteral("list")});
    QVERIFY2(!listed.out.contains("cron"), listed.out.constData());
    QCOMPARE(
        m_station
            ->run({QStringLiteral("--token"), QStringLiteral("revoke"), QStringLiteral("cron")})
            .exitCode,
        1);
    QCOMPARE(
        m_station->run({QStringLiteral("--token"), QStringLiteral("create"), QStringLiteral("a/b")})
            .exitCode,
        2);
    QVERIFY(!m_station->errors.contains(token));
}

void TestApi::badTokensAreThrottledPerAddress()
{
    const QString from = QStringLiteral("127.0.0.2");
    const QByteArray wrong(43, 'A');
    for (int i = 0; i < 5; ++i)
        QCOMPARE(http(m_station->webPort, "GET", "/api/house", wrong, {}, {}, from).status, 401);
    // Locked: bad tokens wait their minute there, and only there, and are
    // told how long; the right token still passes.
    const Reply locked = http(m_station->webPort, "GET", "/api/house", wrong, {}, {}, from);
    QCOMPARE(locked.status, 429);
    QVERIFY(locked.body.contains("\"error\""));
    const QRegularExpression retryAfter(QStringLiteral("\r\nRetry-After: (\\d+)(\r\n|$)"));
    const QRegularExpressionMatch wait = retryAfter.match(QString::fromLatin1(locked.headers));
    QVERIFY2(wait.hasMatch(), locked.headers.constData());
    QVERIFY(wait.captured(1).toInt() >= 1 && wait.captured(1).toInt() <= 60);
    QCOMPARE(http(m_station->webPort, "GET", "/api/house", m_token, {}, {}, from).status, 200);
    QCOMPARE(http(m_station->webPort, "GET", "/api/house", m_token).status, 200);
    // The bad ones are in the log, the first whole, the rest (these among
    // them) as a count a minute: one line, not one each.
    QVERIFY2(m_station->said("[api] token no v\xc3\xa1lido desde "), m_station->errors.constData());
    QCOMPARE(m_station->errors.count("token no v\xc3\xa1lido desde "), 1);
    // The health check needs no token, and is not held back.
    QCOMPARE(http(m_station->webPort, "GET", "/api/health", {}, {}, {}, from).status, 200);
    QVERIFY2(m_station->said("se bloquea un minuto"), m_station->errors.constData());
    QVERIFY(!m_station->errors.contains(wrong));
    QVERIFY(!m_station->errors.contains(m_token));
}

void TestApi::metricsCountersMove()
{
    const auto relayed = [&](const QByteArray &way) {
        const Reply reply = http(m_station->webPort, "GET", "/metrics");
        return metricValue(reply.body, "lum_commands_relayed_total{way=\"" + way + "\"}");
    };
    const qint64 before = relayed("api");
    QVERIFY(before >= 0);
    m_cable->clearReceived();
    QCOMPARE(
        http(m_station->webPort, "POST", "/api/command", m_token, Json, "{\"text\":\"c3\"}").status,
        200);
    QVERIFY(m_cable->waitForReceived(2, 5000));
    QCOMPARE(relayed("api"), before + 1);
    const Reply metrics = http(m_station->webPort, "GET", "/metrics");
    QVERIFY(metrics.headers.contains("Content-Type: text/plain; version=0.0.4"));
    QVERIFY(metrics.body.contains("# TYPE lum_commands_relayed_total counter"));
    QCOMPARE(metricValue(metrics.body, "lum_commands_refused_total"), 0);
    QCOMPARE(metricValue(metrics.body, "lum_serial_write_failures_total"), 0);
    QVERIFY(metricValue(metrics.body, "process_resident_memory_bytes") > 0);
    QVERIFY(metricValue(metrics.body, "lum_uptime_seconds") >= 0);
}

void TestApi::healthFollowsTheSerialDevice()
{
    // The cable is not plugged yet: its device is a link to nowhere.
    PtyPair cable;
    QVERIFY(cable.isValid());
    QTemporaryDir folder;
    const QString device = folder.filePath(QStringLiteral("ttyCasa"));
    Station station(device, "");
    const QByteArray token = station.createToken(QStringLiteral("monitor"));
    QVERIFY2(station.start(), station.errors.constData());
    Reply reply = http(station.webPort, "GET", "/api/health");
    QCOMPARE(reply.status, 503);
    QVERIFY2(reply.body.contains("\"serial\":false"), reply.body.constData());
    QVERIFY(reply.body.contains("\"status\":\"fallo\""));
    // Nothing can go: said, and nothing is queued for later.
    reply = http(station.webPort, "POST", "/api/command", token, Json, "{\"text\":\"c1\"}");
    QCOMPARE(reply.status, 503);
    QVERIFY2(reply.body.contains("no est\xc3\xa1 abierto"), reply.body.constData());
    // Metrics stay off unless [web] metrics=true.
    // ... and the answer says that they are read at start.
    reply = http(station.webPort, "GET", "/metrics");
    QCOMPARE(reply.status, 404);
    QVERIFY2(reply.body.contains("arrancando de nuevo la estaci\xc3\xb3n"), reply.body.constData());

    QVERIFY(QFile::link(cable.slaveName(), device));
    QTRY_COMPARE_WITH_TIMEOUT(http(station.webPort, "GET", "/api/health").status, 200, 10000);
    reply = http(station.webPort, "GET", "/api/health");
    QVERIFY2(reply.body.contains("\"serial\":true"), reply.body.constData());
    QVERIFY(cable.received().isEmpty());
}

void TestApi::sendWithNoStationRunning()
{
    Station idle(QStringLiteral("/dev/null"));
    const Station::Run sent = idle.run({QStringLiteral("--send"), QStringLiteral("c1")});
    QCOMPARE(sent.exitCode, 1);
    QVERIFY2(sent.err.contains("no hay ninguna estaci\xc3\xb3n en marcha"), sent.err.constData());
    QVERIFY(sent.out.isEmpty());
    // Another station of this user's may answer on another port: named
    // either way.
    QVERIFY2(sent.err.contains("en el puerto " + QByteArray::number(idle.tcpPort))
                 && sent.err.contains("--port"),
             sent.err.constData());
    const Station::Run status = idle.run({QStringLiteral("--status")});
    QCOMPARE(status.exitCode, 1);
    // No token yet: said, rather than an empty list.
    const Station::Run tokens = idle.run({QStringLiteral("--token"), QStringLiteral("list")});
    QCOMPARE(tokens.exitCode, 0);
    QVERIFY(tokens.out.isEmpty());
    QVERIFY2(tokens.err.contains("No hay ning\xc3\xban token")
                 && tokens.err.contains("--token create"),
             tokens.err.constData());
}

// A station started with --port is asked on its port: a client that names
// none is told which stations answer, and how to reach one; a socket left by
// a station that ended is not among them.
void TestApi::sendNamesTheStationsOnOtherPorts()
{
    const QString folder = m_station->home.filePath(QStringLiteral("run"));
    const QString stale = folder + QStringLiteral("/lumstation-9.sock");
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(left >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(stale).constData(),
                 sizeof address.sun_path - 1);
    QVERIFY(::bind(left, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    ::close(left); // its file stays, nobody listening

    QProcess client;
    client.setProcessEnvironment(m_station->environment);
    client.start(
        QStringLiteral(LUMSTATION),
        {QStringLiteral("--settings"), m_station->settingsFile(), QStringLiteral("--status")});
    QVERIFY(client.waitForFinished(15000));
    QFile::remove(stale);
    const QByteArray said = client.readAllStandardError();
    QCOMPARE(client.exitCode(), 1);
    const QByteArray answering
        = folder.toUtf8() + "/lumstation-" + QByteArray::number(m_station->tcpPort) + ".sock";
    for (const QByteArray &part :
         {QByteArray("no hay ninguna estaci\xc3\xb3n en marcha en el puerto 1007"),
          folder.toUtf8() + "/lumstation-1007.sock", answering,
          "lumstation --port " + QByteArray::number(m_station->tcpPort) + " --status"})
        QVERIFY2(said.contains(part), said.constData());
    QVERIFY2(!said.contains("lumstation-9.sock"), said.constData());
    QVERIFY2(!said.contains("QStandardPaths"), said.constData());
    QCOMPARE(said.count('\n'), 1);
}

void TestApi::sendWhileAClientHoldsTheLink()
{
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), m_station->tcpPort);
    QVERIFY(client.waitForConnected(5000));
    QVERIFY2(m_station->said("[Aceptado cliente 127.0.0.1 ]"), m_station->errors.constData());

    m_cable->clearReceived();
    Station::Run sent = m_station->run({QStringLiteral("--send"), QStringLiteral("c2")});
    QCOMPARE(sent.exitCode, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^c2 +Cuarto2 +encendida$"),
                                QRegularExpression::MultilineOption)
                 .match(QString::fromUtf8(sent.out))
                 .hasMatch(),
             sent.out.constData());
    QVERIFY(m_cable->waitForReceived(2, 5000));
    QCOMPARE(m_cable->received(), QByteArray("c2"));
    QVERIFY2(m_station->said("[local] c2"), m_station->errors.constData());

    m_cable->clearReceived();
    sent = m_station->run({QStringLiteral("--send"), QStringLiteral("apagar")});
    QCOMPARE(sent.exitCode, 0);
    QVERIFY(!sent.out.contains("encendida"));
    QVERIFY(m_cable->waitForReceived(6, 5000));
    QCOMPARE(m_cable->received(), QByteArray("apagar"));

    sent = m_station->run({QStringLiteral("--send"), QStringLiteral("luz")});
    QCOMPARE(sent.exitCode, 1);
    QVERIFY2(sent.err.contains("no es una orden de luz"), sent.err.constData());

    const Station::Run status = m_station->run({QStringLiteral("--status")});
    QCOMPARE(status.exitCode, 0);
    QVERIFY2(status.out.contains("Puerto serie: abierto"), status.out.constData());
    QVERIFY2(status.out.contains("Cliente TCP: conectado"), status.out.constData());

    // The client kept its link all along, and is still relayed.
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    m_cable->clearReceived();
    client.write("c3");
    QVERIFY(client.waitForBytesWritten(1000));
    QVERIFY(m_cable->waitForReceived(2, 5000));
    QCOMPARE(m_cable->received(), QByteArray("c3"));
}

void TestApi::localSocketRefusesLongTexts()
{
    const QString path = m_station->home.filePath(
        QStringLiteral("run/lumstation-%1.sock").arg(m_station->tcpPort));
    QCOMPARE(int(QFile::permissions(path)
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)),
             0);
    m_cable->clearReceived();
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(2000));
    socket.write("send " + QByteArray(200, 'c'));
    QVERIFY(socket.waitForBytesWritten(1000));
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            socket.waitForReadyRead(50);
            answer += socket.readAll();
            return answer.contains('\n');
        },
        5000));
    QVERIFY2(answer.contains("demasiado larga"), answer.constData());
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QTest::qWait(200);
    QCOMPARE(m_cable->received(), QByteArray());
    // A silent connection holds nothing up.
    QLocalSocket silent;
    silent.connectToServer(path);
    QVERIFY(silent.waitForConnected(2000));
    QCOMPARE(http(m_station->webPort, "GET", "/api/health").status, 200);
}

void TestApi::historyAsTheCommandLineGivesIt()
{
    PtyPair cable;
    QVERIFY(cable.isValid());
    Station station(cable.slaveName());
    station.store = station.home.filePath(QStringLiteral("casa.sqlite"));
    QVERIFY2(station.start(), station.errors.constData());
    const QByteArray token = station.createToken(QStringLiteral("robot"));
    for (const QByteArray command : {"c1", "s", "ac1"}) {
        const qsizetype before = cable.received().size();
        QCOMPARE(http(station.webPort, "POST", "/api/command", token, Json,
                      "{\"text\":\"" + command + "\"}")
                     .status,
                 200);
        QVERIFY(cable.waitForReceived(before + command.size(), 5000));
    }
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    const QString next = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    // Recorded in a batch within a fraction of a second.
    Reply json;
    QTRY_VERIFY_WITH_TIMEOUT(
        (json = http(station.webPort, "GET",
                     "/api/history?since=" + day.toUtf8() + "&until=" + next.toUtf8(), token))
                .body.contains("ac1")
            || json.body.count("api robot") == 3,
        5000);
    QCOMPARE(json.status, 200);
    QVERIFY2(json.headers.contains("Content-Type: application/json"), json.headers.constData());
    const QJsonArray changes
        = QJsonDocument::fromJson(json.body).object().value(QStringLiteral("cambios")).toArray();
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.at(2).toObject().value(QStringLiteral("origen")).toString(),
             QStringLiteral("api robot"));

    // The same bytes as lumstation --history, for the room asked.
    const Reply csv = http(
        station.webPort, "GET",
        "/api/history?format=csv&room=c1&since=" + day.toUtf8() + "&until=" + next.toUtf8(), token);
    QCOMPARE(csv.status, 200);
    QVERIFY2(csv.headers.contains("Content-Type: text/csv"), csv.headers.constData());
    const Station::Run printed = station.run(
        {QStringLiteral("--history"), QStringLiteral("--store"), station.store,
         QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--room"),
         QStringLiteral("c1"), QStringLiteral("--since"), day, QStringLiteral("--until"), next});
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(csv.body, printed.out);
    QCOMPARE(csv.body.count("\r\n"), 3); // the header and c1's two changes
}

// Four addresses hold every connection they can with requests that never
// end, reopening each one closed: the owner's health check still answers.
void TestApi::slowRequestsLeaveRoomForTheOwner()
{
    struct Slow
    {
        QString from;
        std::unique_ptr<QTcpSocket> socket;
    };
    QList<Slow *> slow;
    const auto open = [this](Slow *connection) {
        connection->socket = std::make_unique<QTcpSocket>();
        connection->socket->bind(QHostAddress(connection->from));
        connection->socket->connectToHost(QStringLiteral("127.0.0.1"), m_station->webPort);
        connection->socket->write("POST /api/command HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    };
    for (int address = 2; address <= 5; ++address)
        for (int i = 0; i < 8; ++i) {
            slow.append(new Slow{QStringLiteral("127.0.0.%1").arg(address), nullptr});
            open(slow.last());
        }
    QTimer dribble;
    dribble.setInterval(200);
    int reopened = 0;
    connect(&dribble, &QTimer::timeout, &dribble, [&] {
        for (Slow *connection : std::as_const(slow)) {
            if (connection->socket->state() == QAbstractSocket::UnconnectedState) {
                open(connection);
                ++reopened;
            } else {
                connection->socket->write("X");
            }
        }
    });
    dribble.start();
    QTest::qWait(int(3 * 1000)); // past the time a request may take before it gives way
    const Reply health = http(m_station->webPort, "GET", "/api/health");
    QTest::qWait(1000);
    const Reply again = http(m_station->webPort, "GET", "/api/health");
    dribble.stop();
    qDeleteAll(slow);
    QCOMPARE(health.status, 200);
    QCOMPARE(again.status, 200);
    QVERIFY(reopened > 0); // the attack kept going
}

// No XDG_RUNTIME_DIR, and Qt's /tmp/runtime-USER made first by someone
// else: the station and lumstation --status meet in /run/user/UID when it
// is there, and both say plainly what to do when it is not.
void TestApi::runtimeFolderTakenByAnother()
{
    PtyPair cable;
    QVERIFY(cable.isValid());
    Station station(cable.slaveName());
    station.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(QDir(station.home.path()).mkpath(QStringLiteral("tmp")));
    station.environment.insert(QStringLiteral("TMPDIR"),
                               station.home.filePath(QStringLiteral("tmp")));
    const passwd *user = ::getpwuid(::geteuid());
    QVERIFY(user);
    // Not a private folder of this user's: what another user's would be.
    QFile taken(station.home.filePath(QStringLiteral("tmp/runtime-"))
                + QFile::decodeName(user->pw_name));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    QVERIFY(station.start());
    const Station::Run status = station.run({QStringLiteral("--status")});
    struct stat own = {};
    const QByteArray runUser = "/run/user/" + QByteArray::number(::geteuid());
    if (::stat(runUser.constData(), &own) == 0 && own.st_uid == ::geteuid()
        && (own.st_mode & 077) == 0) {
        QCOMPARE(status.exitCode, 0);
        return;
    }
    QCOMPARE(status.exitCode, 1);
    QVERIFY(station.said("No se puede atender lumstation --send: no hay carpeta propia"));
    // The folder is chosen here, never by Qt with its English warning.
    QVERIFY2(!(status.err + station.errors).contains("QStandardPaths"), status.err.constData());
    for (const QByteArray &said : {status.err, station.errors}) {
        QVERIFY2(said.contains("export XDG_RUNTIME_DIR="), said.constData());
        QVERIFY2(said.contains(taken.fileName().toUtf8()), said.constData());
    }
}

// A station started with no XDG_RUNTIME_DIR (a user service, or a system
// without /run/user) is found by a client whose XDG_RUNTIME_DIR names
// another folder of its own (su -, a cron job's environment), and without
// any warning of Qt's.
void TestApi::statusFromAnotherRuntimeFolder()
{
    PtyPair cable;
    QVERIFY(cable.isValid());
    Station station(cable.slaveName());
    station.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(station.start());
    station.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                               station.home.filePath(QStringLiteral("run")));
    const Station::Run status = station.run({QStringLiteral("--status")});
    QCOMPARE(status.exitCode, 0);
    QVERIFY2(status.out.contains("Puerto serie: abierto"), status.out.constData());
    QVERIFY2(!(status.err + station.errors).contains("QStandardPaths"),
             (status.err + station.errors).constData());
}

void TestApi::filesAreTheOwnersOnly_data()
{
    QTest::addColumn<bool>("oldFiles");
    QTest::newRow("fresh start") << false;
    QTest::newRow("files of an older station") << true;
}

void TestApi::filesAreTheOwnersOnly()
{
    QFETCH(bool, oldFiles);
    const mode_t umaskBefore = ::umask(022);
    PtyPair cable;
    QVERIFY(cable.isValid());
    Station station(cable.slaveName());
    station.defaultStore = true;
    const QDir data(station.dataFolder());
    const QStringList oldOnes{"casa.sqlite",          "casa.sqlite-wal", "casa.sqlite-shm",
                              "casa.sqlite.horarios", "tokens_used.ini", "lumstation.log"};
    if (oldFiles) {
        QVERIFY(data.mkpath(QStringLiteral(".")));
        for (const QString &name : oldOnes) {
            QFile file(data.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (name == QLatin1String("tokens_used.ini"))
                file.write("[tokens]\nrobot=2020-01-01T00:00:00.000Z\n");
            file.close();
            QVERIFY(QFile::setPermissions(file.fileName(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                              | QFile::ReadOther));
        }
        QVERIFY(::chmod(QFile::encodeName(data.path()).constData(), 0755) == 0);
        QFile::remove(data.filePath(QStringLiteral("casa.sqlite-wal")));
        QFile::remove(data.filePath(QStringLiteral("casa.sqlite-shm")));
    }
    const QByteArray token = station.createToken(QStringLiteral("robot"));
    QVERIFY(station.start());
    ::umask(umaskBefore);
    QCOMPARE(http(station.webPort, "GET", "/api/house", token).status, 200);
    QVERIFY(QTest::qWaitFor([&] {
        return data.exists(QStringLiteral("tokens_used.ini"))
            && data.exists(QStringLiteral("casa.sqlite-shm"))
            && data.exists(QStringLiteral("casa.sqlite.horarios"));
    }));

    // Every file of the station's is its owner's only, and so are its folders.
    const auto modeOf = [](const QString &path) {
        struct stat status = {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0
            ? int(status.st_mode & 0777)
            : -1;
    };
    QStringList seen;
    // The folders it made, and its own one found open.
    if (!oldFiles)
        QCOMPARE(modeOf(station.home.filePath(QStringLiteral("data/lum"))), 0700);
    QCOMPARE(modeOf(data.path()), 0700);
    for (const QFileInfo &file : data.entryInfoList(QDir::Files | QDir::Hidden)) {
        seen << file.fileName();
        QVERIFY2(
            modeOf(file.filePath()) == 0600,
            qPrintable(
                QStringLiteral("%1: %2").arg(file.fileName()).arg(modeOf(file.filePath()), 0, 8)));
    }
    for (const char *name :
         {"casa.sqlite", "casa.sqlite-wal", "casa.sqlite-shm", "casa.sqlite.lock",
          "casa.sqlite.horarios", "tokens_used.ini", "lumstation.log"})
        QVERIFY2(seen.contains(QString::fromLatin1(name)), qPrintable(seen.join(u' ')));
}

QTEST_GUILESS_MAIN(TestApi)
#include "tst_api.moc"
