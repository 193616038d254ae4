#include "station/web/page_socket.h"

#include "station/api/station_status.h"
#include "station/core/station_core.h"
#include "station/web/web_server.h"
#include "station/web/web_sign_in.h"

#include <QWebSocket>

namespace {

// Messages that reach the station's bounds; WebSocket frames past them
// close the connection, smaller ones past MaxMessageBytes are dropped.
constexpr qint64 WebSocketHardLimit = 64 * 1024;
constexpr int SessionEnded = 4001; // the page goes back to the sign-in form
// Open pages are pinged; one that has not answered for SilentLimitMs (a
// phone gone to sleep, a host that vanished) frees its place.
constexpr int PingMs = 30 * 1000;
constexpr qint64 SilentLimitMs = 75 * 1000;

QString peerOf(const QWebSocket *socket)
{
    return plainAddress(socket->peerAddress()).toString();
}

} // namespace

// One page's WebSocket, signed in as its session's user.
class PageSocket::PageLink : public QObject
{
public:
    PageLink(std::unique_ptr<QWebSocket> webSocket, const QByteArray &token, const QString &user,
             QObject *parent)
        : QObject(parent)
        , socket(webSocket.release())
        , token(token)
        , user(user)
        , address(peerOf(socket))
    {
        socket->setParent(this);
    }

    // Says it in the log the first time only.
    bool firstDrop(web::PageMessage::Kind kind) { return !std::exchange(dropped[int(kind)], true); }

    QWebSocket *socket;
    QByteArray token;
    QString user;
    QString address;
    qint64 lastHeard = 0;

private:
    std::array<bool, 5> dropped{};
};

PageSocket::PageSocket(StationCore &core, WebSignIn &signIn, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_signIn(signIn)
{
    m_clock.start();
    // Changes that come together (an "apagar") go out as one message.
    m_pushTimer.setSingleShot(true);
    m_pushTimer.setInterval(0);
    connect(&m_pushTimer, &QTimer::timeout, this, &PageSocket::pushState);
    connect(&m_core.house(), &RoomsState::roomChanged, &m_pushTimer, qOverload<>(&QTimer::start));
    // A lost or found line is told at once: a page must not offer a house
    // that cannot hear it.
    connect(&m_core, &StationCore::serialChanged, this, &PageSocket::pushState);

    m_pingTimer.setInterval(PingMs);
    connect(&m_pingTimer, &QTimer::timeout, this, &PageSocket::pingPages);
}

PageSocket::~PageSocket()
{
    qDeleteAll(std::exchange(m_links, {}));
}

void PageSocket::take(std::unique_ptr<QWebSocket> webSocket, const QByteArray &token,
                      const QString &user)
{
    webSocket->setMaxAllowedIncomingFrameSize(WebSocketHardLimit);
    webSocket->setMaxAllowedIncomingMessageSize(WebSocketHardLimit);
    auto *link = new PageLink(std::move(webSocket), token, user, this);
    link->lastHeard = now();
    m_links.append(link);
    if (!m_pingTimer.isActive())
        m_pingTimer.start();
    connect(link->socket, &QWebSocket::pong, link, [this, link] { link->lastHeard = now(); });
    connect(link->socket, &QWebSocket::textMessageReceived, link,
            [this, link](const QString &message) {
                link->lastHeard = now();
                onPageMessage(link, message.toUtf8());
            });
    connect(
        link->socket, &QWebSocket::binaryMessageReceived, link, [this, link](const QByteArray &) {
            if (link->firstDrop(web::PageMessage::Kind::UnknownType))
                m_core.log(
                    tr("[web] %1 (%2): mensaje binario descartado").arg(link->user, link->address));
        });
    connect(link->socket, &QWebSocket::disconnected, link, [this, link] { dropLink(link); });
    link->socket->sendTextMessage(houseMessage());
}

void PageSocket::onPageMessage(PageLink *link, QByteArrayView message)
{
    using Kind = web::PageMessage::Kind;
    const web::PageMessage read = web::readPageMessage(message);
    if (read.kind == Kind::Command) {
        if (m_signIn.userOf(link->token).isEmpty()) {
            endSessionLinks(link->token);
            return;
        }
        if (!m_core.serialOpen()) {
            m_core.log(tr("[web] %1 (%2): «%3» no se envió: el puerto serie %4 no está abierto")
                           .arg(link->user, link->address, read.text, m_core.serialDevice()));
            tellRefused(link, read.text, web::Refusal::SerialClosed);
            return;
        }
        // The core says what became of the command in its counters (and
        // its log): refused by the line's full queue, or a write that failed.
        const StationCounters &counters = m_core.counters();
        const qint64 refusedBefore = counters.refused;
        const qint64 failedBefore = counters.serialWriteFailures;
        m_core.obey({WayIn::Web, link->user}, ParseLightCommand(read.text));
        if (counters.refused != refusedBefore)
            tellRefused(link, read.text, web::Refusal::QueueFull);
        else if (counters.serialWriteFailures != failedBefore)
            tellRefused(link, read.text, web::Refusal::SerialClosed);
        return;
    }
    if (!link->firstDrop(read.kind))
        return;
    const QString what = read.kind == Kind::TooLong ? tr("mensaje de más de 1 KiB")
        : read.kind == Kind::UnknownType            ? tr("mensaje de tipo desconocido")
                                                    : tr("mensaje no válido");
    m_core.log(tr("[web] %1 (%2): %3 descartado").arg(link->user, link->address, what));
}

void PageSocket::dropLink(PageLink *link)
{
    m_links.removeOne(link);
    link->deleteLater();
    if (m_links.isEmpty())
        m_pingTimer.stop();
}

void PageSocket::pingPages()
{
    const QList<PageLink *> links = m_links; // an abort drops one at once
    for (PageLink *link : links) {
        if (now() - link->lastHeard > SilentLimitMs)
            link->socket->abort();
        else
            link->socket->ping();
    }
}

QString PageSocket::houseMessage() const
{
    std::array<bool, RoomCount> lit{};
    for (RoomId room : m_core.house().litRooms())
        lit[static_cast<int>(room)] = true;
    return QString::fromUtf8(web::stateMessage(lit, serialLine(m_core)));
}

web::SerialLine PageSocket::serialLine(const StationCore &core)
{
    const bool open = core.serialOpen();
    return {open, core.serialDevice(),
            open ? tr("El puerto serie %1 funciona: las órdenes llegan a la casa")
                       .arg(core.serialDevice())
                 : serialClosedMessage(core)};
}

void PageSocket::tellRefused(PageLink *link, const QString &command, web::Refusal reason)
{
    const QString text = reason == web::Refusal::SerialClosed
        ? tr("No se envió «%1»: el puerto serie %2 no está abierto")
              .arg(command, m_core.serialDevice())
        : tr("No se envió «%1»: ya esperan %2 órdenes para el puerto serie; toque más despacio")
              .arg(command)
              .arg(PacedLine::Capacity);
    link->socket->sendTextMessage(QString::fromUtf8(web::refusedMessage(command, reason, text)));
}

void PageSocket::pushState()
{
    m_pushTimer.stop(); // what it would send goes now
    const QString message = houseMessage();
    const QList<PageLink *> links = m_links; // a failed send may drop one meanwhile
    for (PageLink *link : links)
        link->socket->sendTextMessage(message);
}

void PageSocket::endSessionLinks(const QByteArray &token)
{
    if (token.isEmpty())
        return;
    const QList<PageLink *> links = m_links; // a close may drop one meanwhile
    for (PageLink *link : links)
        if (link->token == token)
            link->socket->close(QWebSocketProtocol::CloseCode(SessionEnded),
                                tr("Sesión terminada"));
}
