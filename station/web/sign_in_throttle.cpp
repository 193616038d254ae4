#include "station/web/sign_in_throttle.h"

#include <algorithm>

SignInThrottle::SignInThrottle(int maxAddresses, int maxAccounts)
    : m_maxAddresses(std::max(1, maxAddresses))
    , m_maxAccounts(std::max(1, maxAccounts))
{ }

SignInThrottle::Gate SignInThrottle::admit(const QString &address, const QString &account,
                                           qint64 now)
{
    auto it = m_records.find(address);
    if (it == m_records.end()) {
        if (m_records.size() >= m_maxAddresses)
            forgetOldest();
        it = m_records.insert(address, {});
    }
    it->lastSeen = now;
    if (it->lockedUntil >= 0) {
        if (now < it->lockedUntil)
            return Gate::Locked;
        // The minute is over: a fresh start.
        it->lockedUntil = -1;
        it->failures = 0;
    }
    if (it->checking)
        return Gate::Busy;
    const auto held = account.isEmpty() ? m_accounts.cend() : m_accounts.constFind(account);
    if (held != m_accounts.cend() && it->failures > 0 && now < held->notBefore
        && now - held->lastFailure < AccountForgetMs)
        return Gate::Waiting;
    it->checking = true;
    ++m_inFlight;
    return Gate::Open;
}

bool SignInThrottle::finish(const QString &address, const QString &account, bool succeeded,
                            qint64 now)
{
    const auto it = m_records.find(address);
    if (it == m_records.end() || !it->checking)
        return false;
    it->checking = false;
    it->lastSeen = now;
    --m_inFlight;
    if (succeeded) {
        m_records.erase(it);
        m_accounts.remove(account);
        if (!m_signedIn.contains(address) && m_signedIn.size() >= MaxSignedIn)
            m_signedIn.erase(std::min_element(m_signedIn.begin(), m_signedIn.end()));
        m_signedIn.insert(address, now);
        return false;
    }
    if (!account.isEmpty()) {
        Account &held = accountFor(account, now);
        if (now - held.lastFailure >= AccountForgetMs)
            held = {};
        held.lastFailure = now;
        if (++held.failures >= AccountFreeFailures) {
            const int doublings = std::min(held.failures - AccountFreeFailures, 16);
            held.notBefore = now + std::min(FirstAccountDelayMs << doublings, LastAccountDelayMs);
        }
    }
    if (++it->failures < MaxFailures)
        return false;
    it->lockedUntil = now + LockMs;
    return true;
}

void SignInThrottle::forgetOldest()
{
    // A check in flight keeps its record: its answer comes back to it.
    auto oldest = m_records.end();
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (!it->checking && (oldest == m_records.end() || it->lastSeen < oldest->lastSeen))
            oldest = it;
    if (oldest != m_records.end())
        m_records.erase(oldest);
}

SignInThrottle::Account &SignInThrottle::accountFor(const QString &account, qint64 now)
{
    if (const auto it = m_accounts.find(account); it != m_accounts.end())
        return *it;
    if (m_accounts.size() >= m_maxAccounts) {
        auto oldest = m_accounts.begin();
        for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it)
            if (it->lastFailure < oldest->lastFailure)
                oldest = it;
        m_accounts.erase(oldest);
    }
    // A new account has failed long enough ago to start afresh.
    return *m_accounts.insert(account, {0, now - AccountForgetMs, 0});
}

qint64 SignInThrottle::waitMs(const QString &address, const QString &account, qint64 now) const
{
    const auto record = m_records.constFind(address);
    if (record == m_records.cend())
        return 0;
    qint64 wait = record->lockedUntil >= 0 ? record->lockedUntil - now : 0;
    const auto held = account.isEmpty() ? m_accounts.cend() : m_accounts.constFind(account);
    if (held != m_accounts.cend() && record->failures > 0
        && now - held->lastFailure < AccountForgetMs)
        wait = std::max(wait, held->notBefore - now);
    // A check still running: about as long as one takes.
    if (record->checking)
        wait = std::max<qint64>(wait, 1000);
    return std::max<qint64>(0, wait);
}
