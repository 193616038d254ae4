#include "tests/support/pty_pair.h"

#include <QDeadlineTimer>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

PtyPair::PtyPair()
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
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
    if (m_reader.joinable()) {
        const std::lock_guard lock(m_readsMutex);
        m_received.clear();
        for (const TimedRead &read : m_reads)
            m_received += read.bytes;
        return m_received;
    }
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

void PtyPair::clearReceived()
{
    received();
    m_received.clear();
    const std::lock_guard lock(m_readsMutex);
    m_reads.clear();
}

bool PtyPair::waitForReceived(qsizetype count, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (received().size() < count) {
        if (deadline.hasExpired())
            return false;
        if (m_reader.joinable()) {
            QThread::msleep(1); // the reader thread takes the bytes
            continue;
        }
        pollfd ready{m_master, POLLIN, 0};
        ::poll(&ready, 1, int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

void PtyPair::startTimedReads()
{
    if (m_reader.joinable() || m_master < 0 || ::pipe(m_stopReader) != 0)
        return;
    m_reader = std::thread([this] {
        for (;;) {
            pollfd ready[2] = {{m_master, POLLIN, 0}, {m_stopReader[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 && errno != EINTR)
                return;
            if (ready[1].revents != 0 || (ready[0].revents & (POLLERR | POLLNVAL)) != 0)
                return;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            const qint64 at = monotonicNanoseconds();
            if (n > 0) {
                const std::lock_guard lock(m_readsMutex);
                m_reads.append({QByteArray(buffer, n), at});
            } else if (ready[0].revents & POLLHUP) {
                QThread::msleep(1); // the slave side is closed for now: no busy loop
            }
        }
    });
}

QList<PtyPair::TimedRead> PtyPair::takeTimedReads()
{
    const std::lock_guard lock(m_readsMutex);
    return std::exchange(m_reads, {});
}

int PtyPair::unreadByProgram() const
{
    int count = 0;
    if (m_slave >= 0)
        ::ioctl(m_slave, FIONREAD, &count);
    return count;
}

QList<PtyPair::TimedRead> PtyPair::timedReads() const
{
    const std::lock_guard lock(m_readsMutex);
    return m_reads;
}

void PtyPair::stopTimedReads()
{
    if (m_reader.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(m_stopReader[1], "x", 1);
        m_reader.join();
    }
    for (int &fd : m_stopReader) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void PtyPair::close()
{
    stopTimedReads();
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

qint64 monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString pacingFault(const QList<PtyPair::TimedRead> &reads, const QByteArrayList &commands,
                    qint64 givenAt, const QList<qint64> &windows)
{
    QByteArrayList got;
    for (const PtyPair::TimedRead &read : reads)
        got << read.bytes;
    if (got != commands)
        return QStringLiteral("reads %1, sent %2")
            .arg(QString::fromLatin1(got.join('|')), QString::fromLatin1(commands.join('|')));
    qint64 earliest = givenAt;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (reads[i].nanoseconds < earliest)
            return QStringLiteral("%1 came %2 µs after the first was given, %3 µs too soon")
                .arg(QString::fromLatin1(reads[i].bytes))
                .arg((reads[i].nanoseconds - givenAt) / 1000)
                .arg((earliest - reads[i].nanoseconds) / 1000);
        earliest += windows.value(i);
    }
    return {};
}
