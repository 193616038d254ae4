// The station's record of its log on disk: every line, with the time it was
// logged, one line per entry (line ends and other control characters in a
// text are written as escapes), so that a station left running for days
// keeps what arrived even after its window has let old lines go.
//
// Lines are written once the handler that logged them has finished, so that
// nothing on the way to the serial line waits for the disk. The file is
// capped: past MaxBytes it is renamed to .1 (the older ones to .2, .3) and a
// new one begun. A file that cannot be written is reported once through
// problem(), and recovered() says when it can be again.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <vector>

class LogFile : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBytes = 4 * 1024 * 1024;
    static constexpr int KeptFiles = 3;
    // A longer text is written shortened.
    static constexpr int MaxEntryCharacters = 4096;

    explicit LogFile(const QString &path, QObject *parent = nullptr);
    ~LogFile() override;

    // lumstation.log in the user's data folder.
    static QString defaultPath();
    QString path() const { return m_file.fileName(); }

    void write(const QString &line);
    // How one entry reads in the file, after its time.
    static QString entryText(const QString &line);

signals:
    void problem(const QString &message);
    void recovered();

private:
    struct Entry
    {
        qint64 msecs;
        QString line;
    };

    void flush();
    bool writeOut(const QByteArray &chunk);
    bool ensureOpen();
    void rotate();
    void fail(const QString &why);

    QFile m_file;
    std::vector<Entry> m_pending;
    bool m_flushPending = false;
    bool m_failing = false;
};
