#include "station/web/web_protocol.h"

#include <algorithm>
#include <cctype>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <optional>

namespace web {

namespace {

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Calls visit(part) for each part of text between separators.
template <typename Visit> void forEachPart(QByteArrayView text, char separator, Visit visit)
{
    while (true) {
        const qsizetype at = text.indexOf(separator);
        visit(at < 0 ? text : text.first(at));
        if (at < 0)
            return;
        text = text.sliced(at + 1);
    }
}

// A JSON string, quotes and escapes included.
QByteArray jsonString(QStringView text)
{
    const QByteArray array
        = QJsonDocument(QJsonArray{text.toString()}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QString formValue(QByteArrayView encoded)
{
    QByteArray bytes = encoded.toByteArray();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

PageMessage readPageMessage(QByteArrayView utf8)
{
    using Kind = PageMessage::Kind;
    if (utf8.size() > MaxMessageBytes)
        return {Kind::TooLong, {}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {Kind::NotJson, {}};
    const QJsonObject message = document.object();
    const QJsonValue type = message.value(QLatin1String("type"));
    if (!type.isString())
        return {Kind::NotJson, {}};
    if (type.toString() != QLatin1String("command"))
        return {Kind::UnknownType, {}};
    const QJsonValue text = message.value(QLatin1String("text"));
    if (message.size() != 2 || !text.isString()
        || ParseLightCommand(text.toString()).kind == CommandKind::Unrecognized)
        return {Kind::BadCommand, {}};
    return {Kind::Command, text.toString()};
}

QByteArray sessionToken(QByteArrayView cookieHeader)
{
    QByteArray token;
    forEachPart(cookieHeader, ';', [&](QByteArrayView pair) {
        pair = trimmed(pair);
        const qsizetype equals = pair.indexOf('=');
        if (!token.isEmpty() || equals < 0 || trimmed(pair.first(equals)) != SessionCookie)
            return;
        const QByteArrayView value = trimmed(pair.sliced(equals + 1));
        if (value.size() == TokenChars && std::all_of(value.begin(), value.end(), isTokenCharacter))
            token = value.toByteArray();
    });
    return token;
}

std::optional<QHash<QByteArray, QString>> readForm(QByteArrayView body,
                                                   std::initializer_list<QByteArrayView> names)
{
    if (body.size() > MaxFormBytes)
        return {};
    QHash<QByteArray, QString> fields;
    bool malformed = body.isEmpty();
    forEachPart(body, '&', [&](QByteArrayView pair) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArrayView name = equals < 0 ? QByteArrayView() : pair.first(equals);
        if (equals < 0 || std::find(names.begin(), names.end(), name) == names.end()
            || fields.contains(name.toByteArray())) {
            malformed = true;
            return;
        }
        fields.insert(name.toByteArray(), formValue(pair.sliced(equals + 1)));
    });
    if (malformed)
        return {};
    return fields;
}

std::optional<SignInForm> readSignInForm(QByteArrayView body)
{
    const auto form = readForm(body, {"usuario", "contrasena"});
    if (!form || form->size() != 2)
        return {};
    const QString user = form->value("usuario");
    const QString password = form->value("contrasena");
    if (user.isEmpty() || user.size() > MaxUserChars || password.size() > MaxPasswordChars)
        return {};
    return SignInForm{user, password};
}

bool isOwnOrigin(QByteArrayView origin, QByteArrayView host, bool secure)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '\\' || c == 0x7f)
            return false;
    const QByteArrayView scheme = secure ? QByteArrayView("https://") : QByteArrayView("http://");
    return origin.size() == scheme.size() + host.size()
        && origin.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0
        && origin.sliced(scheme.size()).compare(host, Qt::CaseInsensitive) == 0;
}

bool isFormFromOwnPage(QByteArrayView origin, QByteArrayView fetchSite, QByteArrayView host,
                       bool secure)
{
    if (!fetchSite.isEmpty() && fetchSite != "same-origin")
        return false;
    // An opaque origin is anyone's (a sandboxed frame, a data: page): only
    // the browser's own word that it is the same origin lets it through.
    if (origin == "null")
        return fetchSite == "same-origin";
    return origin.isEmpty() || isOwnOrigin(origin, host, secure);
}

bool hasToken(QByteArrayView headerValue, QByteArrayView token)
{
    bool found = false;
    forEachPart(headerValue, ',', [&](QByteArrayView part) {
        found = found || trimmed(part).compare(token, Qt::CaseInsensitive) == 0;
    });
    return found;
}

QByteArray serialLineJson(const SerialLine &line)
{
    return R"({"open":)" + QByteArray(line.open ? "true" : "false") + R"(,"device":)"
        + jsonString(line.device) + R"(,"text":)" + jsonString(line.text) + '}';
}

bool isMediaType(QByteArrayView contentType, QByteArrayView mediaType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return trimmed(semicolon < 0 ? contentType : contentType.first(semicolon))
               .compare(mediaType, Qt::CaseInsensitive)
        == 0;
}

bool hasDuplicateKeys(QByteArrayView json)
{
    // Each open object's keys, or nothing for an array.
    QList<std::optional<QSet<QString>>> open;
    for (qsizetype at = 0; at < json.size(); ++at) {
        const char c = json[at];
        if (c == '{') {
            open.append(QSet<QString>());
        } else if (c == '[') {
            open.append(std::nullopt);
        } else if ((c == '}' || c == ']') && !open.isEmpty()) {
            open.removeLast();
        } else if (c == '"') {
            qsizetype end = at + 1;
            while (end < json.size() && json[end] != '"')
                end += json[end] == '\\' ? 2 : 1;
            if (end >= json.size())
                return false;
            const QByteArrayView string = json.sliced(at, end - at + 1);
            at = end;
            qsizetype next = end + 1;
            while (next < json.size() && std::isspace(static_cast<unsigned char>(json[next])))
                ++next;
            if (open.isEmpty() || !open.last() || next >= json.size() || json[next] != ':')
                continue;
            // The key as JSON means it, its escapes read.
            const QString key = QJsonDocument::fromJson('[' + string.toByteArray() + ']')
                                    .array()
                                    .at(0)
                                    .toString();
            if (open.last()->contains(key))
                return true;
            open.last()->insert(key);
        }
    }
    return false;
}

QPair<QByteArray, QByteArray> retryAfter(qint64 waitMs)
{
    return {"Retry-After", QByteArray::number(std::max<qint64>(1, (waitMs + 999) / 1000))};
}

QByteArray stateMessage(const std::array<bool, RoomCount> &lit, const SerialLine &line)
{
    QByteArray message = R"({"type":"state","lit":[)";
    bool first = true;
    for (const RoomEntry &row : RoomTable) {
        if (!lit[static_cast<int>(row.id)])
            continue;
        if (!first)
            message += ',';
        first = false;
        message += '"' + row.roomCode.toUtf8() + '"';
    }
    return message + R"(],"line":)" + serialLineJson(line) + '}';
}

QByteArray refusedMessage(QStringView command, Refusal reason, QStringView text)
{
    return R"({"type":"refused","command":)" + jsonString(command) + R"(,"reason":)"
        + (reason == Refusal::SerialClosed ? R"("serial")" : R"("queue")") + R"(,"text":)"
        + jsonString(text) + '}';
}

QString htmlEscaped(QStringView text)
{
    return text.toString().toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

namespace {

// The status line and headers; the length, when the body has one.
QByteArray httpHead(const Answer &answer, std::optional<qsizetype> length)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
        + reasonPhrase(answer.status) + "\r\n";
    const auto header = [&bytes](QByteArrayView name, QByteArrayView value) {
        bytes += name.toByteArray() + ": " + value.toByteArray() + "\r\n";
    };
    if (!answer.contentType.isEmpty())
        header("Content-Type", answer.contentType);
    if (answer.status == 304) {
        // No body, and no length: it would be the stored copy's.
    } else if (length)
        header("Content-Length", QByteArray::number(*length));
    else if (!answer.close)
        header("Transfer-Encoding", "chunked");
    header("Content-Security-Policy", ContentSecurityPolicy);
    header("X-Content-Type-Options", "nosniff");
    header("X-Frame-Options", "DENY");
    header("Referrer-Policy", "no-referrer");
    // Data stays out of every cache; an answer may say otherwise (the
    // page's static files).
    const bool ownCaching
        = std::any_of(answer.headers.begin(), answer.headers.end(), [](const auto &pair) {
              return pair.first.compare("Cache-Control", Qt::CaseInsensitive) == 0;
          });
    if (!ownCaching)
        header("Cache-Control", "no-store");
    for (const auto &[name, value] : answer.headers)
        header(name, value);
    if (answer.close)
        header("Connection", "close");
    return bytes + "\r\n";
}

} // namespace

QByteArray httpAnswer(const Answer &answer)
{
    return httpHead(answer, answer.body.size()) + answer.body;
}

QByteArray httpStreamHead(const Answer &answer)
{
    return httpHead(answer, std::nullopt);
}

QByteArray httpChunk(QByteArrayView piece)
{
    if (piece.isEmpty())
        return {};
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece.toByteArray() + "\r\n";
}

QByteArray sessionCookie(const QByteArray &token, bool secure)
{
    QByteArray cookie
        = QByteArray(SessionCookie) + '=' + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (token.isEmpty())
        cookie += "; Max-Age=0";
    if (secure)
        cookie += "; Secure";
    return cookie;
}

} // namespace web

QString web::hostName(QByteArrayView hostHeader)
{
    QByteArray host = hostHeader.trimmed().toByteArray().toLower();
    if (host.startsWith('[')) {
        const qsizetype end = host.indexOf(']');
        if (end < 0 || (end + 1 < host.size() && host.at(end + 1) != ':'))
            return {};
        host = host.mid(1, end - 1);
    } else if (const qsizetype colon = host.indexOf(':'); colon >= 0) {
        if (host.indexOf(':', colon + 1) >= 0)
            return {}; // an IPv6 address must be bracketed
        host.truncate(colon);
    }
    if (host.endsWith('.'))
        host.chop(1);
    for (const char c : std::as_const(host))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':'
              || c == '_' || c == '%'))
            return {};
    return QString::fromLatin1(host);
}

QString web::clientKey(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

QString web::networkKey(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return clientKey(address);
    return QHostAddress(address.toIPv4Address() & 0xffffff00u).toString() + QStringLiteral("/24");
}
