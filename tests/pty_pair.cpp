/*
 * Opens a raw-mode pseudo-terminal pair for tests, with a nonblocking master side that writes
 * bytes and collects whatever comes back from the slave side. received() drains pending input into
 * a buffer that only grows, and waitForReceived polls until that total reaches a count or time
 * runs out.
 */
#include "pty_pair.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

PtyPair::PtyPair()
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // Nonblocking lets the read loop in received() stop on EAGAIN when nothing is pending instead
    // of hanging.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slaveName = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    close();
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray PtyPair::received()
{
    if (m_master >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                m_received.append(buffer, n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
    }
    return m_received;
}

bool PtyPair::waitForReceived(qsizetype count, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (received().size() < count) {
        if (deadline.hasExpired())
            return false;
        // The timeout is at least 1 ms, so the loop still sleeps when under a millisecond remains.
        pollfd ready{m_master, POLLIN, 0};
        ::poll(&ready, 1, int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

void PtyPair::close()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // Resetting to -1 makes a later close, such as the destructor's, do nothing.
    m_slave = m_master = -1;
}
