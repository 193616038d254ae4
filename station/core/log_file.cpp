#include "station/core/log_file.h"

#include "station/core/log_entry.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QStandardPaths>

namespace {

// Past this many lines waiting, or this many characters, they are written
// at once (a flood inside a single handler).
constexpr size_t MaxPending = 10000;
constexpr qsizetype MaxPendingCharacters = 2 * qsizetype(LogFile::MaxEntryCharacters);
// A flush is written in one write() up to this size, in more past it.
constexpr qsizetype WriteBytes = 1024 * 1024;

} // namespace

LogFile::LogFile(const QString &path, QObject *parent)
    : QObject(parent)
    , m_file(path)
    , m_rotation(m_file.encodedPath(), MaxBytes, KeptFiles)
{
    connect(&m_file, &AppendingFile::failed, this, [this](const QString &why) {
        emit problem(tr("No se puede escribir el registro %1: %2").arg(m_file.path(), why));
    });
}

LogFile::~LogFile()
{
    flush();
    m_file.leave();
}

QString LogFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/lumstation.log");
}

void LogFile::setRotation(qint64 maxBytes, int keptFiles)
{
    m_rotation.setLimits(maxBytes, keptFiles);
}

void LogFile::write(const QString &line)
{
    Entry entry{QDateTime::currentMSecsSinceEpoch(), line, line.size()};
    // Only what will be written waits.
    if (line.size() > MaxEntryCharacters)
        entry.text = line.left(MaxEntryCharacters);
    m_pendingCharacters += entry.text.size();
    m_pending.push_back(std::move(entry));
    if (m_pending.size() >= MaxPending || m_pendingCharacters >= MaxPendingCharacters) {
        flush();
        return;
    }
    if (!m_flushPending) {
        m_flushPending = true;
        QMetaObject::invokeMethod(this, &LogFile::flush, Qt::QueuedConnection);
    }
}

QString LogFile::entryText(const QString &line)
{
    return LogEntry::text(line, MaxEntryCharacters);
}

void LogFile::flush()
{
    m_flushPending = false;
    if (m_pending.empty())
        return;
    // Lines that cannot be written are let go: the problem is reported, and
    // memory does not grow while the disk is away.
    std::vector<Entry> entries;
    entries.swap(m_pending);
    m_pendingCharacters = 0;
    qint64 size = 0;
    if (!followPath(&size, false))
        return;
    QByteArray chunk;
    bool rotationWaits = false;
    for (const Entry &entry : entries) {
        const qsizetype before = chunk.size();
        LogEntry::append(chunk, entry.msecs, entry.text, entry.length);
        const qsizetype entryBytes = chunk.size() - before;
        // Whole entries about a megabyte at a time, so that memory stays
        // small; the cap is passed only between two entries.
        const bool full = before > 0 && chunk.size() > WriteBytes;
        const bool pastCap
            = !rotationWaits && size + chunk.size() > m_rotation.maxBytes() && size + before > 0;
        if ((full || pastCap) && before > 0) {
            if (!m_file.append(QByteArrayView(chunk).first(before)))
                return;
            size += before;
            chunk.remove(0, before);
        }
        if (!pastCap)
            continue;
        switch (rotate(entryBytes, &size)) {
        case Rotation::Done:
            break;
        case Rotation::Busy:
            // Another station is rotating: the rest of this flush goes into
            // the file it sets aside (a little past the cap), the next flush
            // follows it.
            rotationWaits = true;
            break;
        case Rotation::Failed:
            return;
        }
    }
    if (!m_file.append(chunk))
        return;
    if (m_file.recover())
        emit recovered();
}

// Makes sure the file held open is the file at the path: one fstat and one
// stat, however long the station has run.
bool LogFile::followPath(qint64 *size, bool locked)
{
    const AppendingFile::PathState state = m_file.checkPath(size);
    switch (state) {
    case AppendingFile::PathState::Held:
    case AppendingFile::PathState::Unseen:
        return true;
    case AppendingFile::PathState::Closed:
        return m_file.open(size, true);
    case AppendingFile::PathState::Replaced:
    case AppendingFile::PathState::Missing:
        break;
    }
    const bool quietly = m_rotation.ledTo(m_file.held(), locked);
    m_file.leave();
    if (!m_file.open(size, !quietly))
        return false;
    if (!quietly)
        emit reopened(state == AppendingFile::PathState::Replaced
                          ? tr("El registro %1 se había sustituido por otro fichero: se escribe "
                               "en el nuevo")
                                .arg(m_file.path())
                          : tr("El registro %1 se había borrado o renombrado: se crea de nuevo")
                                .arg(m_file.path()));
    return true;
}

LogFile::Rotation LogFile::rotate(qint64 nextBytes, qint64 *size)
{
    const LogRotation::Lock lock = m_rotation.lock();
    if (lock == LogRotation::Lock::Busy)
        return Rotation::Busy;
    const bool locked = lock == LogRotation::Lock::Taken;
    const auto unlock = qScopeGuard([this, locked] {
        if (locked)
            m_rotation.unlock();
    });

    // Another station may have rotated since this flush looked: the file at
    // the path is looked at again, under the lock.
    qint64 sizeAtPath = 0;
    if (m_file.checkPath(&sizeAtPath) != AppendingFile::PathState::Held)
        return followPath(size, locked) ? Rotation::Done : Rotation::Failed;
    if (sizeAtPath == 0 || sizeAtPath + nextBytes <= m_rotation.maxBytes()) {
        *size = sizeAtPath;
        return Rotation::Done;
    }

    const FileId setAside = m_file.held();
    m_file.leave();
    const bool setAsideNow = m_rotation.setAside();
    if (!m_file.open(size, false))
        return Rotation::Failed;
    if (setAsideNow && locked)
        m_rotation.note(setAside, m_file.held());
    return Rotation::Done;
}
