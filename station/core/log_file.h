// The station's record of its log on disk: every line, with the time it was
// logged, one line per entry (line ends and other control characters in a
// text are written as escapes), so that a station left running for days
// keeps what arrived even after its window has let old lines go.
//
// Lines are written once the handler that logged them has finished, so that
// nothing on the way to the serial line waits for the disk; what waits is
// bounded in lines and characters, and written at once past either bound.
// An entry is kept whole up to MaxEntryCharacters; a longer one is cut there
// and says how long it was.
//
// The file is its owner's only (0600; one found readable by others is made
// so): it records who signed in from where. The file is capped: past MaxBytes it is renamed to .1
// (the older ones to .2, .3) and a new one begun; an entry is never split between two files (a
// single entry longer than the cap fills a file of its own). Two stations
// of one account share the file: each flush is appended whole (O_APPEND),
// and rotation happens under a lock on <path>.lock, where the rotating
// station also notes which file it set aside and which it began, so that
// the other follows it without a word.
//
// Before each flush the file held open is compared with the file at the
// path; when someone else has renamed, removed or replaced it (logrotate, a
// person), the path is opened again and reopened() says so once.
//
// A file that cannot be written is reported once through problem(), and
// recovered() says when it can be again. How an entry reads is LogEntry's,
// the appending and the repair of cut entries AppendingFile's, the rotation
// LogRotation's; this class queues the lines and follows the path.
#pragma once

#include "station/core/appending_file.h"
#include "station/core/log_rotation.h"

#include <QObject>
#include <QString>

#include <vector>

class LogFile : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBytes = 4 * 1024 * 1024;
    static constexpr int KeptFiles = 3;
    // A longer text is written cut, with a note of its length.
    static constexpr int MaxEntryCharacters = 1024 * 1024;

    explicit LogFile(const QString &path, QObject *parent = nullptr);
    ~LogFile() override;

    // lumstation.log in the user's data folder.
    static QString defaultPath();
    QString path() const { return m_file.path(); }

    // The station keeps MaxBytes and KeptFiles; tests rotate sooner and keep
    // more.
    void setRotation(qint64 maxBytes, int keptFiles);

    void write(const QString &line);
    // How one entry reads in the file, after its time.
    static QString entryText(const QString &line);

signals:
    void problem(const QString &message);
    void recovered();
    // The file at the path was no longer the one being written, and the path
    // has been opened again.
    void reopened(const QString &message);

private:
    struct Entry
    {
        qint64 msecs;
        QString text;     // no more than MaxEntryCharacters
        qsizetype length; // of the line as logged
    };
    enum class Rotation { Done, Busy, Failed };

    void flush();
    bool followPath(qint64 *size, bool locked);
    Rotation rotate(qint64 nextBytes, qint64 *size);

    AppendingFile m_file;
    LogRotation m_rotation;
    std::vector<Entry> m_pending;
    qsizetype m_pendingCharacters = 0;
    bool m_flushPending = false;
};
