// The page's sessions: a random token per signed-in user, kept in memory
// only (a restart signs everyone out), ended by signing out or after
// twelve hours without use. The clock is the caller's, in milliseconds.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class SessionStore
{
public:
    static constexpr qint64 IdleLimitMs = 12LL * 60 * 60 * 1000;
    // Past this many the least recently used session ends.
    static constexpr int MaxSessions = 64;

    struct Ended
    {
        QByteArray token;
        QString user;
    };

    // A new session for the user, and the one it pushed out, if any.
    QByteArray open(const QString &user, qint64 now, Ended *pushedOut = nullptr);
    // The user of a live session, which counts as a use; empty for none (an
    // expired one ends here).
    QString use(const QByteArray &token, qint64 now);
    // Whether it was live; it is not afterwards.
    bool close(const QByteArray &token);
    // Ends every session unused for IdleLimitMs.
    QList<Ended> expire(qint64 now);
    qsizetype size() const { return m_sessions.size(); }

    // 32 bytes from the system's random source, base64url.
    static QByteArray newToken();

private:
    struct Session
    {
        QString user;
        qint64 lastUse = 0;
    };
    QHash<QByteArray, Session> m_sessions;
};
