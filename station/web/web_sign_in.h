// Signing in to the page and its sessions: the sign-in form's answers, the
// password checks, the throttle of failed ones and the sessions they open.
//
// Password checks run on a worker thread, one at a time and at most one
// per address, so the event loop that relays the client's commands never
// waits for one. Every failed sign-in costs one check and gets the same
// answer, whether the user is unknown, has the factory password or another
// one; only the right factory password is told why it cannot sign in.
//
// A session ends (sessionEnded: its WebSockets close) as soon as its user's
// stored password changes: the settings file is watched, and read again at
// each request that carries a session.
#pragma once

#include "station/core/users.h"
#include "station/web/sessions.h"
#include "station/web/sign_in_throttle.h"
#include "station/web/web_protocol.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

class QHttpServerRequest;
class QTcpSocket;
class StationCore;

class WebSignIn : public QObject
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

    // usersFile: where the passwords are kept (watched); secure: the page
    // is served over TLS (its cookie says so).
    WebSignIn(StationCore &core, const QString &usersFile, bool secure, QObject *parent);
    ~WebSignIn() override;

    // The user of a session, which it keeps alive; empty for none.
    QString userOf(const QByteArray &token);
    QString userOf(const QHttpServerRequest &request);
    // Ends the sessions whose user's password is no longer the one they
    // signed in with.
    void endSessionsOfChangedPasswords();

    // POST /entrar: answered once the password is checked.
    void signIn(const QHttpServerRequest &request, QTcpSocket *socket, const QString &address);
    // POST /salir
    void signOut(const QHttpServerRequest &request, QTcpSocket *socket, const QString &address);
    // The sign-in form with a notice.
    web::Answer signInPage(int status, const QString &notice) const;
    // Whether a form comes from the station's own page.
    bool formFromOwnPage(const QHttpServerRequest &request) const;

signals:
    // A session ended: its pages' WebSockets are to close.
    void sessionEnded(const QByteArray &token);

private:
    struct PendingSignIn
    {
        QPointer<QTcpSocket> socket;
        QString address;
        QString client; // the address as the throttle counts it
        QString account;
        const UserEntry *user = nullptr;
    };

    void finishSignIn(int id, const PasswordVerdict &verdict, const QString &checkedHash);
    void watchSettingsFile();
    void expireSessions();
    qint64 now() const { return m_clock.elapsed(); }

    StationCore &m_core;
    const QString m_usersFile;
    const bool m_secure;
    SessionStore m_sessions;
    SignInThrottle m_throttle;
    QFileSystemWatcher m_settingsWatch;
    QElapsedTimer m_clock;
    QTimer m_expiryTimer;
    QHash<int, PendingSignIn> m_pending;
    int m_lastPendingId = 0;
    QByteArray m_signInTemplate;
    // Last, so that it is gone (its checks finished) before the rest.
    QThreadPool m_checks;
};
