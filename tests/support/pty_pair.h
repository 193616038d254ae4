// A virtual serial cable for tests: a pseudo-terminal pair. The program
// under test opens slaveName(); the test writes and reads the master side.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <thread>

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slaveName() const { return m_slaveName; }

    bool write(const QByteArray &bytes);
    // Everything read from the master side so far (reads what is waiting first).
    QByteArray received();
    // Waits, without the event loop, until that many bytes have arrived in
    // all: what a program wrote before it came back to its loop.
    bool waitForReceived(qsizetype count, int msecs);
    void clearReceived();
    // Pulls the cable: both ends of the pair are closed.
    void close();

    // The far end as a reader of the line sees it: from now on a thread of
    // its own blocks on the master side, so that the test's event loop (where
    // the program under test runs) never delays it, and keeps each read with
    // its time on the monotonic clock. received() then joins them.
    struct TimedRead
    {
        QByteArray bytes;
        qint64 nanoseconds;
    };
    void startTimedReads();
    QList<TimedRead> timedReads() const;
    // The timed reads so far, handed over: the next call starts afresh.
    QList<TimedRead> takeTimedReads();
    // Back to reads on the caller's own thread.
    void stopTimedReads();
    // Bytes the test wrote that the program has not read yet.
    int unreadByProgram() const;

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    QByteArray m_received;
    std::thread m_reader;
    int m_stopReader[2] = {-1, -1}; // a pipe: written to end the thread
    mutable std::mutex m_readsMutex;
    QList<TimedRead> m_reads;
};

// What is wrong with the reads for a burst of commands, each of which must
// come alone, in order, and no sooner than the line can carry it: the
// windows (each command's bytes' time and the silence after it) of all
// before it, counted from givenAt, a moment before the first was given.
// Empty when nothing is. A read's time lags the write by the system's
// hand-over, milliseconds on a busy machine, so gaps between two reads
// prove nothing; a command that left early shows against givenAt however
// late the reads before it were.
QString pacingFault(const QList<PtyPair::TimedRead> &reads, const QByteArrayList &commands,
                    qint64 givenAt, const QList<qint64> &windows);
// The monotonic clock that TimedRead uses, in nanoseconds.
qint64 monotonicNanoseconds();
