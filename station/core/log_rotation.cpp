#include "station/core/log_rotation.h"

#include <QList>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How many files set aside by rotation the lock file remembers: enough for
// a station that sleeps while another rotates many times over (each note
// is at most 86 bytes).
constexpr int NotedRotations = 64;
constexpr qsizetype NotesBytes = 8192;

QByteArray rotatedName(const QByteArray &path, int generation)
{
    return path + '.' + QByteArray::number(generation);
}

// 0, or why the lock was not taken (EWOULDBLOCK: another station holds it).
int lockNow(int fd, int operation)
{
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

QByteArray readNotes(int lock)
{
    QByteArray notes(NotesBytes, Qt::Uninitialized);
    const ssize_t n = ::pread(lock, notes.data(), size_t(notes.size()), 0);
    notes.truncate(n > 0 ? qsizetype(n) : 0);
    return notes;
}

QByteArray noteOf(const FileId &file)
{
    return QByteArray::number(file.device) + ' ' + QByteArray::number(file.inode);
}

} // namespace

LogRotation::LogRotation(const QByteArray &encodedPath, qint64 maxBytes, int keptFiles)
    : m_encodedPath(encodedPath)
{
    setLimits(maxBytes, keptFiles);
}

LogRotation::~LogRotation()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

void LogRotation::setLimits(qint64 maxBytes, int keptFiles)
{
    m_maxBytes = qMax<qint64>(1, maxBytes);
    m_keptFiles = qMax(1, keptFiles);
}

LogRotation::Lock LogRotation::lock()
{
    const int lock = lockFile();
    if (lock < 0)
        return Lock::Unavailable;
    const int why = lockNow(lock, LOCK_EX);
    if (why == EWOULDBLOCK)
        return Lock::Busy;
    return why == 0 ? Lock::Taken : Lock::Unavailable;
}

void LogRotation::unlock()
{
    ::flock(m_lockFd, LOCK_UN);
}

bool LogRotation::setAside()
{
    // Only the files there are move up one, the oldest kept let go: the
    // lock is held for a few calls, not one per file that could be kept.
    int free = 1;
    struct stat older = {};
    while (free <= m_keptFiles && ::stat(rotatedName(m_encodedPath, free).constData(), &older) == 0)
        ++free;
    if (free > m_keptFiles)
        ::unlink(rotatedName(m_encodedPath, --free).constData());
    for (int generation = free - 1; generation >= 1; --generation)
        ::rename(rotatedName(m_encodedPath, generation).constData(),
                 rotatedName(m_encodedPath, generation + 1).constData());
    return ::rename(m_encodedPath.constData(), rotatedName(m_encodedPath, 1).constData()) == 0;
}

// <path>.lock, opened once; opened again if it was removed (with its folder,
// say), so that every station locks the same file.
int LogRotation::lockFile()
{
    const QByteArray lockPath = m_encodedPath + ".lock";
    if (m_lockFd >= 0) {
        struct stat held = {};
        struct stat atPath = {};
        if (::fstat(m_lockFd, &held) == 0 && ::stat(lockPath.constData(), &atPath) == 0
            && held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino)
            return m_lockFd;
        ::close(m_lockFd);
    }
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return m_lockFd;
}

// Said nowhere: the lines are all kept. The notes pair each file set aside
// with the one begun after it, so that an inode number used again cannot
// pass for a rotation.
bool LogRotation::ledTo(const FileId &file, bool locked)
{
    const int lock = locked ? m_lockFd : lockFile();
    if (lock < 0)
        return false;
    if (!locked) {
        const int why = lockNow(lock, LOCK_SH);
        if (why == EWOULDBLOCK)
            return true; // a station is rotating right now
        if (why != 0)
            return false;
    }
    // The path is looked at again under the lock: a rotation that was under
    // way when the caller looked (the path missing for a moment) is over.
    struct stat atPath = {};
    const bool present = ::stat(m_encodedPath.constData(), &atPath) == 0;
    const QList<QByteArray> notes = readNotes(lock).split('\n');
    if (!locked)
        ::flock(lock, LOCK_UN);
    if (!present)
        return false;
    QByteArray step = noteOf(file);
    const QByteArray goal = noteOf({quint64(atPath.st_dev), quint64(atPath.st_ino)});
    for (int hops = 0; hops < NotedRotations; ++hops) {
        const auto note = std::find_if(notes.cbegin(), notes.cend(), [&step](const QByteArray &n) {
            return n.startsWith(step + " -> ");
        });
        if (note == notes.cend())
            return false;
        step = note->mid(step.size() + 4);
        if (step == goal)
            return true;
    }
    return false;
}

void LogRotation::note(const FileId &setAside, const FileId &begun)
{
    QList<QByteArray> notes = readNotes(m_lockFd).split('\n');
    notes.removeAll(QByteArray());
    notes << noteOf(setAside) + " -> " + noteOf(begun);
    if (notes.size() > NotedRotations)
        notes = notes.mid(notes.size() - NotedRotations);
    const QByteArray text = notes.join('\n') + '\n';
    if (::pwrite(m_lockFd, text.constData(), size_t(text.size()), 0) == text.size())
        ::ftruncate(m_lockFd, text.size());
}
