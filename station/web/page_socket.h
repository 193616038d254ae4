// The page's live socket: each open page's WebSocket, signed in as its
// session's user. It carries the light commands the page sends to the
// station's core, and the house (with the serial line) back to every page
// as soon as it changes; a command that did not go is told to its page.
// Silent pages are pinged, and let go when they stay silent.
#pragma once

#include "station/web/web_protocol.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class QWebSocket;
class StationCore;
class WebSignIn;

class PageSocket : public QObject
{
    Q_OBJECT

public:
    // signIn: whether a page's session still lasts, at each command.
    PageSocket(StationCore &core, WebSignIn &signIn, QObject *parent);
    ~PageSocket() override;

    // A WebSocket already checked (path, session, Host, Origin), for user.
    void take(std::unique_ptr<QWebSocket> webSocket, const QByteArray &token, const QString &user);
    // Closes the pages of a session that ended; nothing for an empty token.
    void endSessionLinks(const QByteArray &token);

    // The serial line to the house as the pages show it.
    static web::SerialLine serialLine(const StationCore &core);

private:
    class PageLink;

    void onPageMessage(PageLink *link, QByteArrayView message);
    void dropLink(PageLink *link);
    // The house as the serial line last set it, and the line itself, as
    // the page reads them.
    QString houseMessage() const;
    // Sent to every page at once: the house changed, or the line.
    void pushState();
    // Tells the page that its command did not go, and why.
    void tellRefused(PageLink *link, const QString &command, web::Refusal reason);
    void pingPages();
    qint64 now() const { return m_clock.elapsed(); }

    StationCore &m_core;
    WebSignIn &m_signIn;
    QElapsedTimer m_clock;
    QTimer m_pushTimer;
    QTimer m_pingTimer;
    QList<PageLink *> m_links;
};
