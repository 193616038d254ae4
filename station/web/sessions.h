// The page's sessions: a random token per signed-in user, kept in memory
// only (a restart signs everyone out), ended by signing out, after twelve
// hours without use, or when the user's stored password changes (each
// session remembers the hash it signed in against). The clock is the
// caller's, in milliseconds.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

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
    QByteArray open(const QString &user, const QString &passwordHash, qint64 now,
                    Ended *pushedOut = nullptr);
    QByteArray open(const QString &user, qint64 now, Ended *pushedOut = nullptr)
    {
        return open(user, {}, now, pushedOut);
    }
    // The user of a live session, which counts as a use; empty for none (an
    // expired one ends here).
    QString use(const QByteArray &token, qint64 now);
    // Whether it was live; it is not afterwards.
    bool close(const QByteArray &token);
    // Ends every session unused for IdleLimitMs.
    QList<Ended> expire(qint64 now);
    // Ends every session whose user's stored hash is no longer the one it
    // signed in against.
    QList<Ended> endChanged(const std::function<QString(const QString &user)> &storedHash);
    qsizetype size() const { return m_sessions.size(); }

    // 32 bytes from the system's random source, base64url.
    static QByteArray newToken();

private:
    struct Session
    {
        QString user;
        QString passwordHash;
        qint64 lastUse = 0;
    };
    QHash<QByteArray, Session> m_sessions;
};
