// What a browser sends the web remote, before the station acts on it: the
// first line of the input is also read as a Host header and the rest as an
// Origin and a header list. A message from the page is a command
// only when it is exactly one of the table's codes; a session token is one
// of the right shape taken from the header; a sign-in form gives back what
// it was sent; nothing escaped for HTML keeps a character that opens markup.
#include "station/web/web_protocol.h"
#include "tests/fuzz/fuzz_check.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

void checkPageMessage(QByteArrayView bytes)
{
    const web::PageMessage message = web::readPageMessage(bytes);
    LUM_FUZZ_CHECK((message.kind == web::PageMessage::Kind::TooLong)
                   == (bytes.size() > web::MaxMessageBytes));
    if (message.kind != web::PageMessage::Kind::Command) {
        LUM_FUZZ_CHECK(message.text.isEmpty());
        return;
    }
    const LightCommand command = ParseLightCommand(message.text);
    LUM_FUZZ_CHECK(command.kind != CommandKind::Unrecognized);
    LUM_FUZZ_CHECK(lightCommandText(command) == message.text);
    // The page's own form of the same command reads the same.
    const QJsonObject own{{QStringLiteral("type"), QStringLiteral("command")},
                          {QStringLiteral("text"), message.text}};
    const web::PageMessage again
        = web::readPageMessage(QJsonDocument(own).toJson(QJsonDocument::Compact));
    LUM_FUZZ_CHECK(again.kind == web::PageMessage::Kind::Command && again.text == message.text);
}

void checkSessionToken(QByteArrayView header)
{
    const QByteArray token = web::sessionToken(header);
    if (token.isEmpty())
        return;
    LUM_FUZZ_CHECK(token.size() == web::TokenChars);
    for (char c : token)
        LUM_FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                       || c == '-' || c == '_');
    LUM_FUZZ_CHECK(header.indexOf(QByteArrayView(token)) >= 0);
    LUM_FUZZ_CHECK(web::sessionToken(QByteArray(web::SessionCookie) + '=' + token) == token);
}

void checkSignInForm(QByteArrayView body)
{
    const std::optional<web::SignInForm> form = web::readSignInForm(body);
    if (!form)
        return;
    LUM_FUZZ_CHECK(body.size() <= web::MaxFormBytes);
    LUM_FUZZ_CHECK(!form->user.isEmpty() && form->user.size() <= web::MaxUserChars);
    LUM_FUZZ_CHECK(form->password.size() <= web::MaxPasswordChars);
    // Sent again as a browser encodes it, the same name and password.
    const QByteArray encoded = "usuario=" + form->user.toUtf8().toPercentEncoding()
        + "&contrasena=" + form->password.toUtf8().toPercentEncoding();
    if (encoded.size() > web::MaxFormBytes)
        return;
    const std::optional<web::SignInForm> again = web::readSignInForm(encoded);
    LUM_FUZZ_CHECK(again && again->user == form->user && again->password == form->password);
}

void checkHeaders(QByteArrayView host, QByteArrayView rest)
{
    for (const bool secure : {false, true}) {
        if (!web::isOwnOrigin(rest, host, secure))
            continue;
        const QByteArray expected = (secure ? "https://" : "http://") + host.toByteArray();
        LUM_FUZZ_CHECK(rest.toByteArray().toLower() == expected.toLower());
        for (char c : host)
            LUM_FUZZ_CHECK(static_cast<unsigned char>(c) > ' ' && c != '/' && c != '@');
        LUM_FUZZ_CHECK(web::isFormFromOwnPage(rest, "same-origin", host, secure));
    }
    (void)web::hasToken(rest, host); // any list and token: an answer, nothing else
}

void checkRoute(QByteArrayView bytes)
{
    const QString path = QString::fromUtf8(bytes);
    // Only the API answers every method itself.
    const auto api = [](web::Route route) {
        return route == web::Route::Api || route == web::Route::Health
            || route == web::Route::Metrics;
    };
    const web::Route other = web::routeFor(web::Method::Other, path);
    LUM_FUZZ_CHECK(other == web::Route::NotFound || other == web::Route::MethodNotAllowed
                   || api(other));
    const web::Route get = web::routeFor(web::Method::Get, path);
    const web::Route post = web::routeFor(web::Method::Post, path);
    // A path of the page is served by one method or none.
    if (!api(get))
        LUM_FUZZ_CHECK(get == web::Route::MethodNotAllowed || post == web::Route::MethodNotAllowed
                       || get == web::Route::NotFound || post == web::Route::NotFound);
    LUM_FUZZ_CHECK(api(get) == api(post) && api(get) == api(other));
}

void checkEscaped(QByteArrayView bytes)
{
    const QString escaped = web::htmlEscaped(QString::fromUtf8(bytes));
    for (QChar c : escaped)
        LUM_FUZZ_CHECK(c != u'<' && c != u'>' && c != u'"' && c != u'\'');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkPageMessage(bytes);
    checkSessionToken(bytes);
    checkSignInForm(bytes);
    checkRoute(bytes);
    checkEscaped(bytes);
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd >= 0)
        checkHeaders(bytes.first(lineEnd), bytes.sliced(lineEnd + 1));
    return 0;
}
