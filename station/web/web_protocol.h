// What the web remote reads from outside and the answers it builds, as
// pure functions: no socket, clock or file, so that each can be tried on
// any bytes at all. Everything a browser sends passes through here before
// the station acts on it.
#pragma once

#include "shared/core/rooms.h"
#include "station/web/web_routes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <array>
#include <initializer_list>
#include <optional>

namespace web {

// Larger messages from a page are dropped.
inline constexpr qsizetype MaxMessageBytes = 1024;
// A sign-in form is a name and a password: a larger body is refused.
inline constexpr qsizetype MaxFormBytes = 4096;
inline constexpr qsizetype MaxUserChars = 64;
inline constexpr qsizetype MaxPasswordChars = 1024;
// Session tokens: 32 random bytes, base64url without padding.
inline constexpr qsizetype TokenBytes = 32;
inline constexpr qsizetype TokenChars = 43;
inline constexpr char SessionCookie[] = "lum_sesion";

// A message from the page, read: a light command or why it was dropped.
struct PageMessage
{
    enum class Kind { Command, TooLong, NotJson, UnknownType, BadCommand };
    Kind kind = Kind::NotJson;
    QString text; // the light command, for Command
};
// Only {"type":"command","text":"<one of the 21 light commands>"} is a
// command; anything else is dropped and says why.
PageMessage readPageMessage(QByteArrayView utf8);

// The session token in a Cookie header, or an empty array when there is
// none of the right shape.
QByteArray sessionToken(QByteArrayView cookieHeader);

// The fields of an application/x-www-form-urlencoded body, by name: only
// the names given, each at most once; nothing for a body past MaxFormBytes
// or with any other field.
std::optional<QHash<QByteArray, QString>> readForm(QByteArrayView body,
                                                   std::initializer_list<QByteArrayView> names);

struct SignInForm
{
    QString user;
    QString password;
};
// An application/x-www-form-urlencoded body with exactly "usuario" and
// "contrasena", each once; nothing for anything else.
std::optional<SignInForm> readSignInForm(QByteArrayView body);

// Whether an Origin header names the page's own origin: the scheme the
// station serves and the Host the browser asked for.
bool isOwnOrigin(QByteArrayView origin, QByteArrayView host, bool secure);
// Whether a form comes from the station's own page. Chromium names no
// origin ("null") on a form sent under Referrer-Policy: no-referrer, but
// says where it comes from in Sec-Fetch-Site: "null" passes only with
// "same-origin" (a sandboxed page of another site says "null" too). A
// request with neither header (not from a browser) passes, as the password
// still has to match.
bool isFormFromOwnPage(QByteArrayView origin, QByteArrayView fetchSite, QByteArrayView host,
                       bool secure);
// The name or address in a Host header, without its port and brackets, in
// lower case and without a trailing dot ("Casa.local.:8080" is
// "casa.local"); empty for a header that is none.
QString hostName(QByteArrayView hostHeader);
// What a client is counted under (connections, sign-in failures): its
// address, or for IPv6 the /64 it is in (one host may hold a whole /64).
QString clientKey(const QHostAddress &address);
// The network a client is in, for a bound on its connections: an IPv4
// address's /24, an IPv6 address's /64.
QString networkKey(const QHostAddress &address);
// Whether a header's comma-separated list holds a token, in any case
// ("Connection: keep-alive, Upgrade").
bool hasToken(QByteArrayView headerValue, QByteArrayView token);
// Whether a Content-Type header names that media type, in any case, with
// parameters or none ("application/json; charset=utf-8" is
// application/json; "application/jsonx" is not).
bool isMediaType(QByteArrayView contentType, QByteArrayView mediaType);
// Whether a JSON text (one QJsonDocument reads) has an object that names a
// key twice, however it is written ("text" and "te\u0078t"): QJsonDocument
// would keep the last one only.
bool hasDuplicateKeys(QByteArrayView json);
// The Retry-After header of a 429 or 503: whole seconds, at least one.
QPair<QByteArray, QByteArray> retryAfter(qint64 waitMs);

// The serial line to the house as the pages show it: whether it is open,
// its device, and what the user is told about it.
struct SerialLine
{
    bool open = true;
    QString device;
    QString text;
};
// {"open":false,"device":"/dev/ttyUSB0","text":"El puerto serie …"}: what
// GET /linea answers, and the "line" of the state message.
QByteArray serialLineJson(const SerialLine &line);

// The ten rooms' lights and the serial line as the page's state message:
// {"type":"state","lit":["c1","s"],"line":{…}}, room codes in RoomTable
// order, the line as serialLineJson() gives it.
QByteArray stateMessage(const std::array<bool, RoomCount> &lit, const SerialLine &line);

// Why a command from the page did not go.
enum class Refusal {
    SerialClosed, // "serial": the serial line to the house is not open
    QueueFull     // "queue": too many commands already wait for the line
};
// {"type":"refused","command":"ag","reason":"serial","text":"No se envió …"}:
// said to the page that sent the command, and to no other.
QByteArray refusedMessage(QStringView command, Refusal reason, QStringView text);

QString htmlEscaped(QStringView text);

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Answer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    Headers headers;    // besides the ones every answer carries
    bool close = false; // Connection: close, and the station closes it
};
// The bytes of an HTTP/1.1 answer, with the headers that keep the page to
// itself (Content-Security-Policy and company) and no caching unless the
// answer's headers name a Cache-Control of their own.
QByteArray httpAnswer(const Answer &answer);
// The head of an answer whose body follows in pieces as it is made (its
// body is not used): chunked, or, when it closes the connection, running to
// the close (what an HTTP/1.0 client reads).
QByteArray httpStreamHead(const Answer &answer);
// A piece of a chunked body (nothing for an empty one: that would end it),
// and the end of the body.
QByteArray httpChunk(QByteArrayView piece);
inline constexpr char HttpLastChunk[] = "0\r\n\r\n";
QByteArray reasonPhrase(int status);

// The Set-Cookie value that opens a session, or that ends it when the token
// is empty.
QByteArray sessionCookie(const QByteArray &token, bool secure);

inline constexpr char ContentSecurityPolicy[]
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
      "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

} // namespace web
