#include "sign_in_throttle.h"

SignInThrottle::Gate SignInThrottle::admit(const QString &address, qint64 now)
{
    auto it = m_records.find(address);
    if (it == m_records.end()) {
        if (m_records.size() >= MaxAddresses)
            forgetQuiet(now);
        if (m_records.size() >= MaxAddresses)
            return Gate::Full;
        it = m_records.insert(address, {});
    }
    if (it->lockedUntil >= 0) {
        if (now < it->lockedUntil)
            return Gate::Locked;
        // The minute is over: a fresh start.
        it->lockedUntil = -1;
        it->failures = 0;
    }
    if (it->checking)
        return Gate::Busy;
    it->checking = true;
    ++m_inFlight;
    return Gate::Open;
}

bool SignInThrottle::finish(const QString &address, bool succeeded, qint64 now)
{
    const auto it = m_records.find(address);
    if (it == m_records.end() || !it->checking)
        return false;
    it->checking = false;
    --m_inFlight;
    if (succeeded) {
        m_records.erase(it);
        return false;
    }
    if (++it->failures < MaxFailures)
        return false;
    it->lockedUntil = now + LockMs;
    return true;
}

void SignInThrottle::forgetQuiet(qint64 now)
{
    for (auto it = m_records.begin(); it != m_records.end();) {
        const bool locked = it->lockedUntil >= 0 && now < it->lockedUntil;
        if (!it->checking && !locked)
            it = m_records.erase(it);
        else
            ++it;
    }
}
