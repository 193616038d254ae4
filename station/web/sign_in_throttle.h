// How often one address may try to sign in on the page: one password check
// in flight at a time, and after five failures in a row a minute's lock.
// The clock is the caller's, in milliseconds.
#pragma once

#include <QHash>
#include <QString>

class SignInThrottle
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr qint64 LockMs = 60 * 1000;
    // Addresses remembered at most; the quiet ones are forgotten first.
    static constexpr int MaxAddresses = 4096;

    enum class Gate {
        Open,   // check it: the address now has a check in flight
        Locked, // too many failures: 429 until the minute is over
        Busy,   // a check from this address is still running
        Full    // too many addresses at once: try later
    };
    Gate admit(const QString &address, qint64 now);

    // The check admitted for the address is over. True when this failure
    // locks the address (to be said once).
    bool finish(const QString &address, bool succeeded, qint64 now);

    int checksInFlight() const { return m_inFlight; }

private:
    struct Record
    {
        int failures = 0;
        qint64 lockedUntil = -1;
        bool checking = false;
    };
    void forgetQuiet(qint64 now);

    QHash<QString, Record> m_records;
    int m_inFlight = 0;
};
