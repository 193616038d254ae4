#include "tests/support/write_times.h"

#include <QFile>

QList<TimedWrite> readTimedWrites(const QString &recordFile)
{
    QList<TimedWrite> writes;
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return writes;
    const QByteArray all = file.readAll();
    const QByteArrayList lines = all.left(all.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            writes.append(
                {QByteArray::fromHex(line.mid(space + 1)), line.left(space).toLongLong()});
    }
    return writes;
}

void recordWritesIn(QProcessEnvironment &environment, const QString &device,
                    const QString &recordFile)
{
    const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       preload.isEmpty()
                           ? QStringLiteral(LUM_WRITE_TIMES_SHIM)
                           : preload + QLatin1Char(':') + QStringLiteral(LUM_WRITE_TIMES_SHIM));
    environment.insert(QStringLiteral("LUM_WRITE_TIMES_DEVICE"), device);
    environment.insert(QStringLiteral("LUM_WRITE_TIMES_FILE"), recordFile);
    // A sanitizer build wants its runtime first of all; the shim does not
    // mind coming second.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                           + QStringLiteral("verify_asan_link_order=0"));
}

QString spacingFault(const QList<TimedWrite> &writes, const QByteArrayList &commands,
                     const QList<qint64> &windows)
{
    QByteArrayList got;
    for (const TimedWrite &write : writes)
        got << write.bytes;
    if (got != commands)
        return QStringLiteral("writes %1, commands %2")
            .arg(QString::fromLatin1(got.join('|')), QString::fromLatin1(commands.join('|')));
    for (qsizetype i = 1; i < writes.size(); ++i) {
        const qint64 gap = writes[i].nanoseconds - writes[i - 1].nanoseconds;
        if (gap < windows.value(i - 1))
            return QStringLiteral("%1 began %2 µs after %3, whose window is %4 µs")
                .arg(QString::fromLatin1(writes[i].bytes))
                .arg(gap / 1000)
                .arg(QString::fromLatin1(writes[i - 1].bytes))
                .arg(windows.value(i - 1) / 1000);
    }
    return {};
}
