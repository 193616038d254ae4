// A virtual serial cable for tests: a pseudo-terminal pair. The program
// under test opens slaveName(); the test writes and reads the master side.
#pragma once

#include <QByteArray>
#include <QString>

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
    void clearReceived()
    {
        received();
        m_received.clear();
    }
    // Pulls the cable: both ends of the pair are closed.
    void close();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    QByteArray m_received;
};
