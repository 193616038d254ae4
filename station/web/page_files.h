// The page's static files (style sheet, scripts, Chart.js, the station's
// icon), compiled in. Text files are gzip-compressed when the program is
// built and sent so to every browser that accepts it; each answer carries
// an ETag, so that a page opened again revalidates its files with a 304
// instead of loading them anew. They hold no data of the house: they are
// served with or without a session, and stored by the browser, while the
// data answers stay no-store.
#pragma once

#include "station/web/web_protocol.h"

#include <QByteArrayView>
#include <QStringView>

#include <optional>

namespace web {

// The answer to a GET of one of the page's static files (its name under
// :/web/, as the route table gives it), or nothing when none is compiled in.
std::optional<Answer> pageFile(QStringView resource, QByteArrayView acceptEncoding,
                               QByteArrayView ifNoneMatch);

// Whether an Accept-Encoding header takes gzip ("gzip, deflate, br"; not
// "gzip;q=0").
bool acceptsGzip(QByteArrayView acceptEncoding);

} // namespace web
