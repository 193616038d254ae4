// How often one may try to sign in on the page. Per address: one password
// check in flight at a time, and after five failures in a row a minute's
// lock. Per account (a user name, when one is given): after
// five failures in a row from anywhere, each further failure makes the
// account wait longer (1 s, doubling up to a minute) before its next check,
// but only for addresses that have failed before: an address with no record
// is never held back, so nobody can lock the real user out from elsewhere.
// Every name tried is an account of its own, whether a user has it or
// not, so that nobody learns from the answers which names exist; past
// MaxAccounts the one that failed least recently is forgotten.
// Addresses are counted as web::clientKey() gives them. The clock is the
// caller's, in milliseconds.
#pragma once

#include <QHash>
#include <QString>

class SignInThrottle
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr qint64 LockMs = 60 * 1000;
    // Addresses remembered at most; past it the least recently seen one is
    // forgotten (a newcomer is never refused for want of room).
    static constexpr int MaxAddresses = 4096;
    static constexpr int AccountFreeFailures = 5;
    static constexpr qint64 FirstAccountDelayMs = 1000;
    static constexpr qint64 LastAccountDelayMs = 60 * 1000;
    // An account with no failure for this long starts afresh.
    static constexpr qint64 AccountForgetMs = 15 * 60 * 1000;
    static constexpr int MaxAccounts = 4096;
    static constexpr int MaxSignedIn = 256;

    explicit SignInThrottle(int maxAddresses = MaxAddresses, int maxAccounts = MaxAccounts);

    enum class Gate {
        Open,   // check it: the address now has a check in flight
        Locked, // too many failures from the address: 429 until the minute is over
        Busy,   // a check from this address is still running
        Waiting // the account backs off, and this address has failed before
    };
    Gate admit(const QString &address, qint64 now) { return admit(address, {}, now); }
    Gate admit(const QString &address, const QString &account, qint64 now);

    // The check admitted for the address is over. True when this failure
    // locks the address (to be said once).
    bool finish(const QString &address, bool succeeded, qint64 now)
    {
        return finish(address, {}, succeeded, now);
    }
    bool finish(const QString &address, const QString &account, bool succeeded, qint64 now);

    // How long the address (trying that account) is still held back: what
    // a 429's Retry-After says; 0 when it is not.
    qint64 waitMs(const QString &address, const QString &account, qint64 now) const;
    qint64 waitMs(const QString &address, qint64 now) const { return waitMs(address, {}, now); }

    // Whether someone signed in from the address (the last MaxSignedIn
    // such addresses are remembered): a place is kept for it when checks
    // from fresh addresses queue up.
    bool signedInFrom(const QString &address) const { return m_signedIn.contains(address); }

    int checksInFlight() const { return m_inFlight; }
    qsizetype accountsKept() const { return m_accounts.size(); }
    // Whether the address has a record (a failure, or a check in flight).
    bool knows(const QString &address) const { return m_records.contains(address); }
    qsizetype addressesKept() const { return m_records.size(); }

private:
    struct Record
    {
        int failures = 0;
        qint64 lockedUntil = -1;
        qint64 lastSeen = 0;
        bool checking = false;
    };
    struct Account
    {
        int failures = 0;
        qint64 lastFailure = 0;
        qint64 notBefore = 0;
    };
    void forgetOldest();
    Account &accountFor(const QString &account, qint64 now);

    int m_maxAddresses;
    int m_maxAccounts;
    QHash<QString, Record> m_records;
    QHash<QString, Account> m_accounts;
    QHash<QString, qint64> m_signedIn; // when, by address
    int m_inFlight = 0;
};
