// A file or folder that nobody may write, root included, until the test
// says otherwise; and what to do when a machine cannot set one up.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// A case this machine cannot set up: skipped on a person's machine, a
// failure in CI, where every case must run.
#define LUM_SKIP_UNLESS_CI(reason)                                                                 \
    do {                                                                                           \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                   \
            QFAIL(reason);                                                                         \
        QSKIP(reason);                                                                             \
    } while (false)

// Takes the write bits away (chmod a-w). Root writes whatever the mode, so
// under root the path is also made immutable (chattr +i); isReadOnly() is
// false when that cannot be done.
class ReadOnlyPath
{
public:
    explicit ReadOnlyPath(const QString &path)
        : m_path(path)
    {
        struct stat status
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &status) == 0)
            m_mode = status.st_mode & 07777;
        ::chmod(QFile::encodeName(path).constData(), m_mode & ~mode_t(0222));
        if (::geteuid() == 0)
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {"+i", path}) == 0;
    }
    ~ReadOnlyPath() { makeWritable(); }
    ReadOnlyPath(const ReadOnlyPath &) = delete;
    ReadOnlyPath &operator=(const ReadOnlyPath &) = delete;

    bool isReadOnly() const { return ::geteuid() != 0 || m_immutable; }
    // Back to the mode it had.
    void makeWritable()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {"-i", m_path});
        m_immutable = false;
        ::chmod(QFile::encodeName(m_path).constData(), m_mode);
    }

private:
    QString m_path;
    mode_t m_mode = 0644;
    bool m_immutable = false;
};
