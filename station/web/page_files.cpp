#include "station/web/page_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>

namespace web {

namespace {

// Text is sent compressed; the icon, a PNG, is compressed already.
struct StaticFile
{
    QString resource; // under :/web/, and its compressed copy under :/web/gz/ + ".gz"
    const char *contentType;
    bool compressed;
};

StaticFile staticFile(QStringView resource)
{
    if (resource.endsWith(u".css"))
        return {resource.toString(), "text/css; charset=utf-8", true};
    if (resource.endsWith(u".png"))
        return {resource.toString(), "image/png", false};
    return {resource.toString(), "text/javascript; charset=utf-8", true};
}

// The bytes of a file and its tag, read once: they are compiled in and
// never change while the program runs.
struct Loaded
{
    QByteArray plain;
    QByteArray gzip;
    QByteArray tag; // of the plain bytes; the gzip copy's ends in "-gz"
};

const Loaded &loaded(const StaticFile &file)
{
    static QHash<QString, Loaded> cache;
    const QString &key = file.resource;
    auto found = cache.find(key);
    if (found != cache.end())
        return *found;
    const auto read = [](const QString &name) {
        QFile resource(name);
        return resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    };
    Loaded bytes;
    bytes.plain = read(QStringLiteral(":/web/") + key);
    if (file.compressed)
        bytes.gzip = read(QStringLiteral(":/web/gz/") + key + QStringLiteral(".gz"));
    bytes.tag = QCryptographicHash::hash(bytes.plain, QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                    .left(22);
    return *cache.insert(key, bytes);
}

QByteArray quoted(const QByteArray &tag)
{
    return '"' + tag + '"';
}

// Whether If-None-Match names the tag (either copy's) or "*".
bool matches(QByteArrayView ifNoneMatch, const QByteArray &tag)
{
    bool found = false;
    const QList<QByteArray> parts = ifNoneMatch.toByteArray().split(',');
    for (QByteArray part : parts) {
        part = part.trimmed();
        if (part.startsWith("W/"))
            part = part.mid(2);
        found = found || part == "*" || part == quoted(tag) || part == quoted(tag + "-gz");
    }
    return found;
}

} // namespace

bool acceptsGzip(QByteArrayView acceptEncoding)
{
    const QList<QByteArray> parts = acceptEncoding.toByteArray().split(',');
    for (const QByteArray &part : parts) {
        const QList<QByteArray> pieces = part.split(';');
        if (pieces.first().trimmed().toLower() != "gzip")
            continue;
        bool refused = false;
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            const QByteArray parameter = pieces[i].trimmed().toLower();
            if (parameter.startsWith("q=")) {
                bool ok = false;
                refused = parameter.mid(2).toDouble(&ok) <= 0 || !ok;
            }
        }
        return !refused;
    }
    return false;
}

std::optional<Answer> pageFile(QStringView resource, QByteArrayView acceptEncoding,
                               QByteArrayView ifNoneMatch)
{
    const StaticFile file = staticFile(resource);
    const Loaded &bytes = loaded(file);
    if (bytes.plain.isEmpty())
        return std::nullopt;
    const bool gzip = !bytes.gzip.isEmpty() && acceptsGzip(acceptEncoding);
    const QByteArray tag = quoted(gzip ? bytes.tag + "-gz" : bytes.tag);
    // Kept, but asked again on each visit: a new build's files are taken at
    // once, and an unchanged file costs a 304.
    Headers headers{{"ETag", tag}, {"Cache-Control", "no-cache"}};
    if (!bytes.gzip.isEmpty())
        headers.append(qMakePair(QByteArray("Vary"), QByteArray("Accept-Encoding")));
    if (!ifNoneMatch.isEmpty() && matches(ifNoneMatch, bytes.tag))
        return Answer{304, {}, {}, headers};
    if (gzip)
        headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    return Answer{200, file.contentType, gzip ? bytes.gzip : bytes.plain, headers};
}

} // namespace web
