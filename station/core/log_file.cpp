#include "station/core/log_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Past this many lines waiting, or this many characters, they are written
// at once (a flood inside a single handler).
constexpr size_t MaxPending = 10000;
constexpr qsizetype MaxPendingCharacters = 2 * qsizetype(LogFile::MaxEntryCharacters);
// How many files set aside by rotation the lock file remembers: enough for
// a station that sleeps while another rotates many times over (each note
// is at most 86 bytes).
constexpr int NotedRotations = 64;
constexpr qsizetype NotesBytes = 8192;
// A flush is written in one write() up to this size, in more past it.
constexpr qsizetype WriteBytes = 1024 * 1024;
// "yyyy-MM-dd HH:mm:ss.zzz "
constexpr qsizetype StampBytes = 24;

std::once_flag fileSizeSignalIgnored;

QString translated(const char *text)
{
    return QCoreApplication::translate("LogFile", text);
}

QByteArray rotatedName(const QByteArray &path, int generation)
{
    return path + '.' + QByteArray::number(generation);
}

QByteArray stamp(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
        .toUtf8();
}

bool looksStamped(QByteArrayView bytes, qsizetype at)
{
    if (bytes.size() < at + StampBytes)
        return false;
    const char *s = bytes.constData() + at;
    return s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':'
        && s[19] == '.' && s[23] == ' ';
}

QByteArray cutMark()
{
    return translated("… [entrada cortada]").toUtf8();
}

// The system's reasons, in the station's language.
QString describe(int error)
{
    switch (error) {
    case ENOSPC:
        return translated("no queda espacio en el disco");
    case EDQUOT:
        return translated("se ha agotado la cuota de disco");
    case EFBIG:
        return translated("el fichero ha llegado al tamaño máximo que se permite a la estación "
                          "(límite de tamaño de fichero)");
    case EACCES:
    case EPERM:
        return translated("permiso denegado");
    case EROFS:
        return translated("el sistema de ficheros es de solo lectura");
    case EIO:
        return translated("error de entrada/salida en el disco");
    case ENOENT:
        return translated("no existe");
    case ENOTDIR:
        return translated("una parte de la ruta no es una carpeta");
    case EISDIR:
        return translated("es una carpeta");
    case ENAMETOOLONG:
        return translated("la ruta es demasiado larga");
    case EMFILE:
    case ENFILE:
        return translated("hay demasiados ficheros abiertos");
    default:
        return translated("error del sistema %1 (%2)")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

int openForAppend(const QByteArray &path)
{
    // Readable too, to see how the file ends; a file that may only be
    // written is written all the same. Its owner's only: it holds who
    // signed in from where.
    int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat opened = {};
    // One that an older station left readable by others becomes its owner's.
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
        && opened.st_uid == ::geteuid() && (opened.st_mode & 077) != 0)
        ::fchmod(fd, opened.st_mode & 0700);
    return fd;
}

bool endsInsideLine(int fd, qint64 size)
{
    char last = '\n';
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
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

} // namespace

LogFile::LogFile(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_encodedPath(QFile::encodeName(path))
{
    // Past a file-size limit (ulimit -f) the system would end the station
    // with SIGXFSZ; ignored, the write fails with EFBIG and is reported like
    // a full disk.
    std::call_once(fileSizeSignalIgnored, [] {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    });
}

LogFile::~LogFile()
{
    flush();
    leaveFile();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString LogFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/lumstation.log");
}

void LogFile::setRotation(qint64 maxBytes, int keptFiles)
{
    m_maxBytes = qMax<qint64>(1, maxBytes);
    m_keptFiles = qMax(1, keptFiles);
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
    const QStringView kept = QStringView(line).left(MaxEntryCharacters);
    QByteArray text;
    text.reserve(entryTextBytes(kept) + 128);
    appendEntryText(text, kept, line.size());
    return QString::fromUtf8(text);
}

// How many bytes appendEntryText() makes of a text, so that a long entry
// is given its room at once.
qsizetype LogFile::entryTextBytes(QStringView kept)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const char16_t c = kept[i].unicode();
        if (c >= 0x20 && c < 0x7f)
            bytes += c == '\\' ? 2 : 1;
        else if (c == '\r' || c == '\n' || c == '\t')
            bytes += 2;
        else if (c < 0x20 || c == 0x7f)
            bytes += 4;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < kept.size() && kept[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Straight into the file's bytes, in UTF-8: a long entry makes no copies on
// its way.
void LogFile::appendEntryText(QByteArray &out, QStringView kept, qsizetype length)
{
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const char32_t c = kept[i].unicode();
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else if (c < 0x20 || c == 0x7f || c == '\\') {
            switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\x";
                out += "0123456789abcdef"[c >> 4];
                out += "0123456789abcdef"[c & 0xf];
            }
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i + 1 < kept.size()
                   && kept[i + 1].isLowSurrogate()) {
            const char32_t full = QChar::surrogateToUcs4(char16_t(c), kept[++i].unicode());
            out += char(0xf0 | (full >> 18));
            out += char(0x80 | ((full >> 12) & 0x3f));
            out += char(0x80 | ((full >> 6) & 0x3f));
            out += char(0x80 | (full & 0x3f));
        } else {
            // A lone half of a pair (a text cut there) is written as U+FFFD.
            const char32_t code = QChar::isSurrogate(c) ? 0xfffd : c;
            out += char(0xe0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3f));
            out += char(0x80 | (code & 0x3f));
        }
    }
    if (length > kept.size())
        out += tr("… [entrada de %1 caracteres: se guardan los primeros %2]")
                   .arg(length)
                   .arg(kept.size())
                   .toUtf8();
}

void LogFile::appendEntry(QByteArray &out, const Entry &entry)
{
    // Room for the time, the text, a note of its length and the line end.
    const qsizetype needed = out.size() + StampBytes + entryTextBytes(entry.text) + 128;
    if (needed > out.capacity())
        out.reserve(qMax(needed, 2 * out.capacity()));
    out += stamp(entry.msecs);
    appendEntryText(out, entry.text, entry.length);
    out += '\n';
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
        appendEntry(chunk, entry);
        const qsizetype entryBytes = chunk.size() - before;
        // Whole entries about a megabyte at a time, so that memory stays
        // small; the cap is passed only between two entries.
        const bool full = before > 0 && chunk.size() > WriteBytes;
        const bool pastCap
            = !rotationWaits && size + chunk.size() > m_maxBytes && size + before > 0;
        if ((full || pastCap) && before > 0) {
            if (!append(QByteArrayView(chunk).first(before)))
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
            // follows it. Waiting for the lock could hang the station on a
            // stopped one.
            rotationWaits = true;
            break;
        case Rotation::Failed:
            return;
        }
    }
    if (!append(chunk))
        return;
    if (m_failing) {
        m_failing = false;
        emit recovered();
    }
}

// Makes sure the file held open is the file at the path: one fstat and one
// stat, however long the station has run.
bool LogFile::followPath(qint64 *size, bool locked)
{
    if (m_fd < 0)
        return openPath(size, true);
    struct stat held = {};
    struct stat atPath = {};
    if (::fstat(m_fd, &held) != 0) {
        leaveFile();
        return openPath(size, true);
    }
    const FileId heldId{quint64(held.st_dev), quint64(held.st_ino)};
    const bool present = ::stat(m_encodedPath.constData(), &atPath) == 0;
    if (present && FileId{quint64(atPath.st_dev), quint64(atPath.st_ino)} == heldId) {
        *size = held.st_size;
        return true;
    }
    if (!present && errno != ENOENT && errno != ENOTDIR) {
        // The path cannot be looked at just now (a folder's permissions):
        // the file held is the best place for the lines.
        *size = held.st_size;
        return true;
    }
    const bool quietly = rotatedBySibling(heldId, locked);
    leaveFile();
    if (!openPath(size, !quietly))
        return false;
    if (!quietly)
        emit reopened(
            present
                ? tr("El registro %1 se había sustituido por otro fichero: se escribe "
                     "en el nuevo")
                      .arg(m_path)
                : tr("El registro %1 se había borrado o renombrado: se crea de nuevo").arg(m_path));
    return true;
}

bool LogFile::openPath(qint64 *size, bool checkEnding)
{
    int fd = openForAppend(m_encodedPath);
    if (fd < 0 && errno == ENOENT) {
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!QDir().mkpath(folder)) {
            fail(tr("no se puede crear la carpeta %1").arg(folder));
            return false;
        }
        fd = openForAppend(m_encodedPath);
    }
    if (fd < 0) {
        fail(describe(errno));
        return false;
    }
    struct stat opened = {};
    ::fstat(fd, &opened);
    m_fd = fd;
    m_held = {quint64(opened.st_dev), quint64(opened.st_ino)};
    *size = opened.st_size;
    // A line left unfinished (a station that died in the middle of a write)
    // is not continued by the next entry. A file just set aside by another
    // station is not looked at: that station may be writing its end.
    m_unfinishedLine = checkEnding && endsInsideLine(fd, opened.st_size);
    return true;
}

void LogFile::leaveFile()
{
    if (m_fd < 0)
        return;
    // An entry cut in this file is finished where it is, if the file takes
    // the mark now; otherwise the next file says so.
    if (m_torn && m_torn->file == m_held) {
        const QByteArray end = cutMark() + '\n';
        if (::write(m_fd, end.constData(), size_t(end.size())) == end.size())
            m_torn.reset();
    }
    ::close(m_fd);
    m_fd = -1;
    m_unfinishedLine = false;
}

// What must come before the next entries so that none continues a cut line.
QByteArray LogFile::markFor()
{
    QByteArray mark;
    const bool cutHere = m_torn && m_torn->file == m_held;
    bool unfinished = cutHere;
    if (!unfinished && (m_unfinishedLine || m_failing)) {
        // Looked at again just before writing, for up to a millisecond:
        // another station's entry may be only halfway into the file (a
        // write that crosses a page grows the file page by page). Back from
        // a full disk, the file may end inside another station's cut entry.
        for (int look = 0; look < 10; ++look) {
            struct stat held = {};
            unfinished = ::fstat(m_fd, &held) == 0 && endsInsideLine(m_fd, held.st_size);
            if (!unfinished)
                break;
            ::usleep(100);
        }
    }
    if (unfinished)
        mark = cutMark() + '\n';
    if (m_torn && !cutHere)
        mark += m_torn->stamp + cutMark() + '\n'; // the cut entry is in a file set aside
    return mark;
}

// Writes whole entries in one write(): with O_APPEND, another station's
// entries land before or after them, never inside.
bool LogFile::append(QByteArrayView entries)
{
    const QByteArray mark = markFor();
    // Copied only when something goes before the entries, or after a write
    // cut short.
    QByteArray owned;
    QByteArrayView bytes = entries;
    if (!mark.isEmpty()) {
        owned.reserve(mark.size() + entries.size());
        owned += mark;
        owned += entries;
        bytes = owned;
    }
    qsizetype markLeft = mark.size();
    for (;;) {
        const ssize_t n = ::write(m_fd, bytes.data(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(describe(errno));
            return false;
        }
        if (n == 0) {
            fail(describe(ENOSPC));
            return false;
        }
        if (markLeft > 0 && n >= markLeft) {
            m_torn.reset();
            m_unfinishedLine = false;
        }
        markLeft = qMax<qsizetype>(0, markLeft - n);
        if (n == bytes.size())
            return true;
        // Cut short (a full disk, a file-size limit). What got in stays; the
        // next write goes on, or says why it stopped.
        if (bytes.at(n - 1) == '\n' || markLeft > 0) {
            bytes = bytes.sliced(n);
            continue;
        }
        // An entry was cut: its rest is let go, and its line is finished
        // with the mark before anything else.
        const qsizetype lineStart = bytes.first(n).lastIndexOf('\n') + 1;
        m_torn = TornEntry{m_held,
                           looksStamped(bytes, lineStart)
                               ? bytes.sliced(lineStart, StampBytes).toByteArray()
                               : stamp(QDateTime::currentMSecsSinceEpoch())};
        QByteArray rest = cutMark() + '\n';
        markLeft = rest.size();
        rest += bytes.sliced(bytes.indexOf('\n', n) + 1);
        owned = std::move(rest);
        bytes = owned;
    }
}

LogFile::Rotation LogFile::rotate(qint64 nextBytes, qint64 *size)
{
    const int lock = lockFile();
    bool locked = false;
    if (lock >= 0) {
        const int why = lockNow(lock, LOCK_EX);
        if (why == EWOULDBLOCK)
            return Rotation::Busy;
        // A file system without locks: rotated as a lone station would.
        locked = why == 0;
    }
    const auto unlock = qScopeGuard([lock, locked] {
        if (locked)
            ::flock(lock, LOCK_UN);
    });

    // Another station may have rotated since this flush looked: the size is
    // asked again, under the lock, of the file at the path.
    struct stat atPath = {};
    if (::stat(m_encodedPath.constData(), &atPath) != 0
        || FileId{quint64(atPath.st_dev), quint64(atPath.st_ino)} != m_held)
        return followPath(size, locked) ? Rotation::Done : Rotation::Failed;
    if (atPath.st_size == 0 || atPath.st_size + nextBytes <= m_maxBytes) {
        *size = atPath.st_size;
        return Rotation::Done;
    }

    const FileId setAside = m_held;
    leaveFile();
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
    const bool setAsideNow
        = ::rename(m_encodedPath.constData(), rotatedName(m_encodedPath, 1).constData()) == 0;
    if (!openPath(size, false))
        return Rotation::Failed;
    if (setAsideNow && locked)
        noteRotation(lock, setAside, m_held);
    return Rotation::Done;
}

// <path>.lock, opened once; opened again if it was removed (with its folder,
// say), so that every station locks the same file.
int LogFile::lockFile()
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

namespace {

QByteArray noteOf(quint64 device, quint64 inode)
{
    return QByteArray::number(device) + ' ' + QByteArray::number(inode);
}

} // namespace

// Whether stations' rotations led from this file to the one at the path (said
// nowhere: the lines are all kept), rather than a person or logrotate. The
// notes pair each file set aside with the one begun after it, so that an
// inode number used again cannot pass for a rotation.
bool LogFile::rotatedBySibling(const FileId &file, bool locked)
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
    QByteArray step = noteOf(file.device, file.inode);
    const QByteArray goal = noteOf(quint64(atPath.st_dev), quint64(atPath.st_ino));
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

// Called under the exclusive lock.
void LogFile::noteRotation(int lock, const FileId &setAside, const FileId &begun)
{
    QList<QByteArray> notes = readNotes(lock).split('\n');
    notes.removeAll(QByteArray());
    notes << noteOf(setAside.device, setAside.inode) + " -> " + noteOf(begun.device, begun.inode);
    if (notes.size() > NotedRotations)
        notes = notes.mid(notes.size() - NotedRotations);
    const QByteArray text = notes.join('\n') + '\n';
    if (::pwrite(lock, text.constData(), size_t(text.size()), 0) == text.size())
        ::ftruncate(lock, text.size());
}

void LogFile::fail(const QString &why)
{
    if (m_failing)
        return;
    m_failing = true;
    emit problem(tr("No se puede escribir el registro %1: %2").arg(m_path, why));
}
