// The web remote's server on loopback, with the real station core, a
// pseudo-terminal serial line and raw sockets (no browser): bad requests,
// signing in and its limit, the WebSocket's checks and bounds, commands
// reaching the serial line and the panel, the house pushed to the page,
// TLS, a relay that sign-ins never hold up, and the serial line's state
// told to the page at once, with the taps that could not go. Then as an attacker on the
// house's network: sessions outliving a password change, one host taking
// every connection, filling the sign-in throttle, guessing one account
// from many addresses, telling users apart by their answers, a foreign
// Host, and a flood that would push sign-ins out of the log.
#include "station/api/api_tokens.h"
#include "station/api/station_status.h"
#include "station/store/house_store.h"
#include "station/web/web_remote.h"
#include "station/web/web_server.h"
#include "station/web/web_sign_in.h"
#include "tests/support/no_display.h"
#include "tests/support/station_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString ChangedPassword = QStringLiteral("casa verde 7");

struct Reply
{
    int status = 0; // 0: closed with no answer
    QByteArray head;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    QByteArray token() const
    {
        const QByteArray cookie = header("Set-Cookie");
        return cookie.startsWith("lum_sesion=") ? cookie.mid(11, web::TokenChars) : QByteArray();
    }
};

// Whether the bytes hold a whole answer: its head and Content-Length bytes.
bool isComplete(const QByteArray &raw)
{
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    Reply reply;
    reply.head = raw.left(end);
    return raw.size() - end - 4 >= reply.header("Content-Length").toLongLong();
}

Reply parseReply(const QByteArray &raw)
{
    Reply reply;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (!raw.startsWith("HTTP/1.1 ") || end < 0)
        return reply;
    reply.status = raw.mid(9, 3).toInt();
    reply.head = raw.left(end);
    reply.body = raw.mid(end + 4);
    return reply;
}

QList<QByteArray> litIn(const QString &message)
{
    QList<QByteArray> lit;
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (object.value(QLatin1String("type")) != QLatin1String("state"))
        return {QByteArray("not a state: ") + message.toUtf8()};
    for (const QJsonValue &code : object.value(QLatin1String("lit")).toArray())
        lit << code.toString().toUtf8();
    return lit;
}

// The message's JSON object: {} for a message that is none.
QJsonObject objectIn(const QString &message)
{
    return QJsonDocument::fromJson(message.toUtf8()).object();
}

// The serial line as a state message tells it: {} for another message.
QJsonObject lineIn(const QString &message)
{
    const QJsonObject object = objectIn(message);
    if (object.value(QLatin1String("type")) != QLatin1String("state"))
        return {};
    return object.value(QLatin1String("line")).toObject();
}

// A WebSocket client as the page is one, messages kept.
struct Page
{
    explicit Page(const QString &origin)
        : socket(origin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &message) { messages << message; });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket,
                         [this] { closeCode = socket.closeCode(); });
    }
    bool open(const QUrl &url, const QByteArray &token)
    {
        QNetworkRequest request(url);
        if (!token.isEmpty())
            request.setRawHeader("Cookie", "lum_sesion=" + token);
        socket.open(request);
        [[maybe_unused]] const bool settled = QTest::qWaitFor([this] {
            return socket.state() == QAbstractSocket::ConnectedState
                || (socket.state() == QAbstractSocket::UnconnectedState && closeCode >= 0);
        });
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    // The newest state, once at least count messages have come.
    QList<QByteArray> state(qsizetype count)
    {
        if (!QTest::qWaitFor([&] { return messages.size() >= count; }, 2000))
            return {"no state"};
        return litIn(messages.last());
    }
    void send(const QByteArray &json) { socket.sendTextMessage(QString::fromUtf8(json)); }

    QWebSocket socket;
    QStringList messages;
    int closeCode = -1;
};

// Whether a connection to the port is reset (or closed) with no answer. A
// bare socket: Qt's own may stay "connecting" when reset at once.
bool turnedAway(quint16 port, const char *from = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &own.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    QByteArray got;
    bool ended = false;
    bool sent = false;
    const bool done = QTest::qWaitFor(
        [&] {
            if (!sent)
                sent = ::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL) == 18;
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, n);
            ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            return ended;
        },
        3000);
    ::close(fd);
    return done && got.isEmpty();
}

// A connection from that address that has sent the start of a request
// (mid-request), or a whole one and read its answer (idle, kept alive).
std::unique_ptr<QTcpSocket> openFrom(const QString &address, quint16 port, const QByteArray &sent)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(address));
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(3000))
        return socket;
    socket->write(sent);
    socket->flush();
    return socket;
}

QByteArray command(const QByteArray &text)
{
    return R"({"type":"command","text":")" + text + "\"}";
}

} // namespace

class TestWebRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void badRequests_data();
    void badRequests();
    void pages();
    void routeTable_data();
    void routeTable();
    void staticFiles_data();
    void staticFiles();
    void signIn_data();
    void signIn();
    void fiveFailuresLockThatAddressOnly();
    void pageDrivesTheHouseAndShowsIt();
    void pageOpensOnTheRememberedHouse();
    void droppedMessagesAreLoggedOnce_data();
    void droppedMessagesAreLoggedOnce();
    void signOutEndsTheSession();
    void atMost32Connections();
    void addressesOutsideAllowedClients();
    void signInsNeverHoldUpTheRelay();
    void panelRoomsFollowThePage();
    void burstFromPageAndClientLeavesOneAtATime();
    void pageHearsOfTheSerialLineAtOnce();
    void tapsTheQueueRefusesAreTold();
    void tlsFiles_data();
    void tlsFiles();
    void overTls();
    void passwordChangeEndsSessions_data();
    void passwordChangeEndsSessions();
    void connectionsPerAddress_data();
    void connectionsPerAddress();
    void connectionEndsWhenAsked_data();
    void connectionEndsWhenAsked();
    void throttleCannotBeFilled();
    void accountBacksOffFromFailedAddresses();
    void unknownNamesTellNothing();
    void ownerFindsAPlaceInAFullQueue();
    void failedSignInsAnswerAlike_data();
    void failedSignInsAnswerAlike();
    void onlyOwnHostNames_data();
    void onlyOwnHostNames();
    void floodLeavesSignInsInTheLog();

private:
    // With a store, the core takes the house from it before the page opens,
    // as the station does.
    void startStation(StationOptions options, const std::optional<QSslConfiguration> &tls = {},
                      HouseStore *store = nullptr);
    QByteArray request(const QByteArray &method, const QByteArray &path,
                       const QList<QByteArray> &headers = {}, const QByteArray &body = {}) const;
    Reply exchange(const QByteArray &bytes, const QHostAddress &from = {});
    Reply signInAs(const QString &user, const QString &password, const QHostAddress &from = {});
    QByteArray signedIn();
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_webPort); }
    QUrl socketUrl() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_webPort)); }
    // Everything the serial line carried once this much has come, or what
    // had come after two seconds.
    QByteArray lineCarried(qsizetype count);
    qsizetype logged(const QString &part) const;
    bool makeTlsFiles();

    QTemporaryDir m_home;
    QString m_settings;
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<StationCore> m_core;
    WebRemote *m_web = nullptr;
    quint16 m_webPort = 0;
    QStringList m_log;
    QString m_certificate;
    QString m_key;
    QString m_apiToken;
    QByteArray m_routeSession;
};

void TestWebRemote::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_home.isValid());
    m_settings = m_home.filePath(QStringLiteral("station.ini"));
    const UserDirectory users(m_settings);
    QCOMPARE(users.setPassword(*findUser(u"tobiel"), ChangedPassword).result,
             UserDirectory::Change::Stored);
    QCOMPARE(users.setPassword(*findUser(u"dalumir"), ChangedPassword).result,
             UserDirectory::Change::Stored);
    QString error;
    m_apiToken = ApiTokens(m_settings).create(QStringLiteral("rutas"), error);
    QVERIFY2(!m_apiToken.isEmpty(), qPrintable(error));
}

void TestWebRemote::init()
{
    // The route table's rows share one station, and a session while it lasts.
    const bool routeTable = QByteArray(QTest::currentTestFunction()) == "routeTable";
    if (m_core && routeTable)
        return;
    if (m_core) {
        m_core.reset();
        m_cable.reset();
        m_log.clear();
        m_routeSession.clear();
    }
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    StationOptions options = stationOptions(freeTcpPort(), m_cable->slaveName());
    options.settingsFile = m_settings;
    options.webPort = freeTcpPort();
    if (QByteArray(QTest::currentTestFunction()) == "addressesOutsideAllowedClients")
        options.allowedClients << QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8"));
    options.webHosts << QStringLiteral("casa.example");
    // A small sign-in throttle, to be filled from a few loopback addresses.
    if (QByteArray(QTest::currentTestFunction()) == "throttleCannotBeFilled")
        qputenv("LUM_WEB_THROTTLE_ADDRESSES", "4");
    else
        qunsetenv("LUM_WEB_THROTTLE_ADDRESSES");
    if (QByteArray(QTest::currentTestFunction()) != "panelRoomsFollowThePage"
        && QByteArray(QTest::currentTestFunction()) != "overTls"
        && QByteArray(QTest::currentTestFunction()) != "pageHearsOfTheSerialLineAtOnce")
        startStation(options);
}

void TestWebRemote::startStation(StationOptions options,
                                 const std::optional<QSslConfiguration> &tls, HouseStore *store)
{
    m_core = std::make_unique<StationCore>(options);
    connect(m_core.get(), &StationCore::logged, m_core.get(),
            [this](const QString &line) { m_log << line; });
    m_core->start();
    m_core->useStore(store, HouseSettings{});
    QString error;
    WebRemoteSettings settings = WebRemoteSettings::read(options, error);
    QCOMPARE(error, QString());
    settings.tls = tls;
    m_web = new WebRemote(*m_core, settings, *new StationStatus(*m_core, nullptr));
    m_webPort = options.webPort;
    QVERIFY(m_web->isListening());
    QCOMPARE(m_web->port(), m_webPort);
}

void TestWebRemote::cleanup()
{
    if (QByteArray(QTest::currentTestFunction()) == "routeTable" && !QTest::currentTestFailed())
        return; // kept for the next row
    m_core.reset();
    m_cable.reset();
    m_log.clear();
}

QByteArray TestWebRemote::request(const QByteArray &method, const QByteArray &path,
                                  const QList<QByteArray> &headers, const QByteArray &body) const
{
    QByteArray bytes = method + ' ' + path
        + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_webPort) + "\r\n";
    for (const QByteArray &header : headers)
        bytes += header + "\r\n";
    if (!body.isEmpty() || method == "POST")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}

Reply TestWebRemote::exchange(const QByteArray &bytes, const QHostAddress &from)
{
    QTcpSocket socket;
    if (!from.isNull())
        socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, m_webPort);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return {};
    socket.write(bytes);
    QByteArray raw;
    [[maybe_unused]] const bool answered = QTest::qWaitFor(
        [&] {
            raw += socket.readAll();
            return isComplete(raw) || socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    return parseReply(raw + socket.readAll());
}

Reply TestWebRemote::signInAs(const QString &user, const QString &password,
                              const QHostAddress &from)
{
    const QByteArray body = "usuario=" + QUrl::toPercentEncoding(user)
        + "&contrasena=" + QUrl::toPercentEncoding(password);
    return exchange(
        request("POST", "/entrar",
                {"Content-Type: application/x-www-form-urlencoded", "Origin: " + origin().toUtf8()},
                body),
        from);
}

QByteArray TestWebRemote::signedIn()
{
    const Reply reply = signInAs(QStringLiteral("tobiel"), ChangedPassword);
    return reply.status == 303 ? reply.token() : QByteArray();
}

QByteArray TestWebRemote::lineCarried(qsizetype count)
{
    [[maybe_unused]] const bool all
        = QTest::qWaitFor([&] { return m_cable->received().size() >= count; }, 2000);
    return m_cable->received();
}

qsizetype TestWebRemote::logged(const QString &part) const
{
    return std::count_if(m_log.begin(), m_log.end(),
                         [&](const QString &line) { return line.contains(part); });
}

void TestWebRemote::badRequests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QList<QByteArray>>("headers"); // {cookie} and {origin} are filled in
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status"); // 0: closed with no answer
    const QList<QByteArray> upgrade{"Connection: Upgrade", "Upgrade: websocket",
                                    "Sec-WebSocket-Version: 13",
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
    const QList<QByteArray> form{"Content-Type: application/x-www-form-urlencoded"};
    const QByteArray goodForm = "usuario=tobiel&contrasena=x";

    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/nada") << QList<QByteArray>()
                                  << QByteArray() << 404;
    QTest::newRow("POST of a script") << QByteArray("POST") << QByteArray("/casa.js")
                                      << QList<QByteArray>() << QByteArray() << 405;
    QTest::newRow("GET of the sign-in")
        << QByteArray("GET") << QByteArray("/entrar") << QList<QByteArray>() << QByteArray() << 405;
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("/") << QList<QByteArray>()
                            << QByteArray() << 405;
    QTest::newRow("malformed request line")
        << QByteArray("GARBAGE") << QByteArray() << QList<QByteArray>() << QByteArray() << 0;
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                            << QByteArray() << QList<QByteArray>() << QByteArray() << 0;
    QTest::newRow("header of 20 KiB")
        << QByteArray("GET") << QByteArray("/")
        << QList<QByteArray>{"X-Relleno: " + QByteArray(20000, 'r')} << QByteArray() << 413;
    QTest::newRow("body of 20 KiB") << QByteArray("POST") << QByteArray("/entrar") << form
                                    << goodForm + QByteArray(20000, 'p') << 413;
    QTest::newRow("form over 4 KiB") << QByteArray("POST") << QByteArray("/entrar") << form
                                     << goodForm + QByteArray(5000, 'p') << 413;
    QTest::newRow("bad form") << QByteArray("POST") << QByteArray("/entrar") << form
                              << QByteArray("usuario=tobiel") << 400;
    QTest::newRow("not a form") << QByteArray("POST") << QByteArray("/entrar")
                                << QList<QByteArray>{"Content-Type: application/json"}
                                << QByteArray(R"({"usuario":"tobiel"})") << 415;
    QTest::newRow("form from another site")
        << QByteArray("POST") << QByteArray("/entrar")
        << form + QList<QByteArray>{"Origin: http://malo.example"} << goodForm << 403;
    QTest::newRow("form from another site, no origin named")
        << QByteArray("POST") << QByteArray("/entrar")
        << form + QList<QByteArray>{"Origin: null", "Sec-Fetch-Site: cross-site"} << goodForm
        << 403;
    QTest::newRow("sign-out from another site")
        << QByteArray("POST") << QByteArray("/salir")
        << QList<QByteArray>{"Cookie: {cookie}", "Origin: http://malo.example"} << QByteArray()
        << 403;
    QTest::newRow("the socket's path, no upgrade")
        << QByteArray("GET") << QByteArray("/ws") << QList<QByteArray>{"Cookie: {cookie}"}
        << QByteArray() << 400;
    QTest::newRow("no session") << QByteArray("GET") << QByteArray("/sesion") << QList<QByteArray>()
                                << QByteArray() << 401;
    QTest::newRow("WebSocket without the cookie")
        << QByteArray("GET") << QByteArray("/ws") << upgrade + QList<QByteArray>{"Origin: {origin}"}
        << QByteArray() << 403;
    QTest::newRow("WebSocket with a made-up session") << QByteArray("GET") << QByteArray("/ws")
                                                      << upgrade
            + QList<QByteArray>{"Origin: {origin}",
                                "Cookie: lum_sesion=" + QByteArray(web::TokenChars, 'A')}
                                                      << QByteArray() << 403;
    QTest::newRow("WebSocket from another origin")
        << QByteArray("GET") << QByteArray("/ws")
        << upgrade + QList<QByteArray>{"Origin: http://malo.example", "Cookie: {cookie}"}
        << QByteArray() << 403;
    QTest::newRow("WebSocket with no origin")
        << QByteArray("GET") << QByteArray("/ws") << upgrade + QList<QByteArray>{"Cookie: {cookie}"}
        << QByteArray() << 403;
    QTest::newRow("WebSocket on the home page")
        << QByteArray("GET") << QByteArray("/")
        << upgrade + QList<QByteArray>{"Origin: {origin}", "Cookie: {cookie}"} << QByteArray()
        << 404;
    QTest::newRow("WebSocket on the style sheet")
        << QByteArray("GET") << QByteArray("/casa.css")
        << upgrade + QList<QByteArray>{"Origin: {origin}", "Cookie: {cookie}"} << QByteArray()
        << 404;
    QTest::newRow("WebSocket on an unknown path")
        << QByteArray("GET") << QByteArray("/otro")
        << upgrade + QList<QByteArray>{"Origin: {origin}", "Cookie: {cookie}"} << QByteArray()
        << 404;
}

void TestWebRemote::badRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const QByteArray token = signedIn();
    QVERIFY(!token.isEmpty());
    for (QByteArray &header : headers) {
        header.replace("{cookie}", "lum_sesion=" + token);
        header.replace("{origin}", origin().toUtf8());
    }
    const QByteArray bytes
        = path.isEmpty() ? method + "\r\n\r\n" : request(method, path, headers, body);
    const qsizetype linesBefore = m_log.size();
    const Reply reply = exchange(bytes);
    QCOMPARE(reply.status, status);
    if (status != 0)
        QVERIFY(reply.header("Content-Security-Policy").startsWith("default-src 'none'"));
    QVERIFY2(!reply.head.contains("101"), reply.head.constData());
    // Nothing reached the house, nothing was said, and the station goes on.
    QCOMPARE(m_cable->received(), QByteArray());
    QCOMPARE(m_log.mid(linesBefore), QStringList());
    QCOMPARE(exchange(request("GET", "/")).status, 200);
}

void TestWebRemote::pages()
{
    const Reply signInPage = exchange(request("GET", "/"));
    QCOMPARE(signInPage.status, 200);
    QCOMPARE(signInPage.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
    QCOMPARE(signInPage.header("Cache-Control"), QByteArray("no-store"));
    QCOMPARE(signInPage.header("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(signInPage.header("Referrer-Policy"), QByteArray("no-referrer"));
    for (const char *part :
         {"<label for=\"usuario\">Usuario</label>", "<label for=\"contrasena\">Contraseña</label>",
          "<button type=\"submit\">Entrar</button>", "action=\"/entrar\""})
        QVERIFY2(signInPage.body.contains(part), part);

    const QByteArray token = signedIn();
    const Reply house = exchange(request("GET", "/", {"Cookie: lum_sesion=" + token}));
    QCOMPARE(house.status, 200);
    QVERIFY(house.body.contains("<strong id=\"usuario\">tobiel</strong>"));
    QVERIFY(house.body.contains(">Apagado General</button>"));
    QVERIFY(house.body.contains(">Cerrar Sesion</button>"));
    // Each room a button named by its caption, with its two codes.
    for (const RoomEntry &row : RoomTable) {
        const QByteArray button = "data-on=\"" + row.roomCode.toUtf8() + "\" data-off=\""
            + row.offCode.toUtf8() + "\" aria-pressed=\"false\" disabled>"
            + row.planCaption.toUtf8() + "</button>";
        QVERIFY2(house.body.contains(button), button.constData());
    }
    // No script or style inside the page: the policy allows none.
    for (const Reply &page : {signInPage, house}) {
        QVERIFY(!page.body.contains("<script>"));
        QVERIFY(!page.body.contains("<style"));
        QVERIFY(!page.body.contains("style="));
        QVERIFY(!page.body.contains(" on"));
        QVERIFY(!page.body.contains("http:"));
        QVERIFY(!page.body.contains("https:"));
        // The head every page shares, filled in.
        QVERIFY(page.body.startsWith("<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta "
                                     "charset=\"utf-8\">\n"));
        QVERIFY(page.body.contains("<link rel=\"stylesheet\" href=\"/casa.css\">\n</head>\n<body"));
        QVERIFY(!page.body.contains("{{"));
    }
    QVERIFY(signInPage.body.contains("<title>Luces de la casa: entrar</title>"));
    QVERIFY(house.body.contains("<title>Luces de la casa</title>"));
    const Reply style = exchange(request("GET", "/casa.css"));
    QCOMPARE(style.status, 200);
    QCOMPARE(style.header("Content-Type"), QByteArray("text/css; charset=utf-8"));
    QVERIFY(style.body.contains(".plano"));
    const Reply script = exchange(request("GET", "/casa.js"));
    QCOMPARE(script.status, 200);
    QCOMPARE(script.header("Content-Type"), QByteArray("text/javascript; charset=utf-8"));
    QVERIFY(script.body.contains("new WebSocket"));
    // The views without the WebSocket ask for the serial line with it.
    const Reply lineScript = exchange(request("GET", "/linea.js"));
    QCOMPARE(lineScript.status, 200);
    QCOMPARE(lineScript.header("Content-Type"), QByteArray("text/javascript; charset=utf-8"));
    QVERIFY(lineScript.body.contains("fetch('/linea'"));
    QCOMPARE(exchange(request("GET", "/sesion", {"Cookie: lum_sesion=" + token})).status, 204);
}

enum class Credentials { None, Session, Token };

void TestWebRemote::routeTable_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<int>("status");
    const auto row = [](const char *method, const char *path, Credentials credentials, int status) {
        static const char *const names[] = {"nobody", "session", "token"};
        QTest::addRow("%s %s, %s", method, path, names[int(credentials)])
            << QByteArray(method) << QByteArray(path) << credentials << status;
    };
    using C = Credentials;
    // The page: anyone.
    row("GET", "/", C::None, 200);
    row("GET", "/", C::Session, 200);
    row("POST", "/", C::Session, 405);
    row("GET", "/casa.css", C::None, 200);
    row("GET", "/casa.js", C::None, 200);
    row("GET", "/linea.js", C::None, 200);
    row("GET", "/sesion.js", C::None, 200);
    row("GET", "/favicon.ico", C::None, 200);
    row("POST", "/favicon.ico", C::None, 405);
    row("GET", "/sesion", C::None, 401);
    row("GET", "/sesion", C::Token, 401);
    row("GET", "/sesion", C::Session, 204);
    row("POST", "/sesion", C::Session, 405);
    row("GET", "/entrar", C::None, 405);
    row("POST", "/salir", C::Session, 303);
    row("GET", "/ws", C::None, 400);
    row("GET", "/ws", C::Session, 400);
    // The serial line and the views: a session.
    row("GET", "/linea", C::None, 401);
    row("GET", "/linea", C::Token, 401);
    row("GET", "/linea", C::Session, 200);
    row("POST", "/linea", C::Session, 405);
    row("GET", "/historial", C::None, 303);
    row("GET", "/historial", C::Token, 303);
    row("GET", "/historial", C::Session, 200);
    row("POST", "/historial", C::Session, 404);
    row("GET", "/historial.js", C::None, 200);
    row("GET", "/historial.js", C::Session, 200);
    row("GET", "/chart.min.js", C::None, 200);
    row("GET", "/chart.min.js", C::Session, 200);
    row("GET", "/historial/datos", C::None, 401);
    row("GET", "/historial/datos", C::Session, 404); // no store
    row("GET", "/historial.csv", C::Token, 401);
    row("GET", "/horarios", C::None, 303);
    row("GET", "/horarios", C::Session, 200);
    row("POST", "/horarios", C::None, 401);
    row("POST", "/horarios", C::Session, 405);
    row("GET", "/horarios.js", C::None, 200);
    row("GET", "/horarios.js", C::Session, 200);
    row("GET", "/horarios/datos", C::None, 401);
    row("GET", "/horarios/datos", C::Session, 200);
    row("GET", "/horarios/guardar", C::Session, 405);
    row("POST", "/horarios/guardar", C::None, 401);
    row("POST", "/horarios/borrar", C::Token, 401);
    row("POST", "/horarios/ausente", C::Session, 415); // not a form
    // The API: a token, but for its health check; the metrics are off.
    row("GET", "/api/health", C::None, 200);
    row("POST", "/api/health", C::None, 405);
    row("GET", "/api/house", C::None, 401);
    row("GET", "/api/house", C::Session, 401);
    row("GET", "/api/house", C::Token, 200);
    row("DELETE", "/api/house", C::Token, 405);
    row("GET", "/api", C::None, 401);
    row("GET", "/api/nada", C::Token, 404);
    row("GET", "/metrics", C::None, 404);
    // Nobody's.
    row("GET", "/nada", C::Session, 404);
    row("GET", "/apix", C::Token, 404);
    row("GET", "/historial/", C::Session, 404);
}

void TestWebRemote::routeTable()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(Credentials, credentials);
    QFETCH(int, status);
    QList<QByteArray> headers;
    if (credentials == Credentials::Session) {
        const auto cookie = [this] { return "Cookie: lum_sesion=" + m_routeSession; };
        if (m_routeSession.isEmpty()
            || exchange(request("GET", "/sesion", {cookie()})).status != 204)
            m_routeSession = signedIn();
        QVERIFY(!m_routeSession.isEmpty());
        headers << cookie() << "Origin: " + origin().toUtf8();
    } else if (credentials == Credentials::Token) {
        headers << "Authorization: Bearer " + m_apiToken.toUtf8();
    }
    QCOMPARE(exchange(request(method, path, headers)).status, status);
}

void TestWebRemote::staticFiles_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("part"); // in the file as sent without compression
    QTest::addColumn<bool>("compressed");
    const QByteArray script = "text/javascript; charset=utf-8";
    QTest::newRow("style sheet") << QByteArray("/casa.css") << QByteArray("text/css; charset=utf-8")
                                 << QByteArray(".plano") << true;
    QTest::newRow("house script") << QByteArray("/casa.js") << script << QByteArray("new WebSocket")
                                  << true;
    QTest::newRow("line script") << QByteArray("/linea.js") << script
                                 << QByteArray("fetch('/linea'") << true;
    QTest::newRow("history script")
        << QByteArray("/historial.js") << script << QByteArray("/historial/datos") << true;
    QTest::newRow("schedule script")
        << QByteArray("/horarios.js") << script << QByteArray("/horarios/datos") << true;
    QTest::newRow("session script")
        << QByteArray("/sesion.js") << script << QByteArray("/sesion") << true;
    QTest::newRow("Chart.js") << QByteArray("/chart.min.js") << script << QByteArray("Chart")
                              << true;
    QTest::newRow("icon") << QByteArray("/favicon.ico") << QByteArray("image/png")
                          << QByteArray("\x89PNG") << false;
}

// The page's files hold no data: served without a session, compressed when
// the browser takes it, kept by the browser and revalidated by their tag.
void TestWebRemote::staticFiles()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, part);
    QFETCH(bool, compressed);
    const Reply plain = exchange(request("GET", path));
    QCOMPARE(plain.status, 200);
    QCOMPARE(plain.header("Content-Type"), contentType);
    QCOMPARE(plain.header("Content-Encoding"), QByteArray());
    QCOMPARE(plain.header("Cache-Control"), QByteArray("no-cache"));
    QVERIFY2(plain.body.contains(part), plain.head.constData());
    const QByteArray tag = plain.header("ETag");
    QVERIFY2(tag.size() > 10 && tag.startsWith('"') && tag.endsWith('"'), tag.constData());

    const Reply gzip = exchange(request("GET", path, {"Accept-Encoding: gzip, deflate, br"}));
    QCOMPARE(gzip.status, 200);
    QCOMPARE(gzip.header("Cache-Control"), QByteArray("no-cache"));
    if (compressed) {
        QCOMPARE(gzip.header("Content-Encoding"), QByteArray("gzip"));
        QCOMPARE(gzip.header("Vary"), QByteArray("Accept-Encoding"));
        QVERIFY(gzip.header("ETag") != tag);
        // A gzip member (RFC 1952) whose trailer gives the file's size.
        QVERIFY(gzip.body.startsWith("\x1f\x8b\x08"));
        QVERIFY2(gzip.body.size() < plain.body.size(),
                 QByteArray::number(gzip.body.size()).constData());
        const QByteArray size = gzip.body.right(4);
        QCOMPARE(qFromLittleEndian<quint32>(size.constData()), quint32(plain.body.size()));
    } else {
        QCOMPARE(gzip.body, plain.body);
    }
    // A refused gzip gets the file as it is.
    QCOMPARE(exchange(request("GET", path, {"Accept-Encoding: gzip;q=0, identity"}))
                 .header("Content-Encoding"),
             QByteArray());

    // Opened again: the browser's copy holds, with no body sent.
    for (const QByteArray &known : {tag, gzip.header("ETag"), "W/" + tag}) {
        const Reply again = exchange(request("GET", path, {"If-None-Match: " + known}));
        QCOMPARE(again.status, 304);
        QCOMPARE(again.body, QByteArray());
        QCOMPARE(again.header("Content-Length"), QByteArray());
    }
    QCOMPARE(exchange(request("GET", path, {"If-None-Match: \"otra\""})).status, 200);
}

void TestWebRemote::signIn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("notice"); // on the page
    QTest::addColumn<QString>("line");   // in the log
    QTest::newRow("changed password") << "tobiel" << ChangedPassword << 303 << ""
                                      << "[web] tobiel entró desde 127.0.0.1";
    QTest::newRow("wrong password") << "tobiel"
                                    << "pemrunt" << 401 << "Usuario o contraseña incorrectos"
                                    << "[web] contraseña incorrecta para tobiel desde 127.0.0.1";
    QTest::newRow("factory password")
        << "osvan" << ShippedPasswords[3] << 403
        << "osvan tiene todavía la contraseña de fábrica, que no sirve desde la red; cámbiela "
           "con lumstation --set-password osvan"
        << "[web] osvan tiene la contraseña de fábrica: no entra desde 127.0.0.1";
    QTest::newRow("unknown user") << "<b>nadie</b>"
                                  << "x-clave-9" << 401 << "Usuario o contraseña incorrectos"
                                  << "[web] usuario desconocido desde 127.0.0.1";
    QTest::newRow("name in capitals")
        << "TOBIEL" << ChangedPassword << 401 << "Usuario o contraseña incorrectos"
        << "[web] usuario desconocido desde 127.0.0.1";
}

void TestWebRemote::signIn()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, notice);
    QFETCH(QString, line);
    const Reply reply = signInAs(user, password);
    QCOMPARE(reply.status, status);
    QCOMPARE(m_log.filter(QStringLiteral(" desde ")), QStringList{line});
    QVERIFY(!m_log.join(QLatin1Char('\n')).contains(password));
    if (status == 303) {
        QCOMPARE(reply.header("Location"), QByteArray("/"));
        QCOMPARE(reply.header("Set-Cookie"),
                 "lum_sesion=" + reply.token() + "; Path=/; HttpOnly; SameSite=Strict");
        return;
    }
    QCOMPARE(reply.header("Set-Cookie"), QByteArray());
    QVERIFY2(reply.body.contains(web::htmlEscaped(notice).toUtf8()), reply.body.constData());
}

void TestWebRemote::fiveFailuresLockThatAddressOnly()
{
    QList<int> statuses;
    for (int i = 0; i < SignInThrottle::MaxFailures; ++i)
        statuses << signInAs(QStringLiteral("tobiel"), QStringLiteral("mal")).status;
    QCOMPARE(statuses, (QList<int>{401, 401, 401, 401, 429}));
    // Even the right password waits now, and nothing is checked or said.
    const Reply locked = signInAs(QStringLiteral("tobiel"), ChangedPassword);
    QCOMPARE(locked.status, 429);
    QVERIFY(locked.body.contains("Demasiados intentos: espere un minuto"));
    QCOMPARE(locked.token(), QByteArray());
    QCOMPARE(logged(QStringLiteral("Demasiados intentos")), 1);
    QCOMPARE(logged(QStringLiteral("contraseña incorrecta")), SignInThrottle::MaxFailures);
    QCOMPARE(m_log.filter(QStringLiteral("Demasiados intentos")).first(),
             QStringLiteral("[Demasiados intentos de entrar en la página desde 127.0.0.1: se "
                            "bloquea un minuto]"));
    // Another address is not locked.
    const Reply other = signInAs(QStringLiteral("tobiel"), ChangedPassword,
                                 QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(other.status, 303);
    QVERIFY(m_log.contains(QStringLiteral("[web] tobiel entró desde 127.0.0.2")));
}

void TestWebRemote::pageDrivesTheHouseAndShowsIt()
{
    const QByteArray token = signedIn();
    Page page(origin());
    QVERIFY(page.open(socketUrl(), token));
    QCOMPARE(page.state(1), QList<QByteArray>());

    // A tap on Cuarto1: the line, the log, the panel's rooms, and the page.
    page.send(command("c1"));
    QCOMPARE(lineCarried(2), QByteArray("c1"));
    QTRY_VERIFY(m_log.contains(QStringLiteral("[web tobiel] c1")));
    QVERIFY(m_core->rooms().isLit(RoomId::cuarto1));
    QCOMPARE(page.state(2), QList<QByteArray>{"c1"});

    // The client's "s" and the panel's Transmitir show on the page too.
    TestClient client;
    QVERIFY(client.connectTo(m_core->port()));
    QTRY_VERIFY(m_core->clientConnected());
    m_cable->clearReceived();
    QElapsedTimer clock;
    clock.start();
    client.send("s");
    QCOMPARE(page.state(3), (QList<QByteArray>{"c1", "s"}));
    QVERIFY(clock.elapsed() < 1000);
    m_core->transmit(QStringLiteral("ac1"));
    QCOMPARE(page.state(4), QList<QByteArray>{"s"});

    // A second page opens on the house as it is.
    Page second(origin());
    QVERIFY(second.open(socketUrl(), token));
    QCOMPARE(second.state(1), QList<QByteArray>{"s"});

    // The panel's own boxes stay off the line, and off the page.
    m_core->rooms().setLit(RoomId::garage, true);
    QTest::qWait(300);
    QCOMPARE(page.messages.size(), 4);

    // "Apagado General": one message for ten rooms; nothing to the client.
    m_cable->clearReceived();
    page.send(command("apagar"));
    QCOMPARE(lineCarried(6), QByteArray("apagar"));
    QCOMPARE(page.state(5), QList<QByteArray>());
    QCOMPARE(second.state(2), QList<QByteArray>());
    QTest::qWait(100);
    QCOMPARE(page.messages.size(), 5);
    QCOMPARE(client.socket.readAll(), QByteArray("ac1")); // Transmitir's, and nothing else
    QVERIFY(m_log.contains(QStringLiteral("[web tobiel] apagar")));
}

void TestWebRemote::pageOpensOnTheRememberedHouse()
{
    // The station of init() lit c1 and s, then ended; its store kept them.
    const QString path = m_home.filePath(QStringLiteral("casa.sqlite"));
    QFile::remove(path);
    StationOptions options = stationOptions(freeTcpPort(), m_cable->slaveName());
    options.settingsFile = m_settings;
    options.webPort = freeTcpPort();
    m_core.reset();
    {
        HouseStore store(path);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        startStation(options, {}, &store);
        m_core->obey({WayIn::Api, QStringLiteral("prueba")},
                     ParseLightCommand(QStringLiteral("c1")));
        QCOMPARE(lineCarried(2), QByteArray("c1"));
        QTest::qWait(20); // the line idle again
        m_core->obey({WayIn::Api, QStringLiteral("prueba")},
                     ParseLightCommand(QStringLiteral("s")));
        QCOMPARE(lineCarried(3), QByteArray("c1s"));
        m_core.reset();
    }
    HouseStore store(path);
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    options.webPort = freeTcpPort();
    startStation(options, {}, &store);
    Page page(origin());
    QVERIFY(page.open(socketUrl(), signedIn()));
    QCOMPARE(page.state(1), (QList<QByteArray>{"c1", "s"}));
    QCOMPARE(m_core->rooms().litRooms(), QList<RoomId>{}); // the panel's own, clear
    m_core.reset();                                        // before the store
}

void TestWebRemote::droppedMessagesAreLoggedOnce_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("line");
    QTest::newRow("over 1 KiB") << R"({"type":"command","text":")" + QByteArray(1100, 'c')
            + "\"}" << false << "[web] tobiel (127.0.0.1): mensaje de más de 1 KiB descartado";
    QTest::newRow("unknown type")
        << QByteArray(R"({"type":"transmitir","text":"c1"})") << false
        << "[web] tobiel (127.0.0.1): mensaje de tipo desconocido descartado";
    QTest::newRow("not a light command")
        << command("hola") << false << "[web] tobiel (127.0.0.1): mensaje no válido descartado";
    QTest::newRow("not JSON") << QByteArray("c1") << false
                              << "[web] tobiel (127.0.0.1): mensaje no válido descartado";
    QTest::newRow("binary") << command("c1") << true
                            << "[web] tobiel (127.0.0.1): mensaje binario descartado";
}

void TestWebRemote::droppedMessagesAreLoggedOnce()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, binary);
    QFETCH(QString, line);
    Page page(origin());
    QVERIFY(page.open(socketUrl(), signedIn()));
    for (int i = 0; i < 3; ++i) {
        if (binary)
            page.socket.sendBinaryMessage(message);
        else
            page.send(message);
    }
    // Still open: the next command goes through.
    page.send(command("c2"));
    QCOMPARE(lineCarried(2), QByteArray("c2"));
    QTRY_VERIFY(m_log.contains(QStringLiteral("[web tobiel] c2")));
    QCOMPARE(m_log.filter(QStringLiteral("descartado")), QStringList{line});
    QCOMPARE(page.socket.state(), QAbstractSocket::ConnectedState);
}

void TestWebRemote::signOutEndsTheSession()
{
    const QByteArray token = signedIn();
    Page page(origin());
    QVERIFY(page.open(socketUrl(), token));
    const Reply out = exchange(
        request("POST", "/salir", {"Cookie: lum_sesion=" + token, "Origin: " + origin().toUtf8()}));
    QCOMPARE(out.status, 303);
    QCOMPARE(out.header("Set-Cookie"),
             QByteArray("lum_sesion=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"));
    QVERIFY(m_log.contains(QStringLiteral("[web] tobiel salió desde 127.0.0.1")));
    // The open page is told (and goes back to the sign-in form).
    QTRY_COMPARE(page.closeCode, 4001);
    Page again(origin());
    QVERIFY(!again.open(socketUrl(), token));
    QCOMPARE(exchange(request("GET", "/sesion", {"Cookie: lum_sesion=" + token})).status, 401);
    const Reply home = exchange(request("GET", "/", {"Cookie: lum_sesion=" + token}));
    QVERIFY(home.body.contains(">Entrar</button>"));
    QVERIFY(!home.body.contains("Apagado General"));
    // Every socket, HTTP and WebSocket alike, is gone once closed.
    page.socket.abort();
    QTRY_COMPARE(m_web->findChildren<QTcpSocket *>().size(), 0);
}

void TestWebRemote::atMost32Connections()
{
    // Eight from each of four addresses of four networks, each in the
    // middle of a request begun just now: none is idle or slow yet, so none
    // can be closed to make room.
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < WebServer::MaxConnections; ++i)
        open.push_back(
            openFrom(QStringLiteral("127.0.%1.1").arg(i / WebServer::MaxConnectionsPerAddress),
                     m_webPort, "GET /casa.css HTTP/1.1\r\n"));
    QTRY_VERIFY(std::all_of(open.begin(), open.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
    QTest::qWait(200); // the station has taken them all
    QVERIFY(turnedAway(m_webPort, "127.0.0.9"));
    QCOMPARE(logged(QStringLiteral("[web] 32 conexiones abiertas: se rechazan las nuevas")), 1);
    // The open ones are served, and once some go the next one is let in.
    open.front()->write("Host: 127.0.0.1:" + QByteArray::number(m_webPort) + "\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY2((answer += open.front()->readAll()).startsWith("HTTP/1.1 200 OK"),
                 answer.left(200).constData());
    open.resize(open.size() - 4);
    QTest::qWait(200);
    QCOMPARE(exchange(request("GET", "/"), QHostAddress(QStringLiteral("127.0.0.9"))).status, 200);
}

void TestWebRemote::addressesOutsideAllowedClients()
{
    QVERIFY(turnedAway(m_webPort));
    QVERIFY(turnedAway(m_webPort));
    QCOMPARE(m_log.filter(QStringLiteral("web")),
             QStringList{"[web] página en el puerto " + QString::number(m_webPort) + " (http)"});
}

void TestWebRemote::signInsNeverHoldUpTheRelay()
{
    TestClient client;
    QVERIFY(client.connectTo(m_core->port()));
    QTRY_VERIFY(m_core->clientConnected());
    // Five sign-ins from five addresses, each checked for about 50 ms on
    // the worker, one after another; then at once a command from the client.
    std::vector<std::unique_ptr<QTcpSocket>> signIns;
    const QByteArray body = "usuario=tobiel&contrasena=" + QUrl::toPercentEncoding(ChangedPassword);
    for (int i = 0; i < 5; ++i) {
        signIns.push_back(std::make_unique<QTcpSocket>());
        signIns.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(11 + i)));
        signIns.back()->connectToHost(QHostAddress::LocalHost, m_webPort);
    }
    QTRY_VERIFY(std::all_of(signIns.begin(), signIns.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
    for (const auto &socket : signIns)
        socket->write(
            request("POST", "/entrar", {"Content-Type: application/x-www-form-urlencoded"}, body));
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(5); // the requests have arrived and the first check runs
    client.send("c1");
    qint64 relayed = -1;
    qint64 answered = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (relayed < 0 && m_cable->received() == "c1")
                relayed = clock.elapsed();
            if (answered < 0 && logged(QStringLiteral("entró")) == 5)
                answered = clock.elapsed();
            return relayed >= 0 && answered >= 0;
        },
        5000));
    qInfo("c1 on the line after %lld ms; the five sign-ins done after %lld ms", relayed, answered);
    QVERIFY(relayed < answered);
    QVERIFY(relayed < 150);
    for (const auto &socket : signIns) {
        QByteArray answer;
        QTRY_VERIFY2((answer += socket->readAll()).startsWith("HTTP/1.1 303"), answer.constData());
    }
}

void TestWebRemote::panelRoomsFollowThePage()
{
    PanelRig rig;
    rig.cable = std::move(m_cable);
    StationOptions options = rig.options();
    options.settingsFile = m_settings;
    options.webPort = m_webPort = freeTcpPort();
    QVERIFY(rig.open(options));
    QString error;
    StationCore &core = rig.panel->core();
    new WebRemote(core, WebRemoteSettings::read(options, error), *new StationStatus(core, nullptr));
    QCOMPARE(error, QString());
    m_cable = std::move(rig.cable);
    Page page(origin());
    QVERIFY(page.open(socketUrl(), signedIn()));
    page.send(command("c1"));
    QCOMPARE(lineCarried(2), QByteArray("c1"));
    QTRY_VERIFY(rig.panel->roomBox(RoomId::cuarto1)->isChecked());
    QTRY_VERIFY(rig.log().contains(QStringLiteral("[web tobiel] c1")));
    QCOMPARE(page.state(2), QList<QByteArray>{"c1"});
    // Ticking a box on the panel changes nothing on the page.
    rig.panel->roomBox(RoomId::sala)->click();
    QTest::qWait(300);
    QCOMPARE(page.messages.size(), 2);
    rig.cable = std::move(m_cable);
}

bool TestWebRemote::makeTlsFiles()
{
    if (!m_certificate.isEmpty())
        return true;
    const QString certificate = m_home.filePath(QStringLiteral("casa.crt"));
    const QString key = m_home.filePath(QStringLiteral("casa.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out",
                   certificate});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
        return false;
    m_certificate = certificate;
    m_key = key;
    return true;
}

// The TCP client and a page, each giving its commands faster than the line
// carries them, turn about: at the far end each command comes alone, no
// sooner than the line can carry it, in the order the log shows them
// leaving, and each way's own commands in the order it gave them.
void TestWebRemote::burstFromPageAndClientLeavesOneAtATime()
{
    Page page(origin());
    QVERIFY(page.open(socketUrl(), signedIn()));
    TestClient client;
    QVERIFY(client.connectTo(m_core->port()));
    QTRY_VERIFY(m_core->clientConnected());
    m_cable->startTimedReads();
    SerialControl line;
    const PacedLine pacing(line);

    const QByteArrayList fromClient{"c1", "s", "g", "j", "co"};
    const QByteArrayList fromPage{"c2", "ba", "pa", "p", "c3"};
    const qint64 givenAt = monotonicNanoseconds();
    for (qsizetype i = 0; i < fromClient.size(); ++i) {
        // One event-loop turn after each, so that every send is an arrival
        // of its own at the station.
        client.send(fromClient[i]);
        QTest::qWait(1);
        page.send(command(fromPage[i]));
        QTest::qWait(1);
    }
    QTRY_COMPARE(m_cable->timedReads().size(), fromClient.size() + fromPage.size());

    QByteArrayList leftInOrder; // as the log shows them leaving
    QByteArrayList clientOrder;
    QByteArrayList pageOrder;
    QList<qint64> windows;
    for (const QString &logLine : std::as_const(m_log)) {
        const QLatin1String fromPageLine("[web tobiel] ");
        if (logLine.startsWith(QLatin1String("<-")))
            clientOrder << logLine.mid(2).toLatin1();
        else if (logLine.startsWith(fromPageLine))
            pageOrder << logLine.mid(fromPageLine.size()).toLatin1();
        else
            continue;
        leftInOrder << (logLine.startsWith(fromPageLine) ? pageOrder : clientOrder).last();
        windows << pacing.windowNanoseconds(leftInOrder.last().size());
    }
    QCOMPARE(clientOrder, fromClient);
    QCOMPARE(pageOrder, fromPage);
    QCOMPARE(pacingFault(m_cable->timedReads(), leftInOrder, givenAt, windows), QString());
    QCOMPARE(logged(QString::fromUtf8("No se envió")), 0);
}

void TestWebRemote::pageHearsOfTheSerialLineAtOnce()
{
    // The station reaches its line through a fixed name, as a virtual
    // cable's link would be; the device behind it goes away and comes back.
    const QString link = m_home.filePath(QStringLiteral("ttyCasa"));
    QFile::remove(link);
    QVERIFY(QFile::link(m_cable->slaveName(), link));
    const auto unlink = qScopeGuard([&] { QFile::remove(link); });
    StationOptions options = stationOptions(freeTcpPort(), link);
    options.settingsFile = m_settings;
    options.webPort = freeTcpPort();
    startStation(options);
    const QByteArray token = signedIn();
    const auto lineAsked = [&] {
        const Reply reply = exchange(request("GET", "/linea", {"Cookie: lum_sesion=" + token}));
        return reply.status == 200
                && reply.header("Content-Type") == "application/json; charset=utf-8"
            ? QJsonDocument::fromJson(reply.body).object()
            : QJsonObject{{"status", reply.status}};
    };

    Page page(origin());
    QVERIFY(page.open(socketUrl(), token));
    QTRY_COMPARE(page.messages.size(), 1);
    QCOMPARE(lineIn(page.messages.first()).value("open"), QJsonValue(true));
    QCOMPARE(lineIn(page.messages.first()).value("device"), QJsonValue(link));
    QCOMPARE(lineAsked().value("open"), QJsonValue(true));
    QCOMPARE(exchange(request("GET", "/linea")).status, 401); // signed out: nothing

    // Lost: every page hears it in a state message of its own, the house
    // as it was, the text as the API and --send word it.
    page.send(command("c1"));
    QCOMPARE(lineCarried(2), QByteArray("c1"));
    QCOMPARE(page.state(2), QList<QByteArray>{"c1"});
    m_cable->close();
    QFile::remove(link);
    QTRY_COMPARE(page.messages.size(), 3);
    const QJsonObject lost = lineIn(page.messages.last());
    QCOMPARE(lost.value("open"), QJsonValue(false));
    QCOMPARE(lost.value("device"), QJsonValue(link));
    QCOMPARE(lost.value("text"), QJsonValue(serialClosedMessage(*m_core)));
    QVERIFY(lost.value("text").toString().contains(link));
    QCOMPARE(litIn(page.messages.last()), QList<QByteArray>{"c1"});
    QCOMPARE(lineAsked(), lost);
    // A page opened now starts with the line down.
    Page second(origin());
    QVERIFY(second.open(socketUrl(), token));
    QTRY_COMPARE(second.messages.size(), 1);
    QCOMPARE(lineIn(second.messages.first()), lost);

    // A tap meanwhile: its page is told why it did not go, the other is not.
    page.send(command("ag"));
    QTRY_COMPARE(page.messages.size(), 4);
    const QJsonObject refused = objectIn(page.messages.last());
    QCOMPARE(refused.value("type"), QJsonValue("refused"));
    QCOMPARE(refused.value("command"), QJsonValue("ag"));
    QCOMPARE(refused.value("reason"), QJsonValue("serial"));
    QCOMPARE(
        refused.value("text"),
        QJsonValue(
            QString::fromUtf8("No se envió «ag»: el puerto serie %1 no está abierto").arg(link)));
    QTRY_COMPARE(logged(QString::fromUtf8("tobiel (127.0.0.1): «ag» no se envió: el puerto "
                                          "serie %1 no está abierto")
                            .arg(link)),
                 1);
    QTest::qWait(100);
    QCOMPARE(second.messages.size(), 1);

    // Back: told at once too; taps reach the house again.
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(m_cable->slaveName(), link));
    QTRY_COMPARE_WITH_TIMEOUT(page.messages.size(), 5, 4000);
    QCOMPARE(lineIn(page.messages.last()).value("open"), QJsonValue(true));
    QVERIFY(lineIn(page.messages.last()).value("text").toString().contains(link));
    QTRY_COMPARE(second.messages.size(), 2);
    QCOMPARE(lineIn(second.messages.last()).value("open"), QJsonValue(true));
    QCOMPARE(lineAsked().value("open"), QJsonValue(true));
    page.send(command("ac1"));
    QCOMPARE(lineCarried(3), QByteArray("ac1"));
    QCOMPARE(page.state(6), QList<QByteArray>());
    QCOMPARE(objectIn(page.messages.last()).value("type"), QJsonValue("state"));
}

void TestWebRemote::tapsTheQueueRefusesAreTold()
{
    // More taps at once than the line's queue holds: the first goes now,
    // Capacity wait, and each of the rest is told to its page as refused.
    Page page(origin());
    QVERIFY(page.open(socketUrl(), signedIn()));
    QTRY_COMPARE(page.messages.size(), 1);
    constexpr int Sent = PacedLine::Capacity + 6;
    for (int i = 0; i < Sent; ++i)
        page.send(command(i % 2 ? "ag" : "g"));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(page.messages.begin(), page.messages.end(),
                                         [](const QString &message) {
                                             return objectIn(message).value("type")
                                                 == QLatin1String("refused");
                                         }),
                             3000);
    QTest::qWait(200);
    QList<QJsonObject> refusals;
    for (const QString &message : std::as_const(page.messages))
        if (objectIn(message).value("type") == QLatin1String("refused"))
            refusals << objectIn(message);
    for (const QJsonObject &refusal : std::as_const(refusals)) {
        QCOMPARE(refusal.value("reason"), QJsonValue("queue"));
        QVERIFY2(refusal.value("text").toString().contains(
                     QStringLiteral("ya esperan %1 órdenes").arg(PacedLine::Capacity)),
                 qPrintable(refusal.value("text").toString()));
    }
    // Each tap either left on the line or was told refused, never both.
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("[web tobiel] ")) + refusals.size(), Sent,
                              3000);
    const qsizetype left = logged(QStringLiteral("[web tobiel] "));
    QVERIFY2(refusals.size() >= 1 && left >= 1, qPrintable(QString::number(refusals.size())));
    // The log says the first refusal whole and counts the rest.
    QCOMPARE(logged(QString::fromUtf8("No se envió la orden")), 1);
    if (refusals.size() > 1)
        QTRY_COMPARE_WITH_TIMEOUT(
            logged(QString::fromUtf8("No se enviaron %1 órdenes más llegadas por web tobiel")
                       .arg(refusals.size() - 1)),
            1, 3000);
}

void TestWebRemote::tlsFiles_data()
{
    QTest::addColumn<QString>("certificate"); // {c} and {k} the good files
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("error"); // empty for none
    QTest::newRow("none") << ""
                          << ""
                          << "";
    QTest::newRow("good") << "{c}"
                          << "{k}"
                          << "";
    QTest::newRow("certificate missing") << "{d}/falta.crt"
                                         << "{k}"
                                         << "no existe el fichero «{d}/falta.crt»";
    QTest::newRow("key missing") << "{c}"
                                 << "{d}/falta.key"
                                 << "no existe el fichero «{d}/falta.key»";
    QTest::newRow("certificate is the key") << "{k}"
                                            << "{k}"
                                            << "«{k}» no es un certificado PEM";
    QTest::newRow("key is the certificate") << "{c}"
                                            << "{c}"
                                            << "«{c}» no es una clave privada PEM (sin contraseña)";
    QTest::newRow("a folder") << "{d}"
                              << "{k}"
                              << "no se puede leer el fichero «{d}»";
}

void TestWebRemote::tlsFiles()
{
    if (!makeTlsFiles()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("openssl is needed to make a certificate");
        QSKIP("no openssl to make a certificate");
    }
    const auto fill = [this](QString text) {
        return text.replace(QLatin1String("{c}"), m_certificate)
            .replace(QLatin1String("{k}"), m_key)
            .replace(QLatin1String("{d}"), m_home.path());
    };
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, error);
    QString said;
    const std::optional<QSslConfiguration> tls
        = WebRemoteSettings::loadTls(fill(certificate), fill(key), said);
    QCOMPARE(said, fill(error));
    QCOMPARE(tls.has_value(), error.isEmpty() && !certificate.isEmpty());
}

void TestWebRemote::overTls()
{
    if (!makeTlsFiles()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("openssl is needed to make a certificate");
        QSKIP("no openssl to make a certificate");
    }
    StationOptions options = stationOptions(freeTcpPort(), m_cable->slaveName());
    options.settingsFile = m_settings;
    options.webPort = freeTcpPort();
    QString error;
    startStation(options, WebRemoteSettings::loadTls(m_certificate, m_key, error));
    QVERIFY(m_log.contains(QStringLiteral("[web] página en el puerto %1 (https)").arg(m_webPort)));

    const auto secureExchange = [this](const QByteArray &bytes) {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_webPort);
        if (!QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000))
            return Reply{};
        socket.write(bytes);
        QByteArray raw;
        [[maybe_unused]] const bool answered = QTest::qWaitFor(
            [&] {
                raw += socket.readAll();
                return isComplete(raw) || socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        return parseReply(raw);
    };
    QCOMPARE(secureExchange(request("GET", "/")).status, 200);
    const QByteArray httpsOrigin = "https://127.0.0.1:" + QByteArray::number(m_webPort);
    const Reply in = secureExchange(
        request("POST", "/entrar",
                {"Content-Type: application/x-www-form-urlencoded", "Origin: " + httpsOrigin},
                "usuario=tobiel&contrasena=" + QUrl::toPercentEncoding(ChangedPassword)));
    QCOMPARE(in.status, 303);
    QVERIFY(in.header("Set-Cookie").endsWith("; HttpOnly; SameSite=Strict; Secure"));
    // Plain HTTP to a TLS port: a short answer in the clear, naming the way in.
    const Reply plain = exchange(request("GET", "/"));
    QCOMPARE(plain.status, 400);
    QVERIFY2(plain.body.contains("https://127.0.0.1:" + QByteArray::number(m_webPort) + '/'),
             plain.body.constData());

    Page page(QString::fromUtf8(httpsOrigin));
    connect(&page.socket, &QWebSocket::sslErrors, &page.socket,
            [&page](const QList<QSslError> &) { page.socket.ignoreSslErrors(); });
    QVERIFY(page.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws").arg(m_webPort)), in.token()));
    QCOMPARE(page.state(1), QList<QByteArray>());
    page.send(command("g"));
    QCOMPARE(lineCarried(1), QByteArray("g"));
    QCOMPARE(page.state(2), QList<QByteArray>{"g"});
    // A plain origin is not the page's own under TLS.
    Page plainOrigin(origin());
    connect(&plainOrigin.socket, &QWebSocket::sslErrors, &plainOrigin.socket,
            [&plainOrigin](const QList<QSslError> &) { plainOrigin.socket.ignoreSslErrors(); });
    QVERIFY(!plainOrigin.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws").arg(m_webPort)),
                              in.token()));
}

void TestWebRemote::passwordChangeEndsSessions_data()
{
    QTest::addColumn<QString>("changed"); // whose password lumstation --set-password changes
    QTest::addColumn<bool>("ends");       // tobiel's session
    QTest::newRow("the session's user") << "tobiel" << true;
    QTest::newRow("another user") << "dalumir" << false;
}

void TestWebRemote::passwordChangeEndsSessions()
{
    QFETCH(QString, changed);
    QFETCH(bool, ends);
    const QByteArray token = signedIn();
    QVERIFY(!token.isEmpty());
    Page page(origin());
    QVERIFY(page.open(socketUrl(), token));
    QCOMPARE(page.state(1), QList<QByteArray>());

    // Changed by another process, as a person does it: no restart.
    QTemporaryDir home;
    QProcess setter;
    setter.setProcessEnvironment(noDisplayEnvironment(home.path()));
    setter.start(
        QStringLiteral(LUMSTATION),
        {QStringLiteral("--settings"), m_settings, QStringLiteral("--set-password"), changed});
    QVERIFY(setter.waitForStarted(5000));
    setter.write("otra clave verde 8\n");
    setter.closeWriteChannel();
    QVERIFY(setter.waitForFinished(10000));
    QCOMPARE(setter.exitCode(), 0);
    const auto restore = qScopeGuard(
        [&] { UserDirectory(m_settings).setPassword(*findUser(changed), ChangedPassword); });

    if (ends) {
        QTRY_COMPARE(page.closeCode, 4001);
        QVERIFY(m_log.contains(
            QStringLiteral("[web] la contraseña de tobiel cambió: se cierra su sesión")));
        QCOMPARE(exchange(request("GET", "/sesion", {"Cookie: lum_sesion=" + token})).status, 401);
        Page again(origin());
        QVERIFY(!again.open(socketUrl(), token));
        // Nothing it sent meanwhile reached the house.
        page.send(command("c3"));
        QTest::qWait(200);
        QCOMPARE(m_cable->received(), QByteArray());
        // The new password signs in.
        QCOMPARE(signInAs(QStringLiteral("tobiel"), QStringLiteral("otra clave verde 8")).status,
                 303);
        return;
    }
    QTest::qWait(500);
    QCOMPARE(page.closeCode, -1);
    page.send(command("c3"));
    QCOMPARE(lineCarried(2), QByteArray("c3"));
    QCOMPARE(exchange(request("GET", "/sesion", {"Cookie: lum_sesion=" + token})).status, 204);
}

void TestWebRemote::connectionsPerAddress_data()
{
    QTest::addColumn<bool>("idle"); // the eight from 127.0.0.1
    QTest::newRow("eight idle: the oldest makes room") << true;
    QTest::newRow("eight mid-request: the ninth is turned away") << false;
}

void TestWebRemote::connectionsPerAddress()
{
    QFETCH(bool, idle);
    const QByteArray whole = request("GET", "/casa.css");
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < WebServer::MaxConnectionsPerAddress; ++i) {
        held.push_back(openFrom(QStringLiteral("127.0.0.1"), m_webPort,
                                idle ? whole : QByteArray("GET / HTTP/1.1\r\n")));
        QCOMPARE(held.back()->state(), QAbstractSocket::ConnectedState);
        QByteArray answer;
        if (idle)
            QTRY_VERIFY2((answer += held.back()->readAll()).startsWith("HTTP/1.1 200"),
                         answer.constData());
        QTest::qWait(20); // an order in time among them
    }
    QTest::qWait(100);
    if (idle) {
        QCOMPARE(exchange(request("GET", "/")).status, 200);
        // The oldest went; the others are still there.
        QTRY_COMPARE(held.front()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(held.back()->state(), QAbstractSocket::ConnectedState);
    } else {
        QVERIFY(turnedAway(m_webPort));
        QVERIFY(std::all_of(held.begin(), held.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    }
    // Another address is served all the same.
    QCOMPARE(exchange(request("GET", "/"), QHostAddress(QStringLiteral("127.0.0.2"))).status, 200);
}

void TestWebRemote::connectionEndsWhenAsked_data()
{
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<QByteArray>("connection"); // the header's value; empty for none
    QTest::addColumn<bool>("ends");
    QTest::newRow("HTTP/1.1") << QByteArray("GET / HTTP/1.1") << QByteArray() << false;
    QTest::newRow("HTTP/1.1, keep-alive")
        << QByteArray("GET / HTTP/1.1") << QByteArray("keep-alive") << false;
    QTest::newRow("HTTP/1.1, close") << QByteArray("GET / HTTP/1.1") << QByteArray("close") << true;
    QTest::newRow("HTTP/1.1, Close")
        << QByteArray("GET /casa.css HTTP/1.1") << QByteArray("Close") << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0") << QByteArray() << true;
}

void TestWebRemote::connectionEndsWhenAsked()
{
    QFETCH(QByteArray, requestLine);
    QFETCH(QByteArray, connection);
    QFETCH(bool, ends);
    QByteArray bytes
        = requestLine + "\r\nHost: 127.0.0.1:" + QByteArray::number(m_webPort) + "\r\n";
    if (!connection.isEmpty())
        bytes += "Connection: " + connection + "\r\n";
    auto socket = openFrom(QStringLiteral("127.0.0.1"), m_webPort, bytes + "\r\n");
    QByteArray raw;
    QTRY_VERIFY(isComplete(raw += socket->readAll()));
    const Reply reply = parseReply(raw);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Connection") == "close", ends);
    if (ends) {
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    } else {
        QTest::qWait(300);
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }
}

void TestWebRemote::throttleCannotBeFilled()
{
    // The table holds four addresses (LUM_WEB_THROTTLE_ADDRESSES); ten
    // fail with unknown names until each is held back (its own lock, or
    // the back-off of the unknown names' account).
    for (int host = 20; host < 30; ++host) {
        const QHostAddress from(QStringLiteral("127.0.0.%1").arg(host));
        QList<int> statuses;
        for (int i = 0; i < SignInThrottle::MaxFailures + 1; ++i)
            statuses << signInAs(QStringLiteral("nadie"), QStringLiteral("x"), from).status;
        QCOMPARE(statuses.first(), 401);
        QCOMPARE(statuses.last(), 429);
    }
    QVERIFY(logged(QStringLiteral("[web] usuario desconocido desde")) >= 10);
    QCOMPARE(logged(QStringLiteral("[web] usuario desconocido desde 127.0.0.29")), 1);
    // The real user, from an address with no record, signs in at once.
    const Reply real = signInAs(QStringLiteral("tobiel"), ChangedPassword,
                                QHostAddress(QStringLiteral("127.0.0.40")));
    QCOMPARE(real.status, 303);
    // The newest records are still kept.
    QCOMPARE(signInAs(QStringLiteral("nadie"), QStringLiteral("x"),
                      QHostAddress(QStringLiteral("127.0.0.29")))
                 .status,
             429);
}

void TestWebRemote::accountBacksOffFromFailedAddresses()
{
    // One guess at tobiel from each of several addresses: no address is
    // locked, but the account backs off.
    const int guesses = SignInThrottle::AccountFreeFailures + 2;
    for (int host = 0; host < guesses; ++host)
        QCOMPARE(signInAs(QStringLiteral("tobiel"), QStringLiteral("adivina%1").arg(host),
                          QHostAddress(QStringLiteral("127.0.0.%1").arg(60 + host)))
                     .status,
                 401);
    const Reply held = signInAs(QStringLiteral("tobiel"), QStringLiteral("otra"),
                                QHostAddress(QStringLiteral("127.0.0.60")));
    QCOMPARE(held.status, 429);
    QVERIFY(held.body.contains("Demasiados intentos con ese usuario"));
    QCOMPARE(logged(QStringLiteral("contraseña incorrecta para tobiel")), guesses);
    // Never a lock on the real user: from an address that has not failed,
    // at once.
    QCOMPARE(signInAs(QStringLiteral("tobiel"), ChangedPassword,
                      QHostAddress(QStringLiteral("127.0.0.90")))
                 .status,
             303);
}

// Failures with many unknown names from one address (within its limit)
// hold back no other name: a name nobody has and a real user's name get
// the same answer, so neither tells which exist.
void TestWebRemote::unknownNamesTellNothing()
{
    for (int round = 0; round < 2; ++round)
        for (int host = 0; host < SignInThrottle::MaxFailures - 1; ++host)
            QCOMPARE(signInAs(QStringLiteral("nadie%1").arg(round * 10 + host), QStringLiteral("x"),
                              QHostAddress(QStringLiteral("127.0.0.%1").arg(110 + host)))
                         .status,
                     401);
    const QHostAddress from(QStringLiteral("127.0.0.110"));
    const Reply unknown = signInAs(QStringLiteral("otro"), QStringLiteral("x"),
                                   QHostAddress(QStringLiteral("127.0.0.111")));
    const Reply real = signInAs(QStringLiteral("tobiel"), QStringLiteral("x"), from);
    QCOMPARE(unknown.status, 401);
    QCOMPARE(real.status, unknown.status);
    QCOMPARE(real.body, unknown.body);
}

// Fresh addresses keep the sign-in checks' queue full: one that someone
// signed in from still finds a place.
void TestWebRemote::ownerFindsAPlaceInAFullQueue()
{
    const QHostAddress owner(QStringLiteral("127.0.0.50"));
    QCOMPARE(signInAs(QStringLiteral("tobiel"), ChangedPassword, owner).status, 303);
    const int fresh = WebSignIn::MaxChecksInFlightForNewcomers + 2;
    std::vector<std::unique_ptr<QTcpSocket>> guesses;
    for (int i = 0; i < fresh; ++i)
        guesses.push_back(openFrom(QStringLiteral("127.0.%1.1").arg(10 + i), m_webPort, {}));
    auto own = openFrom(owner.toString(), m_webPort, {});
    QTRY_VERIFY(std::all_of(guesses.begin(), guesses.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
    const auto form = [this](const QString &password) {
        return request("POST", "/entrar", {"Content-Type: application/x-www-form-urlencoded"},
                       "usuario=tobiel&contrasena=" + QUrl::toPercentEncoding(password));
    };
    for (const auto &socket : guesses) {
        socket->write(form(QStringLiteral("adivina")));
        socket->flush();
    }
    QTest::qWait(5); // the guesses have arrived and fill the queue
    own->write(form(ChangedPassword));
    QByteArray ownAnswer;
    QTRY_VERIFY_WITH_TIMEOUT(isComplete(ownAnswer += own->readAll()), 10000);
    QCOMPARE(parseReply(ownAnswer).status, 303);
    int busy = 0;
    for (const auto &socket : guesses) {
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT(isComplete(answer += socket->readAll()), 10000);
        const Reply reply = parseReply(answer);
        if (reply.status == 503) {
            ++busy;
            QCOMPARE(reply.header("Retry-After"), QByteArray("1"));
        }
    }
    QVERIFY(busy > 0); // the queue was full
}

void TestWebRemote::failedSignInsAnswerAlike_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("unknown user") << "nadie"
                                  << "casa verde 7";
    QTest::newRow("factory-password user, wrong password") << "osvan"
                                                           << "casa verde 7";
    QTest::newRow("real password, wrong one") << "dalumir"
                                              << "casa verde 8";
}

void TestWebRemote::failedSignInsAnswerAlike()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    // The answer every failure gets, from a real password's wrong guess.
    const Reply model = signInAs(QStringLiteral("tobiel"), QStringLiteral("mal"),
                                 QHostAddress(QStringLiteral("127.0.0.100")));
    QCOMPARE(model.status, 401);
    QElapsedTimer clock;
    clock.start();
    const Reply reply = signInAs(user, password, QHostAddress(QStringLiteral("127.0.0.101")));
    const qint64 took = clock.elapsed();
    clock.restart();
    signInAs(QStringLiteral("tobiel"), QStringLiteral("mal"),
             QHostAddress(QStringLiteral("127.0.0.102")));
    qInfo("%s answered in %lld ms, a real user's wrong password in %lld ms", qPrintable(user), took,
          clock.elapsed());
    QCOMPARE(reply.status, model.status);
    QCOMPARE(reply.body, model.body);
    QCOMPARE(reply.head.split('\n').size(), model.head.split('\n').size());
    QVERIFY(!reply.body.contains(user.toUtf8()));
}

void TestWebRemote::onlyOwnHostNames_data()
{
    QTest::addColumn<QByteArray>("host"); // {port} filled in; empty: no Host header
    QTest::addColumn<int>("status");
    QTest::newRow("its address and port") << QByteArray("127.0.0.1:{port}") << 200;
    QTest::newRow("localhost") << QByteArray("localhost:{port}") << 200;
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:{port}") << 200;
    QTest::newRow("a [web] hosts name, any case") << QByteArray("Casa.Example:{port}") << 200;
    QTest::newRow("a foreign name") << QByteArray("malo.example:{port}") << 421;
    QTest::newRow("a foreign name, no port") << QByteArray("malo.example") << 421;
    QTest::newRow("a foreign address") << QByteArray("192.0.2.7:{port}") << 421;
    QTest::newRow("a name inside a name") << QByteArray("localhost.malo.example") << 421;
    QTest::newRow("no Host") << QByteArray() << 421;
}

void TestWebRemote::onlyOwnHostNames()
{
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    host.replace("{port}", QByteArray::number(m_webPort));
    const QByteArray token = signedIn();
    const auto withHost = [&](QByteArray bytes) {
        const qsizetype start = bytes.indexOf("\r\nHost: ") + 2;
        const qsizetype end = bytes.indexOf("\r\n", start) + 2;
        return bytes.replace(start, end - start, host.isEmpty() ? "" : "Host: " + host + "\r\n");
    };
    const Reply page = exchange(withHost(request("GET", "/")));
    QCOMPARE(page.status, status);
    if (status == 421)
        QVERIFY(page.body.contains("[web] hosts"));
    // A page served under that name could not sign in, nor open the
    // WebSocket, even with its Origin matching the name.
    const QByteArray foreignOrigin = "Origin: http://" + host;
    const Reply in = exchange(withHost(request(
        "POST", "/entrar", {"Content-Type: application/x-www-form-urlencoded", foreignOrigin},
        "usuario=tobiel&contrasena=" + QUrl::toPercentEncoding(ChangedPassword))));
    QCOMPARE(in.status == 303, status == 200 && !host.isEmpty());
    const Reply upgrade = exchange(
        withHost(request("GET", "/ws",
                         {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", foreignOrigin,
                          "Cookie: lum_sesion=" + token})));
    if (status == 421)
        QCOMPARE(upgrade.status, 403);
}

void TestWebRemote::floodLeavesSignInsInTheLog()
{
    QCOMPARE(signInAs(QStringLiteral("tobiel"), ChangedPassword).status, 303);
    const QString line = QStringLiteral("[web] tobiel entró desde 127.0.0.1");
    // 24 MiB of garbage on the client's port, in 64 KiB sends.
    TestClient client;
    QVERIFY(client.connectTo(m_core->port()));
    QTRY_VERIFY(m_core->clientConnected());
    const QByteArray garbage(64 * 1024, 'Z');
    for (int i = 0; i < 24 * 16; ++i)
        client.socket.write(garbage);
    // The station shares this thread: it reads while the test waits.
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesToWrite() == 0, 30000);
    QTest::qWait(500);
    const QStringList arrivals = m_log.filter(QRegularExpression(QStringLiteral("^<-")));
    qInfo("%lld arrival lines logged for 24 MiB", qlonglong(arrivals.size()));
    QVERIFY(!arrivals.isEmpty());
    QVERIFY(arrivals.size() <= StationCore::UnrecognisedPerMinute);
    for (const QString &arrival : arrivals)
        QVERIFY2(arrival.size() <= 2 + StationCore::LoggedTextBytes + 20, qPrintable(arrival));
    QVERIFY2(arrivals.first().endsWith(QStringLiteral(" bytes)")), qPrintable(arrivals.first()));
    // The file keeps the sign-in, and is its owner's only.
    m_core.reset();
    QFile file(LogFile::defaultPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(line.toUtf8()));
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
}

QTEST_MAIN(TestWebRemote)
#include "tst_web_remote.moc"
