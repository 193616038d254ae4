// The station's files are their owner's only: the log says who signed in
// from where, the store holds the house's whole history, the tokens' file
// when each was used. Each is created 0600 and each folder the station
// makes 0700, whatever the umask; one an older station left readable by
// others is made so at start. Header only: the store, below the core, uses
// it too.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Takes the group's and others' rights away from an open file of ours.
inline void tightenToOwner(int fd)
{
    struct stat status = {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid()
        && (status.st_mode & 077) != 0)
        ::fchmod(fd, status.st_mode & 0700);
}

// The same for a file or folder by its path; nothing for one that is not
// there, not ours, or a link (never followed: its target is not ours to change).
inline void tightenToOwner(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    tightenToOwner(fd);
    ::close(fd);
}

// Creates the file, empty and 0600, when it is not there, so that what
// another library opens it with later (SQLite, QSettings) keeps that mode;
// tightens it when it is. False when it cannot be created.
inline bool createOwnerOnlyFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno == ELOOP; // a link is left as it is
    tightenToOwner(fd);
    ::close(fd);
    return true;
}

// Creates the folder and those missing above it, each 0700. False when one
// cannot be created.
inline bool makeOwnerOnlyFolder(const QString &folder)
{
    QStringList missing;
    QString at = folder;
    struct stat status = {};
    while (!at.isEmpty() && ::stat(QFile::encodeName(at).constData(), &status) != 0) {
        missing.prepend(at);
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        at.truncate(slash);
    }
    for (const QString &path : std::as_const(missing))
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    return true;
}
