#include "station/core/appending_file.h"

#include "shared/core/termination_signals.h"
#include "station/core/log_entry.h"
#include "station/core/owner_only.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The log file's own texts, translated as one.
QString translated(const char *text)
{
    return QCoreApplication::translate("LogFile", text);
}

FileId idOf(const struct stat &file)
{
    return {quint64(file.st_dev), quint64(file.st_ino)};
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
    // One that an older station left readable by others becomes its owner's.
    tightenToOwner(fd);
    return fd;
}

bool endsInsideLine(int fd, qint64 size)
{
    char last = '\n';
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

} // namespace

AppendingFile::AppendingFile(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_encodedPath(QFile::encodeName(path))
{
    ignoreFileSizeSignal();
}

AppendingFile::~AppendingFile()
{
    leave();
}

AppendingFile::PathState AppendingFile::checkPath(qint64 *size)
{
    if (m_fd < 0)
        return PathState::Closed;
    struct stat held = {};
    struct stat atPath = {};
    if (::fstat(m_fd, &held) != 0) {
        leave();
        return PathState::Closed;
    }
    const bool present = ::stat(m_encodedPath.constData(), &atPath) == 0;
    if (present && idOf(atPath) == idOf(held)) {
        *size = held.st_size;
        return PathState::Held;
    }
    if (!present && errno != ENOENT && errno != ENOTDIR) {
        // A folder's permissions, say: the file held is the best place for
        // the lines.
        *size = held.st_size;
        return PathState::Unseen;
    }
    return present ? PathState::Replaced : PathState::Missing;
}

bool AppendingFile::open(qint64 *size, bool checkEnding)
{
    int fd = openForAppend(m_encodedPath);
    if (fd < 0 && errno == ENOENT) {
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!makeOwnerOnlyFolder(folder)) {
            fail(translated("no se puede crear la carpeta %1").arg(folder));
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
    m_held = idOf(opened);
    *size = opened.st_size;
    // A line left unfinished (a station that died in the middle of a write)
    // is not continued by the next entry.
    m_unfinishedLine = checkEnding && endsInsideLine(fd, opened.st_size);
    return true;
}

void AppendingFile::leave()
{
    if (m_fd < 0)
        return;
    // An entry cut in this file is finished where it is, if the file takes
    // the mark now; otherwise the next file says so.
    if (m_torn && m_torn->file == m_held) {
        const QByteArray end = LogEntry::cutMark() + '\n';
        if (::write(m_fd, end.constData(), size_t(end.size())) == end.size())
            m_torn.reset();
    }
    ::close(m_fd);
    m_fd = -1;
    m_unfinishedLine = false;
}

// What must come before the next entries so that none continues a cut line.
QByteArray AppendingFile::markFor()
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
        mark = LogEntry::cutMark() + '\n';
    if (m_torn && !cutHere)
        mark += m_torn->stamp + LogEntry::cutMark() + '\n'; // the cut entry is in a file set aside
    return mark;
}

bool AppendingFile::append(QByteArrayView entries)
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
                           LogEntry::looksStamped(bytes, lineStart)
                               ? bytes.sliced(lineStart, LogEntry::StampBytes).toByteArray()
                               : LogEntry::stamp(QDateTime::currentMSecsSinceEpoch())};
        QByteArray rest = LogEntry::cutMark() + '\n';
        markLeft = rest.size();
        rest += bytes.sliced(bytes.indexOf('\n', n) + 1);
        owned = std::move(rest);
        bytes = owned;
    }
}

bool AppendingFile::recover()
{
    return std::exchange(m_failing, false);
}

void AppendingFile::fail(const QString &why)
{
    if (m_failing)
        return;
    m_failing = true;
    emit failed(why);
}
