#include "log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Past this many lines waiting, they are written at once (a flood inside a
// single handler).
constexpr size_t MaxPending = 10000;

QString rotatedName(const QString &path, int generation)
{
    return path + QLatin1Char('.') + QString::number(generation);
}

} // namespace

LogFile::LogFile(const QString &path, QObject *parent)
    : QObject(parent)
{
    m_file.setFileName(path);
}

LogFile::~LogFile()
{
    flush();
}

QString LogFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/lumstation.log");
}

void LogFile::write(const QString &line)
{
    m_pending.push_back({QDateTime::currentMSecsSinceEpoch(), line});
    if (m_pending.size() >= MaxPending) {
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
    const bool shortened = line.size() > MaxEntryCharacters;
    const QStringView kept = QStringView(line).left(MaxEntryCharacters);
    QString text;
    text.reserve(kept.size() + 16);
    for (QChar c : kept) {
        switch (c.unicode()) {
        case '\\':
            text += QLatin1String("\\\\");
            break;
        case '\r':
            text += QLatin1String("\\r");
            break;
        case '\n':
            text += QLatin1String("\\n");
            break;
        case '\t':
            text += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                text += c;
        }
    }
    if (shortened)
        text += tr("… [%1 caracteres en total]").arg(line.size());
    return text;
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
    if (!ensureOpen())
        return;
    QByteArray chunk;
    qint64 written = m_file.size();
    for (const Entry &entry : entries) {
        const QByteArray text = QDateTime::fromMSecsSinceEpoch(entry.msecs)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
                                    .toUtf8()
            + entryText(entry.line).toUtf8() + '\n';
        if (written + chunk.size() + text.size() > MaxBytes && written + chunk.size() > 0) {
            if (!writeOut(chunk))
                return;
            chunk.clear();
            written = 0;
            rotate();
            if (!ensureOpen())
                return;
        }
        chunk += text;
    }
    if (!writeOut(chunk))
        return;
    if (m_failing) {
        m_failing = false;
        emit recovered();
    }
}

bool LogFile::writeOut(const QByteArray &chunk)
{
    if (m_file.write(chunk) == chunk.size() && m_file.flush())
        return true;
    fail(m_file.errorString());
    m_file.close();
    return false;
}

bool LogFile::ensureOpen()
{
    if (m_file.isOpen())
        return true;
    const QFileInfo info(m_file.fileName());
    if (!QDir().mkpath(info.absolutePath())) {
        fail(tr("no se puede crear la carpeta %1").arg(info.absolutePath()));
        return false;
    }
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        fail(m_file.errorString());
        return false;
    }
    return true;
}

void LogFile::rotate()
{
    m_file.close();
    const QString path = m_file.fileName();
    QFile::remove(rotatedName(path, KeptFiles));
    for (int generation = KeptFiles - 1; generation >= 1; --generation)
        QFile::rename(rotatedName(path, generation), rotatedName(path, generation + 1));
    QFile::rename(path, rotatedName(path, 1));
}

void LogFile::fail(const QString &why)
{
    if (m_failing)
        return;
    m_failing = true;
    emit problem(tr("No se puede escribir el registro %1: %2").arg(m_file.fileName(), why));
}
