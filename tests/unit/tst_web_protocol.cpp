// What the web remote reads from outside, with no server: routes, the
// page's messages, cookies, sign-in forms, origins; the sessions' and the
// sign-in limit's rules on a clock of the test's own; the options that
// turn the page on.
#include "station/core/station_options.h"
#include "station/web/page_files.h"
#include "station/web/sessions.h"
#include "station/web/sign_in_throttle.h"
#include "station/web/web_protocol.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using Kind = web::PageMessage::Kind;

class TestWebProtocol : public QObject
{
    Q_OBJECT

private slots:
    void routes_data();
    void routes();
    void pageMessages_data();
    void pageMessages();
    void cookies_data();
    void cookies();
    void signInForms_data();
    void signInForms();
    void formsKeepOnlyTheirFields();
    void origins_data();
    void origins();
    void formOrigins_data();
    void formOrigins();
    void headerTokens_data();
    void headerTokens();
    void stateMessages_data();
    void stateMessages();
    void refusedMessages_data();
    void refusedMessages();
    void answersKeepThePageToItself();
    void acceptsGzip_data();
    void acceptsGzip();
    void sessionCookies_data();
    void sessionCookies();
    void htmlEscaping();

    void sessionsExpireAndMakeRoom();
    void tokensAreRandomAndOfTheCookiesShape();
    void hostNames_data();
    void hostNames();
    void clientKeys_data();
    void clientKeys();
    void networkKeys_data();
    void networkKeys();
    void signInLimit_data();
    void signInLimit();
    void signInLimitIsPerAddress();
    void everyNameBacksOffAlone();
    void accountsAreBounded();
    void signedInAddressesAreRemembered();
    void retryAfterSaysTheWait();
    void mediaTypes_data();
    void mediaTypes();
    void duplicateKeys_data();
    void duplicateKeys();

    void options_data();
    void options();
};

void TestWebProtocol::routes_data()
{
    QTest::addColumn<web::Method>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<web::Route>("route");
    using M = web::Method;
    using R = web::Route;
    QTest::newRow("home") << M::Get << "/" << R::Home;
    QTest::newRow("style") << M::Get << "/casa.css" << R::StyleSheet;
    QTest::newRow("script") << M::Get << "/casa.js" << R::Script;
    QTest::newRow("sign in") << M::Post << "/entrar" << R::SignIn;
    QTest::newRow("sign out") << M::Post << "/salir" << R::SignOut;
    QTest::newRow("session") << M::Get << "/sesion" << R::SessionCheck;
    QTest::newRow("socket") << M::Get << "/ws" << R::Socket;
    QTest::newRow("serial line") << M::Get << "/linea" << R::LineState;
    QTest::newRow("serial line's script") << M::Get << "/linea.js" << R::LineScript;
    QTest::newRow("post serial line") << M::Post << "/linea" << R::MethodNotAllowed;
    QTest::newRow("get sign-in") << M::Get << "/entrar" << R::MethodNotAllowed;
    QTest::newRow("post home") << M::Post << "/" << R::MethodNotAllowed;
    QTest::newRow("put home") << M::Other << "/" << R::MethodNotAllowed;
    QTest::newRow("unknown") << M::Get << "/nada" << R::NotFound;
    QTest::newRow("trailing slash") << M::Get << "/casa.css/" << R::NotFound;
    QTest::newRow("case") << M::Get << "/CASA.CSS" << R::NotFound;
    QTest::newRow("empty") << M::Get << "" << R::NotFound;
    QTest::newRow("climbing") << M::Get << "/../etc/passwd" << R::NotFound;
    QTest::newRow("history's page") << M::Get << "/historial" << R::HistoryPage;
    QTest::newRow("post history's page: none") << M::Post << "/historial" << R::NotFound;
    QTest::newRow("schedule's change") << M::Post << "/horarios/guardar" << R::ScheduleSave;
    QTest::newRow("get schedule's change") << M::Get << "/horarios/guardar" << R::MethodNotAllowed;
    QTest::newRow("api health") << M::Other << "/api/health" << R::Health;
    QTest::newRow("api") << M::Other << "/api/rooms/c1" << R::Api;
    QTest::newRow("api's root") << M::Get << "/api" << R::Api;
    QTest::newRow("api, no slash") << M::Get << "/apis" << R::NotFound;
    QTest::newRow("metrics") << M::Post << "/metrics" << R::Metrics;
}

void TestWebProtocol::routes()
{
    QFETCH(web::Method, method);
    QFETCH(QString, path);
    QFETCH(web::Route, route);
    QCOMPARE(web::routeFor(method, path), route);
}

void TestWebProtocol::pageMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");
    // Every one of the 21 light commands.
    const auto command = [](QStringView code) {
        QTest::addRow("command %s", qPrintable(code.toString()))
            << QByteArray(R"({"type":"command","text":")" + code.toUtf8() + "\"}") << Kind::Command
            << code.toString();
    };
    for (const RoomEntry &row : RoomTable) {
        command(row.roomCode);
        command(row.offCode);
    }
    command(AllOffCode);
    QTest::newRow("keys in another order")
        << QByteArray(R"({"text":"c1","type":"command"})") << Kind::Command << "c1";
    QTest::newRow("blanks") << QByteArray(" {\n\"type\" : \"command\", \"text\":\"s\"} ")
                            << Kind::Command << "s";

    QTest::newRow("upper case") << QByteArray(R"({"type":"command","text":"C1"})")
                                << Kind::BadCommand << "";
    QTest::newRow("padded") << QByteArray(R"({"type":"command","text":" c1"})") << Kind::BadCommand
                            << "";
    QTest::newRow("line end") << QByteArray(R"({"type":"command","text":"c1\n"})")
                              << Kind::BadCommand << "";
    QTest::newRow("not a command")
        << QByteArray(R"({"type":"command","text":"hola"})") << Kind::BadCommand << "";
    QTest::newRow("text a number")
        << QByteArray(R"({"type":"command","text":1})") << Kind::BadCommand << "";
    QTest::newRow("no text") << QByteArray(R"({"type":"command"})") << Kind::BadCommand << "";
    QTest::newRow("extra key") << QByteArray(R"({"type":"command","text":"c1","user":"osvan"})")
                               << Kind::BadCommand << "";
    QTest::newRow("unknown type") << QByteArray(R"({"type":"transmit","text":"c1"})")
                                  << Kind::UnknownType << "";
    QTest::newRow("type in capitals")
        << QByteArray(R"({"type":"COMMAND","text":"c1"})") << Kind::UnknownType << "";
    QTest::newRow("no type") << QByteArray(R"({"text":"c1"})") << Kind::NotJson << "";
    QTest::newRow("type a number") << QByteArray(R"({"type":3})") << Kind::NotJson << "";
    QTest::newRow("bare text") << QByteArray("c1") << Kind::NotJson << "";
    QTest::newRow("array") << QByteArray(R"(["command","c1"])") << Kind::NotJson << "";
    QTest::newRow("cut short") << QByteArray(R"({"type":"command","te)") << Kind::NotJson << "";
    QTest::newRow("empty") << QByteArray() << Kind::NotJson << "";
    QTest::newRow("nul") << QByteArray("{\0}", 3) << Kind::NotJson << "";
    QTest::newRow("deep") << QByteArray(500, '[') << Kind::NotJson << "";
    const QByteArray padded = R"({"type":"command","text":"c1","pad":")";
    QTest::newRow("1 KiB and one byte")
        << padded + QByteArray(web::MaxMessageBytes + 1 - padded.size() - 2, 'x') + "\"}"
        << Kind::TooLong << "";
    QTest::newRow("just 1 KiB, but a padded command")
        << padded + QByteArray(web::MaxMessageBytes - padded.size() - 2, 'x') + "\"}"
        << Kind::BadCommand << "";
}

void TestWebProtocol::pageMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    const web::PageMessage read = web::readPageMessage(message);
    QCOMPARE(read.kind, kind);
    QCOMPARE(read.text, text);
}

void TestWebProtocol::cookies_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("token");
    const QByteArray token(web::TokenChars, 'a');
    const QByteArray other = QByteArray(web::TokenChars - 2, 'B') + "-_";
    QTest::newRow("alone") << "lum_sesion=" + token << token;
    QTest::newRow("among others") << "a=1; lum_sesion=" + other + "; b=2" << other;
    QTest::newRow("blanks") << "  lum_sesion =  " + token + "  " << token;
    QTest::newRow("first of two") << "lum_sesion=" + token + "; lum_sesion=" + other << token;
    QTest::newRow("bad one, then good") << "lum_sesion=x; lum_sesion=" + other << other;
    QTest::newRow("none") << QByteArray() << QByteArray();
    QTest::newRow("other name") << "lum_sesionx=" + token << QByteArray();
    QTest::newRow("too short") << "lum_sesion=" + token.left(42) << QByteArray();
    QTest::newRow("too long") << "lum_sesion=" + token + 'a' << QByteArray();
    QTest::newRow("padding") << "lum_sesion=" + token.left(42) + '=' << QByteArray();
    QTest::newRow("quote") << "lum_sesion=\"" + token.left(41) + '"' << QByteArray();
    QTest::newRow("plus and slash") << "lum_sesion=" + token.left(41) + "+/" << QByteArray();
    QTest::newRow("no value") << QByteArray("lum_sesion") << QByteArray();
    QTest::newRow("only separators") << QByteArray(";;;===;") << QByteArray();
}

void TestWebProtocol::cookies()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, token);
    QCOMPARE(web::sessionToken(header), token);
}

void TestWebProtocol::signInForms_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QByteArray("usuario=tobiel&contrasena=secreta") << true << "tobiel"
                           << "secreta";
    QTest::newRow("other order") << QByteArray("contrasena=x&usuario=osvan") << true << "osvan"
                                 << "x";
    QTest::newRow("encoded") << QByteArray("usuario=tobiel&contrasena=a+b%26c%3D%C3%B1") << true
                             << "tobiel" << QString::fromUtf8("a b&c=ñ");
    QTest::newRow("empty password") << QByteArray("usuario=tobiel&contrasena=") << true << "tobiel"
                                    << "";
    QTest::newRow("no password") << QByteArray("usuario=tobiel") << false << ""
                                 << "";
    QTest::newRow("no user") << QByteArray("contrasena=x") << false << ""
                             << "";
    QTest::newRow("empty user") << QByteArray("usuario=&contrasena=x") << false << ""
                                << "";
    QTest::newRow("twice") << QByteArray("usuario=a&usuario=b&contrasena=x") << false << ""
                           << "";
    QTest::newRow("unknown field") << QByteArray("usuario=a&contrasena=x&y=1") << false << ""
                                   << "";
    QTest::newRow("no equals") << QByteArray("usuario&contrasena=x") << false << ""
                               << "";
    QTest::newRow("empty") << QByteArray() << false << ""
                           << "";
    QTest::newRow("json") << QByteArray(R"({"usuario":"tobiel"})") << false << ""
                          << "";
    QTest::newRow("long user") << "usuario=" + QByteArray(web::MaxUserChars + 1, 'a')
            + "&contrasena=x" << false
                               << ""
                               << "";
    QTest::newRow("longest password")
        << "usuario=a&contrasena=" + QByteArray(web::MaxPasswordChars, 'p') << true << "a"
        << QString(web::MaxPasswordChars, QLatin1Char('p'));
    QTest::newRow("long password")
        << "usuario=a&contrasena=" + QByteArray(web::MaxPasswordChars + 1, 'p') << false << ""
        << "";
    QTest::newRow("body too large")
        << "usuario=a&contrasena=" + QByteArray(web::MaxFormBytes, 'p') << false << ""
        << "";
}

void TestWebProtocol::signInForms()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    const std::optional<web::SignInForm> form = web::readSignInForm(body);
    QCOMPARE(form.has_value(), valid);
    if (valid) {
        QTEST(form->user, "user");
        QTEST(form->password, "password");
    }
}

void TestWebProtocol::formsKeepOnlyTheirFields()
{
    // A field may be left out; its text is decoded as a browser encodes it.
    const auto form
        = web::readForm("nombre=jard%C3%ADn+al+anochecer&orden=j", {"antes", "nombre", "orden"});
    QVERIFY(form);
    QCOMPARE(form->size(), 2);
    QCOMPARE(form->value("nombre"), QStringLiteral("jardín al anochecer"));
    QVERIFY(!form->contains("antes"));
    QVERIFY(!web::readForm("nombre=a&otro=b", {"nombre"}));
    QVERIFY(!web::readForm("nombre=a&nombre=b", {"nombre"}));
}

void TestWebProtocol::origins_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("own");
    QTest::newRow("same") << QByteArray("http://127.0.0.1:8080") << QByteArray("127.0.0.1:8080")
                          << false << true;
    QTest::newRow("name, any case")
        << QByteArray("http://Casa.local:8080") << QByteArray("casa.local:8080") << false << true;
    QTest::newRow("IPv6") << QByteArray("http://[::1]:8080") << QByteArray("[::1]:8080") << false
                          << true;
    QTest::newRow("secure") << QByteArray("https://casa:8443") << QByteArray("casa:8443") << true
                            << true;
    QTest::newRow("plain origin on TLS")
        << QByteArray("http://casa:8443") << QByteArray("casa:8443") << true << false;
    QTest::newRow("TLS origin on plain")
        << QByteArray("https://casa:8080") << QByteArray("casa:8080") << false << false;
    QTest::newRow("other port") << QByteArray("http://127.0.0.1:9999")
                                << QByteArray("127.0.0.1:8080") << false << false;
    QTest::newRow("other host") << QByteArray("http://malo.example") << QByteArray("127.0.0.1:8080")
                                << false << false;
    QTest::newRow("host as prefix") << QByteArray("http://127.0.0.1:8080.malo.example")
                                    << QByteArray("127.0.0.1:8080") << false << false;
    QTest::newRow("null") << QByteArray("null") << QByteArray("127.0.0.1:8080") << false << false;
    QTest::newRow("none") << QByteArray() << QByteArray("127.0.0.1:8080") << false << false;
    QTest::newRow("no host") << QByteArray("http://") << QByteArray() << false << false;
    QTest::newRow("host with path")
        << QByteArray("http://a/b") << QByteArray("a/b") << false << false;
    QTest::newRow("host with user")
        << QByteArray("http://u@a") << QByteArray("u@a") << false << false;
    QTest::newRow("host with blank")
        << QByteArray("http://a b") << QByteArray("a b") << false << false;
}

void TestWebProtocol::origins()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, host);
    QFETCH(bool, secure);
    QTEST(web::isOwnOrigin(origin, host, secure), "own");
}

void TestWebProtocol::formOrigins_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("fetchSite");
    QTest::addColumn<bool>("own");
    QTest::newRow("own origin") << QByteArray("http://casa:8080") << QByteArray() << true;
    QTest::newRow("no-referrer page") << QByteArray("null") << QByteArray("same-origin") << true;
    QTest::newRow("neither (not a browser)") << QByteArray() << QByteArray() << true;
    QTest::newRow("other origin") << QByteArray("http://malo.example") << QByteArray() << false;
    QTest::newRow("other site") << QByteArray("null") << QByteArray("cross-site") << false;
    QTest::newRow("same site, other origin")
        << QByteArray("null") << QByteArray("same-site") << false;
    QTest::newRow("typed by hand") << QByteArray() << QByteArray("none") << false;
    QTest::newRow("opaque origin, no fetch site (a sandboxed page elsewhere)")
        << QByteArray("null") << QByteArray() << false;
    QTest::newRow("both say other")
        << QByteArray("http://malo.example") << QByteArray("same-origin") << false;
}

void TestWebProtocol::formOrigins()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, fetchSite);
    QTEST(web::isFormFromOwnPage(origin, fetchSite, "casa:8080", false), "own");
}

void TestWebProtocol::headerTokens_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("has");
    QTest::newRow("alone") << QByteArray("Upgrade") << true;
    QTest::newRow("in a list") << QByteArray("keep-alive, upgrade") << true;
    QTest::newRow("blanks") << QByteArray(" keep-alive ,\tUPGRADE ") << true;
    QTest::newRow("not there") << QByteArray("keep-alive") << false;
    QTest::newRow("part of a word") << QByteArray("upgrades") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestWebProtocol::headerTokens()
{
    QFETCH(QByteArray, value);
    QTEST(web::hasToken(value, "upgrade"), "has");
}

void TestWebProtocol::stateMessages_data()
{
    QTest::addColumn<QList<RoomId>>("lit");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("message");
    const QByteArray openLine
        = R"("line":{"open":true,"device":"/dev/ttyUSB0","text":"Funciona"}})";
    QTest::newRow("dark, line open") << QList<RoomId>{} << true << "/dev/ttyUSB0"
                                     << "Funciona"
                                     << R"({"type":"state","lit":[],)" + openLine;
    QTest::newRow("two rooms, in the table's order")
        << QList<RoomId>{RoomId::sala, RoomId::cuarto1} << true << "/dev/ttyUSB0"
        << "Funciona"
        << R"({"type":"state","lit":["c1","s"],)" + openLine;
    QTest::newRow("all lit")
        << QList<RoomId>{RoomId::bano,    RoomId::cocina, RoomId::cuarto1, RoomId::cuarto2,
                         RoomId::cuarto3, RoomId::garage, RoomId::jardin,  RoomId::pasillo,
                         RoomId::patio,   RoomId::sala}
        << true << "/dev/ttyUSB0"
        << "Funciona"
        << R"({"type":"state","lit":["ba","co","c1","c2","c3","g","j","pa","p","s"],)" + openLine;
    QTest::newRow("line closed")
        << QList<RoomId>{RoomId::garage} << false << "/dev/ttyUSB0"
        << "El puerto serie /dev/ttyUSB0 no está abierto"
        << QByteArray(R"({"type":"state","lit":["g"],"line":{"open":false,)"
                      R"("device":"/dev/ttyUSB0","text":"El puerto serie /dev/ttyUSB0 no está )"
                      R"(abierto"}})");
    // A device's name is the user's to choose: it stays a string.
    QTest::newRow("device with quotes")
        << QList<RoomId>{} << false << R"(/tmp/a "b"\c)"
        << "x\ny"
        << QByteArray(R"({"type":"state","lit":[],"line":{"open":false,)"
                      R"("device":"/tmp/a \"b\"\\c","text":"x\ny"}})");
}

void TestWebProtocol::stateMessages()
{
    QFETCH(QList<RoomId>, lit);
    QFETCH(bool, open);
    QFETCH(QString, device);
    QFETCH(QString, text);
    QFETCH(QByteArray, message);
    std::array<bool, RoomCount> lights{};
    for (RoomId room : lit)
        lights[int(room)] = true;
    const web::SerialLine line{open, device, text};
    QCOMPARE(web::stateMessage(lights, line), message);
    // The line alone, as /linea answers it, is the same object.
    const QJsonObject parsed = QJsonDocument::fromJson(message).object();
    QCOMPARE(QJsonDocument::fromJson(web::serialLineJson(line)).object(),
             parsed.value(QLatin1String("line")).toObject());
    QCOMPARE(parsed.value(QLatin1String("line")).toObject().value(QLatin1String("device")),
             QJsonValue(device));
}

void TestWebProtocol::refusedMessages_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<web::Refusal>("reason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("line closed") << "ag" << web::Refusal::SerialClosed << "No se envió «ag»."
                                 << QByteArray(
                                        R"({"type":"refused","command":"ag","reason":"serial",)"
                                        R"("text":"No se envió «ag»."})");
    QTest::newRow("queue full") << "apagar" << web::Refusal::QueueFull << "Ya esperan 64"
                                << QByteArray(
                                       R"({"type":"refused","command":"apagar","reason":"queue",)"
                                       R"("text":"Ya esperan 64"})");
    QTest::newRow("text with quotes")
        << "c1" << web::Refusal::SerialClosed << R"(el "puerto" \ cerrado)"
        << QByteArray(R"({"type":"refused","command":"c1","reason":"serial",)"
                      R"("text":"el \"puerto\" \\ cerrado"})");
}

void TestWebProtocol::refusedMessages()
{
    QFETCH(QString, command);
    QFETCH(web::Refusal, reason);
    QFETCH(QString, text);
    QFETCH(QByteArray, message);
    QCOMPARE(web::refusedMessage(command, reason, text), message);
    QVERIFY(QJsonDocument::fromJson(message).isObject());
}

void TestWebProtocol::answersKeepThePageToItself()
{
    const QByteArray bytes = web::httpAnswer(
        {404, "text/plain; charset=utf-8", "No existe\n", {{"X-Prueba", "1"}}, true});
    QVERIFY(bytes.startsWith("HTTP/1.1 404 Not Found\r\n"));
    QVERIFY(bytes.endsWith("\r\n\r\nNo existe\n"));
    for (const char *header :
         {"Content-Type: text/plain; charset=utf-8\r\n", "Content-Length: 10\r\n",
          "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
          "img-src 'self'; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
          "base-uri 'none'\r\n",
          "X-Content-Type-Options: nosniff\r\n", "Referrer-Policy: no-referrer\r\n",
          "Cache-Control: no-store\r\n", "X-Prueba: 1\r\n", "Connection: close\r\n"})
        QVERIFY2(bytes.contains(header), header);
    QVERIFY(!web::httpAnswer({200, {}, {}, {}}).contains("Connection"));
    // A file the browser may keep says so instead; a 304 has no length.
    const QByteArray kept = web::httpAnswer({304, {}, {}, {{"Cache-Control", "no-cache"}}});
    QVERIFY(kept.startsWith("HTTP/1.1 304 Not Modified\r\n"));
    QCOMPARE(kept.count("Cache-Control"), 1);
    QVERIFY(kept.contains("Cache-Control: no-cache\r\n"));
    QVERIFY(!kept.contains("Content-Length") && !kept.contains("Transfer-Encoding"));
}

void TestWebProtocol::acceptsGzip_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("Chromium") << QByteArray("gzip, deflate, br, zstd") << true;
    QTest::newRow("alone, upper case") << QByteArray("GZIP") << true;
    QTest::newRow("weighted") << QByteArray("br;q=1.0, gzip;q=0.5") << true;
    QTest::newRow("refused") << QByteArray("gzip;q=0, identity") << false;
    QTest::newRow("refused, spaced") << QByteArray("gzip ; q=0.000") << false;
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("another") << QByteArray("deflate, br") << false;
    QTest::newRow("a longer name") << QByteArray("x-gzip2") << false;
}

void TestWebProtocol::acceptsGzip()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, gzip);
    QCOMPARE(web::acceptsGzip(header), gzip);
}

void TestWebProtocol::sessionCookies_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QByteArray>("cookie");
    QTest::newRow("open") << QByteArray("abc") << false
                          << QByteArray("lum_sesion=abc; Path=/; HttpOnly; SameSite=Strict");
    QTest::newRow("open, TLS") << QByteArray("abc") << true
                               << QByteArray("lum_sesion=abc; Path=/; HttpOnly; SameSite=Strict; "
                                             "Secure");
    QTest::newRow("end") << QByteArray() << false
                         << QByteArray("lum_sesion=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

void TestWebProtocol::sessionCookies()
{
    QFETCH(QByteArray, token);
    QFETCH(bool, secure);
    QTEST(web::sessionCookie(token, secure), "cookie");
}

void TestWebProtocol::htmlEscaping()
{
    QCOMPARE(web::htmlEscaped(u"<a href=\"x\">'&'</a>"),
             QStringLiteral("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"));
}

void TestWebProtocol::sessionsExpireAndMakeRoom()
{
    SessionStore store;
    const QByteArray first = store.open(QStringLiteral("tobiel"), 0);
    const QByteArray second = store.open(QStringLiteral("osvan"), 1000);
    QCOMPARE(store.use(first, 5000), QStringLiteral("tobiel"));
    // Twelve hours without use, counted from the last use.
    QCOMPARE(store.use(first, 5000 + SessionStore::IdleLimitMs - 1), QStringLiteral("tobiel"));
    QCOMPARE(store.use(second, 1000 + SessionStore::IdleLimitMs), QString());
    QCOMPARE(store.size(), 1);
    const QList<SessionStore::Ended> ended = store.expire(5000 + 2 * SessionStore::IdleLimitMs);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().user, QStringLiteral("tobiel"));
    QCOMPARE(store.size(), 0);

    // Full: the least recently used one makes room.
    QList<QByteArray> tokens;
    for (int i = 0; i < SessionStore::MaxSessions; ++i)
        tokens << store.open(QStringLiteral("u%1").arg(i), i);
    QCOMPARE(store.use(tokens[0], 100), QStringLiteral("u0")); // now u1 is the oldest
    SessionStore::Ended pushedOut;
    const QByteArray newest = store.open(QStringLiteral("nuevo"), 200, &pushedOut);
    QCOMPARE(store.size(), SessionStore::MaxSessions);
    QCOMPARE(pushedOut.user, QStringLiteral("u1"));
    QCOMPARE(pushedOut.token, tokens[1]);
    QCOMPARE(store.use(tokens[1], 201), QString());
    QCOMPARE(store.use(newest, 201), QStringLiteral("nuevo"));
    QVERIFY(store.close(newest));
    QVERIFY(!store.close(newest));
}

void TestWebProtocol::tokensAreRandomAndOfTheCookiesShape()
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 200; ++i) {
        const QByteArray token = SessionStore::newToken();
        QCOMPARE(token.size(), web::TokenChars);
        QCOMPARE(web::sessionToken("lum_sesion=" + token), token);
        seen.insert(token);
    }
    QCOMPARE(seen.size(), 200);
}

void TestWebProtocol::hostNames_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("name"); // empty: none
    QTest::newRow("address and port") << QByteArray("192.168.1.5:8080") << "192.168.1.5";
    QTest::newRow("name, capitals, trailing dot") << QByteArray("Casa.Local.:80") << "casa.local";
    QTest::newRow("bracketed IPv6") << QByteArray("[::1]:8080") << "::1";
    QTest::newRow("bracketed IPv6, no port") << QByteArray("[fe80::1]") << "fe80::1";
    QTest::newRow("bare IPv6") << QByteArray("::1") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("a slash") << QByteArray("casa/evil") << "";
    QTest::newRow("junk after the bracket") << QByteArray("[::1]x") << "";
}

void TestWebProtocol::hostNames()
{
    QFETCH(QByteArray, header);
    QTEST(web::hostName(header), "name");
}

void TestWebProtocol::clientKeys_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::newRow("IPv4") << "192.168.1.20"
                          << "192.168.1.20";
    QTest::newRow("IPv6: its /64") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd"
                                   << "2001:db8:1:2::/64";
    QTest::newRow("another host of that /64") << "2001:db8:1:2::7"
                                              << "2001:db8:1:2::/64";
    QTest::newRow("loopback") << "::1"
                              << "::/64";
}

void TestWebProtocol::clientKeys()
{
    QFETCH(QString, address);
    QTEST(web::clientKey(QHostAddress(address)), "key");
}

void TestWebProtocol::networkKeys_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::newRow("IPv4: its /24") << "192.168.1.20"
                                   << "192.168.1.0/24";
    QTest::newRow("loopback, another address") << "127.0.0.5"
                                               << "127.0.0.0/24";
    QTest::newRow("IPv6: its /64") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd"
                                   << "2001:db8:1:2::/64";
}

void TestWebProtocol::networkKeys()
{
    QFETCH(QString, address);
    QTEST(web::networkKey(QHostAddress(address)), "key");
}

using Steps = QList<QPair<char, qint64>>; // a: admit, f: failure ends, s: success ends
Q_DECLARE_METATYPE(Steps)
using Gates = QList<SignInThrottle::Gate>;
Q_DECLARE_METATYPE(Gates)

void TestWebProtocol::signInLimit_data()
{
    using G = SignInThrottle::Gate;
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Gates>("gates");       // of each admit, in order
    QTest::addColumn<QList<bool>>("locks"); // of each finish, in order
    Steps fiveFailures;
    for (int i = 0; i < 5; ++i)
        fiveFailures << qMakePair('a', i * 100) << qMakePair('f', i * 100 + 50);
    QTest::newRow("four failures: still open") << fiveFailures.mid(0, 8) + Steps{{'a', 1000}}
                                               << Gates(5, G::Open) << QList<bool>(4, false);
    QTest::newRow("five failures lock")
        << fiveFailures + Steps{{'a', 1000}} << Gates(5, G::Open) + Gates{G::Locked}
        << QList<bool>{false, false, false, false, true};
    QTest::newRow("locked for a minute")
        << fiveFailures + Steps{{'a', 450 + SignInThrottle::LockMs - 1}}
        << Gates(5, G::Open) + Gates{G::Locked} << QList<bool>{false, false, false, false, true};
    QTest::newRow("open again after it, counting from zero")
        << fiveFailures + Steps{{'a', 450 + SignInThrottle::LockMs}, {'f', 100000}, {'a', 100001}}
        << Gates(7, G::Open) << QList<bool>{false, false, false, false, true, false};
    Steps successBetween = fiveFailures.mid(0, 8);
    successBetween << qMakePair('a', 900) << qMakePair('s', 950);
    successBetween += fiveFailures.mid(0, 8);
    successBetween << qMakePair('a', 2000);
    QTest::newRow("a success starts the count again")
        << successBetween << Gates(10, G::Open) << QList<bool>(9, false);
    QTest::newRow("one check at a time") << Steps{{'a', 0}, {'a', 10}, {'f', 50}, {'a', 60}}
                                         << Gates{G::Open, G::Busy, G::Open} << QList<bool>{false};
}

void TestWebProtocol::signInLimit()
{
    QFETCH(Steps, steps);
    SignInThrottle throttle;
    const QString address = QStringLiteral("192.168.1.20");
    Gates gates;
    QList<bool> locks;
    for (const auto &[step, now] : steps) {
        if (step == 'a')
            gates << throttle.admit(address, now);
        else
            locks << throttle.finish(address, step == 's', now);
    }
    QTEST(gates, "gates");
    QTEST(locks, "locks");
}

void TestWebProtocol::signInLimitIsPerAddress()
{
    SignInThrottle throttle;
    for (int i = 0; i < SignInThrottle::MaxFailures; ++i) {
        QCOMPARE(throttle.admit(QStringLiteral("10.0.0.1"), i), SignInThrottle::Gate::Open);
        throttle.finish(QStringLiteral("10.0.0.1"), false, i);
    }
    QCOMPARE(throttle.admit(QStringLiteral("10.0.0.1"), 10), SignInThrottle::Gate::Locked);
    QCOMPARE(throttle.admit(QStringLiteral("10.0.0.2"), 10), SignInThrottle::Gate::Open);
    QCOMPARE(throttle.checksInFlight(), 1);
}

// Failures with a name, from addresses that failed before: that name
// waits, any other does not, whether a user has the name or not.
void TestWebProtocol::everyNameBacksOffAlone()
{
    using G = SignInThrottle::Gate;
    SignInThrottle throttle;
    const QString tried = QStringLiteral("nadie");
    qint64 now = 0;
    // From as many addresses, each within its own limit.
    for (int i = 0; i <= SignInThrottle::AccountFreeFailures; ++i) {
        const QString address = QStringLiteral("10.0.0.%1").arg(i);
        QCOMPARE(throttle.admit(address, tried, ++now), G::Open);
        throttle.finish(address, tried, false, ++now);
    }
    const QString address = QStringLiteral("10.0.0.0");
    QCOMPARE(throttle.admit(address, tried, ++now), G::Waiting);
    QVERIFY(throttle.waitMs(address, tried, now) > 0);
    QVERIFY(throttle.waitMs(address, tried, now) <= SignInThrottle::FirstAccountDelayMs * 2);
    for (const char *other : {"otro", "tobiel"}) {
        QCOMPARE(throttle.admit(address, QString::fromLatin1(other), now), G::Open);
        throttle.finish(address, QString::fromLatin1(other), false, now);
    }
    QCOMPARE(throttle.waitMs(QStringLiteral("10.9.9.9"), tried, now), 0);
}

void TestWebProtocol::accountsAreBounded()
{
    SignInThrottle throttle(SignInThrottle::MaxAddresses, 3);
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("nombre%1").arg(i);
        const QString address = QStringLiteral("10.0.0.%1").arg(i);
        QCOMPARE(throttle.admit(address, name, i * 10), SignInThrottle::Gate::Open);
        throttle.finish(address, name, false, i * 10 + 1);
        QCOMPARE(throttle.accountsKept(), std::min(i + 1, 3));
    }
}

void TestWebProtocol::signedInAddressesAreRemembered()
{
    SignInThrottle throttle;
    const auto signIn = [&](const QString &address, bool succeeds, qint64 now) {
        QCOMPARE(throttle.admit(address, QStringLiteral("tobiel"), now),
                 SignInThrottle::Gate::Open);
        throttle.finish(address, QStringLiteral("tobiel"), succeeds, now);
    };
    signIn(QStringLiteral("10.0.0.1"), true, 0);
    signIn(QStringLiteral("10.0.0.2"), false, 1);
    QVERIFY(throttle.signedInFrom(QStringLiteral("10.0.0.1")));
    QVERIFY(!throttle.signedInFrom(QStringLiteral("10.0.0.2")));
    // The longest ago is forgotten to make room.
    for (int i = 0; i < SignInThrottle::MaxSignedIn; ++i)
        signIn(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), true, 10 + i);
    QVERIFY(!throttle.signedInFrom(QStringLiteral("10.0.0.1")));
    QVERIFY(throttle.signedInFrom(QStringLiteral("10.1.0.0")));
}

void TestWebProtocol::retryAfterSaysTheWait()
{
    SignInThrottle throttle;
    const QString address = QStringLiteral("10.0.0.1");
    for (int i = 0; i < SignInThrottle::MaxFailures; ++i) {
        throttle.admit(address, i);
        throttle.finish(address, false, i);
    }
    const qint64 wait = throttle.waitMs(address, 10);
    QCOMPARE(wait, SignInThrottle::LockMs - 6);
    QCOMPARE(web::retryAfter(wait), (QPair<QByteArray, QByteArray>("Retry-After", "60")));
    QCOMPARE(web::retryAfter(0).second, QByteArray("1"));
    QCOMPARE(web::retryAfter(1001).second, QByteArray("2"));
}

void TestWebProtocol::mediaTypes_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("json");
    QTest::newRow("bare") << QByteArray("application/json") << true;
    QTest::newRow("with charset") << QByteArray("application/json; charset=utf-8") << true;
    QTest::newRow("upper case, blanks") << QByteArray(" Application/JSON ;charset=UTF-8") << true;
    QTest::newRow("longer name") << QByteArray("application/jsonx") << false;
    QTest::newRow("another type") << QByteArray("application/json-patch+json") << false;
    QTest::newRow("text") << QByteArray("text/plain") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void TestWebProtocol::mediaTypes()
{
    QFETCH(QByteArray, contentType);
    QTEST(web::isMediaType(contentType, "application/json"), "json");
}

void TestWebProtocol::duplicateKeys_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("one key") << QByteArray(R"({"text":"c1"})") << false;
    QTest::newRow("twice") << QByteArray(R"({"text":"c1","text":"apagar"})") << true;
    QTest::newRow("twice, with blanks") << QByteArray("{ \"text\" : 1 ,\n\"text\"\t: 2 }") << true;
    QTest::newRow("twice, escaped") << QByteArray(R"({"text":"c1","te\u0078t":"apagar"})") << true;
    QTest::newRow("value equal to the key") << QByteArray(R"({"text":"text"})") << false;
    QTest::newRow("same key in two objects")
        << QByteArray(R"({"a":{"lit":true},"b":{"lit":false}})") << false;
    QTest::newRow("twice in an inner object") << QByteArray(R"({"a":{"lit":1,"lit":2}})") << true;
    QTest::newRow("strings in an array") << QByteArray(R"({"a":["x","x"],"b":"a"})") << false;
    QTest::newRow("quote escaped in a key") << QByteArray(R"({"a\"b":1,"a\"c":2})") << false;
}

void TestWebProtocol::duplicateKeys()
{
    QFETCH(QByteArray, json);
    QVERIFY(QJsonDocument::fromJson(json).isObject());
    QTEST(web::hasDuplicateKeys(json), "duplicate");
}

void TestWebProtocol::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings"); // the [web] group's lines
    QTest::addColumn<QString>("error");    // a part of it; empty for none
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("certificate"); // relative to the settings' folder
    QTest::newRow("off by default") << QStringList() << ""
                                    << "" << 0 << "";
    QTest::newRow("--web-port") << QStringList{"--web-port", "8080"} << ""
                                << "" << 8080 << "";
    QTest::newRow("--web-port 0, refused: no option keeps the page off")
        << QStringList{"--web-port", "0"} << ""
        << "(de 1 a 65535; sin puerto no hay página)" << 0 << "";
    QTest::newRow("[web] port=0, refused") << QStringList() << "port=0"
                                           << "[web] port" << 0 << "";
    QTest::newRow("[web] port") << QStringList() << "port=8443"
                                << "" << 8443 << "";
    QTest::newRow("the command line wins") << QStringList{"--web-port", "9000"} << "port=8443"
                                           << "" << 9000 << "";
    QTest::newRow("--web-port too large") << QStringList{"--web-port", "70000"} << ""
                                          << "--web-port" << 0 << "";
    QTest::newRow("--web-port words") << QStringList{"--web-port", "ocho"} << ""
                                      << "«ocho»" << 0 << "";
    QTest::newRow("[web] port negative") << QStringList() << "port=-1"
                                         << "[web] port" << 0 << "";
    QTest::newRow("TLS files") << QStringList() << "certificate=c.pem\nkey=k.pem"
                               << "" << 0 << "c.pem";
    QTest::newRow("certificate alone") << QStringList() << "certificate=c.pem"
                                       << "[web] key" << 0 << "";
    QTest::newRow("key alone") << QStringList() << "key=k.pem"
                               << "[web] certificate" << 0 << "";
}

void TestWebProtocol::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(QString, error);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("station.ini"));
    QFile ini(file);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[web]\n" + settings.toUtf8() + '\n');
    ini.close();

    QCommandLineParser parser;
    const CommandLineTable table = stationCommandLine();
    describeOptions(parser, table);
    QVERIFY(parser.parse(QStringList{"lumstation", "--settings", file} + arguments));
    StationOptions options;
    const QString said
        = readOptions(parser, table, options, [&options](const SettingsSource &source) {
              return readStationOptions(source, options);
          });
    if (error.isEmpty()) {
        QCOMPARE(said, QString());
    } else {
        QVERIFY2(said.contains(error), qPrintable(said));
        return;
    }
    QTEST(int(options.webPort), "port");
    QFETCH(QString, certificate);
    QCOMPARE(options.webCertificate,
             certificate.isEmpty() ? QString() : folder.filePath(certificate));
}

QTEST_GUILESS_MAIN(TestWebProtocol)
#include "tst_web_protocol.moc"
