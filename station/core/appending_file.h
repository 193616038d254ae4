// One file at a path that whole log entries are appended to, by this
// station and by others of the same account (O_APPEND: another's entries
// land before or after a write, never inside). The file is its owner's only
// (0600; one found readable by others is made so).
//
// A write cut short (a full disk, a file-size limit) leaves no two entries
// on one line: the cut entry is finished with "… [entrada cortada]" before
// anything else is written, in this file or, when it has been left, in the
// next one. A line the file was found ending inside is finished the same
// way.
//
// A failure is said once through failed(), until recover().
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <optional>

// Which file, whatever its name: a file renamed away keeps it.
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

class AppendingFile : public QObject
{
    Q_OBJECT

public:
    explicit AppendingFile(const QString &path, QObject *parent = nullptr);
    ~AppendingFile() override;

    QString path() const { return m_path; }
    QByteArray encodedPath() const { return m_encodedPath; }
    // The file held open.
    FileId held() const { return m_held; }

    enum class PathState {
        Held,     // the file held is the one at the path
        Unseen,   // the path cannot be looked at just now
        Closed,   // no file held: open() it
        Replaced, // another file is at the path
        Missing,  // nothing is at the path
    };
    // One fstat and one stat; *size is the held file's size when Held or
    // Unseen. A held file that cannot be looked at is left: Closed.
    PathState checkPath(qint64 *size);

    // Opens the path (creating its folder), *size its size. checkEnding:
    // a line the file ends inside will be finished before the next entries;
    // a file just set aside by another station is not looked at, as that
    // station may be writing its end.
    bool open(qint64 *size, bool checkEnding);
    // Closes the file, finishing an entry cut in it if it takes the mark.
    void leave();
    // Whole entries in one write().
    bool append(QByteArrayView entries);

    // Whether a failure had been said, which is over now.
    bool recover();

signals:
    // Why the file cannot be written, in the station's language.
    void failed(const QString &why);

private:
    // An entry cut short in a file: where, and the time it began with.
    struct TornEntry
    {
        FileId file;
        QByteArray stamp;
    };

    QByteArray markFor();
    void fail(const QString &why);

    QString m_path;
    QByteArray m_encodedPath;
    int m_fd = -1;
    FileId m_held;
    bool m_failing = false;
    std::optional<TornEntry> m_torn;
    // The file was found ending inside a line that is not ours to finish.
    bool m_unfinishedLine = false;
};
