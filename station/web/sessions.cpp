#include "station/web/sessions.h"

#include "station/web/web_protocol.h"

#include <QRandomGenerator>

#include <array>

QByteArray SessionStore::newToken()
{
    std::array<quint32, web::TokenBytes / 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()), web::TokenBytes)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray SessionStore::open(const QString &user, const QString &passwordHash, qint64 now,
                              Ended *pushedOut)
{
    if (m_sessions.size() >= MaxSessions) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        if (pushedOut)
            *pushedOut = {oldest.key(), oldest->user};
        m_sessions.erase(oldest);
    }
    QByteArray token;
    do
        token = newToken();
    while (m_sessions.contains(token));
    m_sessions.insert(token, {user, passwordHash, now});
    return token;
}

QString SessionStore::use(const QByteArray &token, qint64 now)
{
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return {};
    if (now - it->lastUse >= IdleLimitMs) {
        m_sessions.erase(it);
        return {};
    }
    it->lastUse = now;
    return it->user;
}

bool SessionStore::close(const QByteArray &token)
{
    return m_sessions.remove(token) > 0;
}

QList<SessionStore::Ended> SessionStore::expire(qint64 now)
{
    QList<Ended> ended;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - it->lastUse >= IdleLimitMs) {
            ended.append({it.key(), it->user});
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

QList<SessionStore::Ended>
SessionStore::endChanged(const std::function<QString(const QString &user)> &storedHash)
{
    QList<Ended> ended;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (storedHash(it->user) != it->passwordHash) {
            ended.append({it.key(), it->user});
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}
