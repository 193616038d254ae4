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
// recovered() says when it can be again. A write cut short (a full disk, a
// file-size limit) leaves no two entries on one line: the cut entry is
// finished with "… [entrada cortada]" before anything else is written.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>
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
    QString path() const { return m_path; }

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
    struct FileId
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileId &other) const
        {
            return device == other.device && inode == other.inode;
        }
        bool operator!=(const FileId &other) const { return !(*this == other); }
    };
    // An entry cut short in a file: where, and the time it began with.
    struct TornEntry
    {
        FileId file;
        QByteArray stamp;
    };
    enum class Rotation { Done, Busy, Failed };

    static qsizetype entryTextBytes(QStringView kept);
    static void appendEntryText(QByteArray &out, QStringView kept, qsizetype length);
    static void appendEntry(QByteArray &out, const Entry &entry);
    void flush();
    bool followPath(qint64 *size, bool locked);
    bool openPath(qint64 *size, bool checkEnding);
    void leaveFile();
    bool append(QByteArrayView entries);
    QByteArray markFor();
    Rotation rotate(qint64 nextBytes, qint64 *size);
    int lockFile();
    bool rotatedBySibling(const FileId &file, bool locked);
    void noteRotation(int lock, const FileId &setAside, const FileId &begun);
    void fail(const QString &why);

    QString m_path;
    QByteArray m_encodedPath;
    qint64 m_maxBytes = MaxBytes;
    int m_keptFiles = KeptFiles;
    int m_fd = -1;
    FileId m_held;
    int m_lockFd = -1;
    std::vector<Entry> m_pending;
    qsizetype m_pendingCharacters = 0;
    bool m_flushPending = false;
    bool m_failing = false;
    std::optional<TornEntry> m_torn;
    // The file was found ending inside a line that is not ours to finish.
    bool m_unfinishedLine = false;
};
