// The web remote's server: the page, its views and the HTTP API on one
// port, over HTTP (or HTTPS) and a WebSocket, for signed-in users of the
// station and scripts with a token. It listens (again every few seconds
// while it cannot), says who is turned away, and sends each request where
// the route table (web_routes.h) says, once its caller is known: signing
// in and the sessions to WebSignIn, the page's live socket to PageSocket,
// the views' figures to WebHistory and WebSchedule, the API to WebApi.
//
// Only requests for one of the station's own names or addresses, localhost
// or a [web] hosts entry are answered (421 otherwise): a page of another
// site that a rebound DNS name points at the station gets nothing.
#pragma once

#include "shared/core/listen_retry.h"
#include "station/core/addresses_told_once.h"
#include "station/web/web_protocol.h"
#include "station/web/web_settings.h"

#include <QHash>
#include <QObject>

#include <functional>

class PageSocket;
class QHostAddress;
class QHttpServerRequest;
class AwaySwitch;
class QTcpSocket;
class ScheduleBookFollower;
class StationCore;
class StationStatus;
class WebApi;
class WebHistory;
class WebSchedule;
class WebServer;
class WebSignIn;
class WebView;

class WebRemote : public QObject
{
    Q_OBJECT

public:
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
    void startListening();
    bool answer(const QHttpServerRequest &request, QTcpSocket *socket);
    void refuse(const QHttpServerRequest &request, QTcpSocket *socket);
    // A request from a host the station answers, by its route.
    void answerRoute(const web::RouteMatch &match, const QHttpServerRequest &request,
                     QTcpSocket *socket);
    // A compiled-in file of the table: a page's template for user, a style
    // sheet or a script.
    web::Answer fileAnswer(QStringView file, const QHttpServerRequest &request,
                           const QString &user) const;
    // A view's figures or change, for a signed-in user.
    void answerView(WebView &view, const web::RouteRow &row, const QHttpServerRequest &request,
                    const QString &user, QTcpSocket *socket);
    // The signed-in user of a view's request; empty, and the request
    // answered (page: to the sign-in form), when there is none.
    QString viewUser(const QHttpServerRequest &request, QTcpSocket *socket, bool page);
    // Sends an answer given later, if the socket is still there.
    std::function<void(const web::Answer &)> replyTo(QTcpSocket *socket);
    bool upgradeAllowed(const QHttpServerRequest &request);
    bool hostAllowed(QByteArrayView hostHeader, const QHostAddress &localAddress) const;
    void takeWebSockets();

    StationCore &m_core;
    const WebRemoteSettings m_settings;
    WebServer *m_server;
    WebSignIn *m_signIn;
    PageSocket *m_pageSocket;
    WebHistory *m_history;
    WebSchedule *m_schedule;
    WebApi *m_api; // asks m_history for the history
    ListenRetry m_listenRetry;
    AddressesToldOnce m_refusedAddresses;
    QHash<QString, QByteArray> m_templates; // the pages', by file
};
