// The web remote: a page that shows the house as the serial line last set
// it and sends light commands through the station's core, to signed-in
// users of the station, over HTTP (or HTTPS) and a WebSocket.
//
// Password checks run on a worker thread, one at a time and at most one
// per address, so the event loop that relays the client's commands never
// waits for one. Every failed sign-in costs one check and gets the same
// answer, whether the user is unknown, has the factory password or another
// one; only the right factory password is told why it cannot sign in.
//
// A session ends, and its WebSockets close, as soon as its user's stored
// password changes: the settings file is watched, and read again at each
// request that carries a session.
//
// Only requests for one of the station's own names or addresses, localhost
// or a [web] hosts entry are answered (421 otherwise): a page of another
// site that a rebound DNS name points at the station gets nothing.
#pragma once

#include "shared/core/listen_retry.h"
#include "station/core/addresses_told_once.h"
#include "station/core/users.h"
#include "station/web/sessions.h"
#include "station/web/sign_in_throttle.h"
#include "station/web/web_protocol.h"
#include "station/web/web_settings.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

class QHostAddress;
class QHttpServerRequest;
class AwaySwitch;
class QTcpSocket;
class ScheduleBookFollower;
class StationCore;
class StationStatus;
class WebHistory;
class WebSchedule;
class WebApi;
class WebServer;

class WebRemote : public QObject
{
    Q_OBJECT

public:
    // Sign-in checks waiting or running at once, from every address.
    static constexpr int MaxChecksInFlight = 8;
    // More, for addresses with no failure on record: an attacker's queue
    // of checks never keeps the real user out for long.
    static constexpr int MaxChecksInFlightForNewcomers = 16;
    // More still, for an address someone signed in from: fresh addresses
    // keeping the queue full never keep the owner out.
    static constexpr int MaxChecksInFlightForSignedIn = 24;

    // Listens on the settings' port at once, and every few seconds while
    // it cannot. With their tls, HTTPS and secure WebSockets only.
    // status: the house and the health as the API tells them; schedule and
    // away: the station's schedule and away mode for the "Horarios" view,
    // none when it has none.
    WebRemote(StationCore &core, const WebRemoteSettings &settings, const StationStatus &status,
              ScheduleBookFollower *schedule = nullptr, AwaySwitch *away = nullptr);
    ~WebRemote() override;

    bool isListening() const;
    quint16 port() const;

private:
    class PageLink;
    struct PendingSignIn
    {
        QPointer<QTcpSocket> socket;
        QString address;
        QString client; // the address as the throttle counts it
        QString account;
        const UserEntry *user = nullptr;
    };

    void startListening();
    bool answer(const QHttpServerRequest &request, QTcpSocket *socket);
    void refuse(const QHttpServerRequest &request, QTcpSocket *socket);
    // The history's view and data; false for another path.
    bool answerHistory(const QHttpServerRequest &request, QTcpSocket *socket);
    // The schedule's view, data and changes; false for another path.
    bool answerSchedule(const QHttpServerRequest &request, QTcpSocket *socket);
    // The signed-in user of a view's request; empty, and the request
    // answered (page: to the sign-in form), when there is none.
    QString viewUser(const QHttpServerRequest &request, QTcpSocket *socket, bool page);
    // Sends an answer given later, if the socket is still there.
    std::function<void(const web::Answer &)> replyTo(QTcpSocket *socket);
    bool upgradeAllowed(const QHttpServerRequest &request);
    bool formFromOwnPage(const QHttpServerRequest &request) const;
    void signIn(const QHttpServerRequest &request, QTcpSocket *socket, const QString &address);
    void finishSignIn(int id, const PasswordVerdict &verdict, const QString &checkedHash);
    bool hostAllowed(QByteArrayView hostHeader, const QHostAddress &localAddress) const;
    void endSessionsOfChangedPasswords();
    void watchSettingsFile();
    void signOut(const QHttpServerRequest &request, QTcpSocket *socket, const QString &address);
    void send(QTcpSocket *socket, const web::Answer &answer);
    web::Answer signInPage(int status, const QString &notice) const;
    web::Answer housePage(const QString &user) const;

    void takeWebSockets();
    void onPageMessage(PageLink *link, QByteArrayView message);
    void dropLink(PageLink *link);
    // The house as the serial line last set it, and the line itself, as
    // the page reads them.
    QString houseMessage() const;
    web::SerialLine serialLine() const;
    // Sent to every page at once: the house changed, or the line.
    void pushState();
    // Tells the page that its command did not go, and why.
    void tellRefused(PageLink *link, const QString &command, web::Refusal reason);
    void pingPages();
    void endSessionLinks(const QByteArray &token);
    void expireSessions();
    qint64 now() const { return m_clock.elapsed(); }

    StationCore &m_core;
    const WebRemoteSettings m_settings;
    WebServer *m_server;
    WebHistory *m_history;
    WebSchedule *m_schedule;
    WebApi *m_api; // asks m_history for the history
    SessionStore m_sessions;
    SignInThrottle m_throttle;
    QFileSystemWatcher m_settingsWatch;
    QElapsedTimer m_clock;
    ListenRetry m_listenRetry;
    QTimer m_pushTimer;
    QTimer m_expiryTimer;
    QTimer m_pingTimer;
    AddressesToldOnce m_refusedAddresses;
    QList<PageLink *> m_links;
    QHash<int, PendingSignIn> m_pending;
    int m_lastPendingId = 0;
    QByteArray m_signInTemplate;
    QByteArray m_houseTemplate;
    // Last, so that it is gone (its checks finished) before the rest.
    QThreadPool m_checks;
};
