// The capped log's rotation: past its cap the file at the path is renamed to
// .1 (the older ones to .2, .3), the oldest kept let go. Stations of one
// account rotate under a lock on <path>.lock, where the rotating station also
// notes which file it set aside and which it began, so that the others follow
// it without a word.
#pragma once

#include "station/core/appending_file.h"

#include <QByteArray>

class LogRotation
{
public:
    LogRotation(const QByteArray &encodedPath, qint64 maxBytes, int keptFiles);
    ~LogRotation();
    LogRotation(const LogRotation &) = delete;
    LogRotation &operator=(const LogRotation &) = delete;

    void setLimits(qint64 maxBytes, int keptFiles);
    qint64 maxBytes() const { return m_maxBytes; }

    enum class Lock {
        Taken,
        Busy,       // another station holds it
        Unavailable // a file system without locks: rotate as a lone station
    };
    // The exclusive lock, not waited for: waiting could hang the station on
    // a stopped one. unlock() after Taken.
    Lock lock();
    void unlock();

    // Moves the files set aside up one and sets aside the file at the path;
    // whether that one was set aside. The caller has left it.
    bool setAside();
    // Under the lock: the file set aside was followed by the one begun.
    void note(const FileId &setAside, const FileId &begun);

    // Whether stations' rotations led from this file to the one at the path,
    // rather than a person or logrotate. locked: under lock() already.
    bool ledTo(const FileId &file, bool locked);

private:
    int lockFile();

    QByteArray m_encodedPath;
    qint64 m_maxBytes = 1;
    int m_keptFiles = 1;
    int m_lockFd = -1;
};
