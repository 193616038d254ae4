// The station's log file on real files, and in real processes where two
// stations share it or the system limits a file's size: the program runs
// itself as the writer (see main()).
#include "station/core/log_entry.h"
#include "station/core/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>

#include <sys/resource.h>

namespace {

const QRegularExpression &stampAtStart()
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "));
    return stamp;
}

const QString CutMark = QString::fromUtf8("… [entrada cortada]");

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's lines; a last line without its line end is kept too.
QStringList lines(const QString &path)
{
    QByteArray bytes = contents(path);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return {};
    QStringList result;
    for (const QByteArray &line : bytes.split('\n'))
        result << QString::fromUtf8(line);
    return result;
}

// The entries' texts, with every line checked to begin with its time.
QStringList entries(const QString &path)
{
    QStringList texts;
    for (const QString &line : lines(path)) {
        if (!stampAtStart().match(line).hasMatch()) {
            qWarning("no time at the start of «%s»", qPrintable(line.left(80)));
            return {QStringLiteral("<line without its time>")};
        }
        texts << line.mid(LogEntry::StampBytes);
    }
    return texts;
}

// ----- The writers run as processes of their own -------------------------

// One flood line: its writer, its number, and a length that varies.
QString floodLine(QChar tag, int number)
{
    return QStringLiteral("%1-%2-").arg(tag).arg(number, 6, 10, QLatin1Char('0'))
        + QString(number % 97, QLatin1Char('x'));
}

// Says on standard output what the log file signalled.
void reportSignals(LogFile &log)
{
    const auto say = [](const QString &what) {
        std::printf("%s\n", qPrintable(what));
        std::fflush(stdout);
    };
    QObject::connect(&log, &LogFile::problem, &log,
                     [say](const QString &message) { say(QStringLiteral("problem ") + message); });
    QObject::connect(&log, &LogFile::recovered, &log, [say] { say(QStringLiteral("recovered")); });
    QObject::connect(&log, &LogFile::reopened, &log,
                     [say](const QString &message) { say(QStringLiteral("reopened ") + message); });
}

// --flood PATH TAG COUNT MAXBYTES KEPT: COUNT lines in bursts of 1 to 200,
// each burst flushed after its "handler", as a flooded station does.
int floodWriter(const QStringList &arguments)
{
    if (arguments.size() != 5)
        return 2;
    const QChar tag = arguments[1].at(0);
    const int count = arguments[2].toInt();
    LogFile log(arguments[0]);
    log.setRotation(arguments[3].toLongLong(), arguments[4].toInt());
    reportSignals(log);
    QRandomGenerator random(tag.unicode());
    for (int number = 0; number < count;) {
        const int burst = random.bounded(1, 200);
        for (int i = 0; i < burst && number < count; ++i)
            log.write(floodLine(tag, number++));
        QCoreApplication::processEvents();
    }
    return 0;
}

// The limit falls inside the text of one of these entries, after its time.
constexpr int SizeLimit = 10050;
constexpr int EntryBytes = LogEntry::StampBytes + 98;
QString limitedLine(int number)
{
    return QStringLiteral("entrada %1 ").arg(number, 3, 10, QLatin1Char('0'))
        + QString(85, QLatin1Char('x'));
}

// --size-limit PATH lift|rotate: writes under a file-size limit until the
// log file reports it, then the limit is lifted or the file renamed away
// (the limit stays), and one more entry is written.
int sizeLimitedWriter(const QStringList &arguments)
{
    if (arguments.size() != 2)
        return 2;
    const QString path = arguments[0];
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = SizeLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    bool failed = false;
    LogFile log(path);
    reportSignals(log);
    QObject::connect(&log, &LogFile::problem, &log, [&failed] { failed = true; });
    for (int i = 0; i < 1000 && !failed; ++i) {
        log.write(limitedLine(i));
        QCoreApplication::processEvents();
    }
    // More lines while it fails: still one report, and no SIGXFSZ.
    for (int i = 0; i < 5; ++i) {
        log.write(QStringLiteral("perdida"));
        QCoreApplication::processEvents();
    }
    if (arguments[1] == QLatin1String("lift")) {
        limit.rlim_cur = hard;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    } else {
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    log.write(QString::fromUtf8("después"));
    QCoreApplication::processEvents();
    std::printf("done\n");
    return 0;
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    void oneLinePerEntry_data();
    void oneLinePerEntry();
    void escapedBytes_data();
    void escapedBytes();
    void stampedLines_data();
    void stampedLines();
    void stampsSayTheirOffset();
    void writtenAfterTheHandlerWithTheirTime();
    void longEntriesThroughTheFile_data();
    void longEntriesThroughTheFile();
    void aFloodOfLongLinesWaitsBounded();
    void capsAndRotates();
    void unwritableIsReportedOnceThenRecovers();
    void followsItsPath_data();
    void followsItsPath();
    void twoProcessesShareOneFile();
    void fileSizeLimit_data();
    void fileSizeLimit();
};

void TestLogFile::oneLinePerEntry_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("entry");
    QTest::newRow("plain") << "<-c1"
                           << "<-c1";
    QTest::newRow("accents") << QString::fromUtf8("[Esperando Conexión]")
                             << QString::fromUtf8("[Esperando Conexión]");
    QTest::newRow("line ends") << "<-c1\r\n"
                               << "<-c1\\r\\n";
    QTest::newRow("tab, NUL, DEL, backslash")
        << QString::fromLatin1("a\tb\0c\x7f\\", 7) << QStringLiteral("a\\tb\\x00c\\x7f\\\\");
    QTest::newRow("whole at the bound")
        << QString(LogFile::MaxEntryCharacters, 'z') << QString(LogFile::MaxEntryCharacters, 'z');
    QTest::newRow("too long")
        << QString(LogFile::MaxEntryCharacters + 10, 'z')
        << QString(LogFile::MaxEntryCharacters, 'z')
            + QString::fromUtf8(
                "… [entrada de 1048586 caracteres: se guardan los primeros 1048576]");
}

void TestLogFile::oneLinePerEntry()
{
    QFETCH(QString, line);
    QFETCH(QString, entry);
    QCOMPARE(LogFile::entryText(line), entry);
}

void TestLogFile::escapedBytes_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << qsizetype(0) << QByteArray();
    QTest::newRow("escape sequence")
        << QStringLiteral("\x1b[0m") << qsizetype(4) << QByteArray("\\x1b[0m");
    QTest::newRow("control characters") << QString::fromLatin1("\x01\x1b\x1f\x7f", 4)
                                        << qsizetype(4) << QByteArray("\\x01\\x1b\\x1f\\x7f");
    QTest::newRow("two-byte UTF-8")
        << QString::fromUtf8("ñÑ") << qsizetype(2) << QByteArray("\xc3\xb1\xc3\x91");
    QTest::newRow("three-byte UTF-8")
        << QString::fromUtf8("€") << qsizetype(1) << QByteArray("\xe2\x82\xac");
    QTest::newRow("a pair of halves")
        << QString::fromUtf8("\U0001F4A1") << qsizetype(2) << QByteArray("\xf0\x9f\x92\xa1");
    QTest::newRow("a lone first half, cut there")
        << QString(QChar(0xd83d)) << qsizetype(1) << QByteArray("\xef\xbf\xbd");
    QTest::newRow("a lone second half") << (QString(QChar(0xdca1)) + u'a') << qsizetype(2)
                                        << QByteArray("\xef\xbf\xbd"
                                                      "a");
    QTest::newRow("longer than kept")
        << QStringLiteral("abc") << qsizetype(7)
        << QByteArray("abc\xe2\x80\xa6 [entrada de 7 caracteres: se guardan los primeros 3]");
}

// Escaped straight into the file's bytes, and the room given beforehand is
// what the text takes.
void TestLogFile::escapedBytes()
{
    QFETCH(QString, kept);
    QFETCH(qsizetype, length);
    QFETCH(QByteArray, bytes);
    QByteArray out("before ");
    LogEntry::appendEscaped(out, kept, length);
    QCOMPARE(out, "before " + bytes);
    if (length == kept.size())
        QCOMPARE(LogEntry::escapedBytes(kept), bytes.size());
}

void TestLogFile::stampedLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qsizetype>("at");
    QTest::addColumn<bool>("stamped");
    const QByteArray stamped = LogEntry::stamp(QDateTime::currentMSecsSinceEpoch()) + "<-c1";
    QTest::newRow("as stamped") << stamped << qsizetype(0) << true;
    QTest::newRow("after another line") << "x\n" + stamped << qsizetype(2) << true;
    QTest::newRow("cut inside the time") << stamped.first(20) << qsizetype(0) << false;
    QTest::newRow("no time") << QByteArray("<-c1 sin hora, cortada") << qsizetype(0) << false;
}

void TestLogFile::stampsSayTheirOffset()
{
    // The hour the clocks repeat: the same wall time twice, told apart.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Madrid");
    tzset();
    const qint64 summer = QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch();
    const qint64 winter = summer + 3600 * 1000;
    const QByteArray first = LogEntry::stamp(summer), second = LogEntry::stamp(winter);
    qputenv("TZ", zone);
    tzset();
    QCOMPARE(first, QByteArray("2026-10-25 02:30:00.000+02:00 "));
    QCOMPARE(second, QByteArray("2026-10-25 02:30:00.000+01:00 "));
    QCOMPARE(first.size(), LogEntry::StampBytes);
    QVERIFY(LogEntry::looksStamped(second + "<-c1", 0));
}

void TestLogFile::stampedLines()
{
    QFETCH(QByteArray, line);
    QFETCH(qsizetype, at);
    QFETCH(bool, stamped);
    QCOMPARE(LogEntry::looksStamped(line, at), stamped);
    if (stamped)
        QVERIFY(stampAtStart().match(QString::fromUtf8(line.mid(at))).hasMatch());
}

void TestLogFile::writtenAfterTheHandlerWithTheirTime()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sub/lumstation.log"));
    {
        LogFile log(path);
        log.write(QStringLiteral("[Esperando Conexión]"));
        log.write(QStringLiteral("<-c1\n"));
        QVERIFY(!QFile::exists(path) || QFileInfo(path).size() == 0); // not yet
        QCoreApplication::processEvents();
        log.write(QStringLiteral("<-s")); // written when the log goes
    }
    const QStringList written = lines(path);
    QCOMPARE(written.size(), 3);
    const QStringList texts{QString::fromUtf8("[Esperando Conexión]"), "<-c1\\n", "<-s"};
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(stampAtStart().match(written[i]).hasMatch(), qPrintable(written[i]));
        QCOMPARE(written[i].mid(LogEntry::StampBytes), texts[i]);
    }
}

void TestLogFile::longEntriesThroughTheFile_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("cut");
    QTest::newRow("40,000 characters, whole") << 40000 << 3 << false;
    // Five of them pass the 4 MiB cap: the file rotates between two entries.
    QTest::newRow("1 MiB + 10, cut and marked") << LogFile::MaxEntryCharacters + 10 << 5 << true;
}

void TestLogFile::longEntriesThroughTheFile()
{
    QFETCH(int, length);
    QFETCH(int, count);
    QFETCH(bool, cut);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lumstation.log"));
    {
        LogFile log(path);
        for (int i = 0; i < count; ++i) {
            log.write(QString(length, QLatin1Char('a' + i)));
            QCoreApplication::processEvents();
        }
    }
    const QStringList written = entries(path + QStringLiteral(".1")) + entries(path);
    QCOMPARE(written.size(), count);
    for (int i = 0; i < count; ++i) {
        const QString expected = cut ? QString(LogFile::MaxEntryCharacters, QLatin1Char('a' + i))
                + QString::fromUtf8("… [entrada de %1 caracteres: se guardan los primeros %2]")
                      .arg(length)
                      .arg(LogFile::MaxEntryCharacters)
                                     : QString(length, QLatin1Char('a' + i));
        QVERIFY2(written[i] == expected, qPrintable(QStringLiteral("entry %1").arg(i)));
    }
    if (cut) {
        QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() <= LogFile::MaxBytes);
        QVERIFY(contents(path + QStringLiteral(".1")).endsWith('\n'));
    }
}

void TestLogFile::aFloodOfLongLinesWaitsBounded()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lumstation.log"));
    LogFile log(path);
    // Five 1 MiB lines inside one handler: they do not all wait for it to end.
    for (int i = 0; i < 5; ++i)
        log.write(QString(LogFile::MaxEntryCharacters, QLatin1Char('a' + i)));
    const QString older = path + QStringLiteral(".1");
    QVERIFY((entries(older) + entries(path)).size() >= 2);
    QCoreApplication::processEvents();
    QCOMPARE((entries(older) + entries(path)).size(), 5);
}

void TestLogFile::capsAndRotates()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lumstation.log"));
    LogFile log(path);
    const QString line(1000, 'x');
    const int perFile = int(LogFile::MaxBytes / 1000);
    for (int round = 0; round < LogFile::KeptFiles + 3; ++round) {
        for (int i = 0; i < perFile; ++i)
            log.write(line);
        QCoreApplication::processEvents();
    }
    QVERIFY(QFileInfo(path).size() <= LogFile::MaxBytes);
    for (int generation = 1; generation <= LogFile::KeptFiles; ++generation) {
        const QFileInfo older(path + '.' + QString::number(generation));
        QVERIFY2(older.exists(), qPrintable(older.fileName()));
        QVERIFY(older.size() <= LogFile::MaxBytes);
    }
    QVERIFY(!QFile::exists(path + '.' + QString::number(LogFile::KeptFiles + 1)));
}

void TestLogFile::unwritableIsReportedOnceThenRecovers()
{
    QTemporaryDir folder;
    // A file where the log's folder should be: no folder can be made.
    const QString blocker = folder.filePath(QStringLiteral("data"));
    QFile block(blocker);
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();
    LogFile log(blocker + QStringLiteral("/lumstation.log"));
    QSignalSpy problem(&log, &LogFile::problem);
    QSignalSpy recovered(&log, &LogFile::recovered);
    for (int i = 0; i < 5; ++i) {
        log.write(QStringLiteral("<-c1"));
        QCoreApplication::processEvents();
    }
    QCOMPARE(problem.count(), 1);
    QVERIFY(problem.first().at(0).toString().contains(blocker));

    QVERIFY(QFile::remove(blocker));
    log.write(QStringLiteral("<-s"));
    QCoreApplication::processEvents();
    QCOMPARE(recovered.count(), 1);
    QCOMPARE(problem.count(), 1);
    QVERIFY(QFileInfo(blocker + QStringLiteral("/lumstation.log")).size() > 0);
}

namespace {

enum class Change { Remove, Replace, RenameAway, RenameAwayAndCreate };

bool makeChange(Change change, const QString &path, const QByteArray &replacement)
{
    switch (change) {
    case Change::Remove:
        return QFile::remove(path);
    case Change::Replace: {
        // As an editor or a copy does it: a new file renamed over the path.
        const QString next = path + QStringLiteral(".new");
        QFile file(next);
        if (!file.open(QIODevice::WriteOnly) || file.write(replacement) != replacement.size())
            return false;
        file.close();
        return ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData())
            == 0;
    }
    case Change::RenameAway:
    case Change::RenameAwayAndCreate: {
        // logrotate's way, with or without its "create".
        const QString away = path + QStringLiteral(".1");
        QFile::remove(away);
        if (!QFile::rename(path, away))
            return false;
        if (change == Change::RenameAway)
            return true;
        QFile created(path);
        return created.open(QIODevice::WriteOnly);
    }
    }
    return false;
}

} // namespace

void TestLogFile::followsItsPath_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("before");    // the new file's lines before ours
    QTest::addColumn<bool>("earlierLinesKept"); // in path.1

    const QString removed = QStringLiteral("se había borrado o renombrado: se crea de nuevo");
    const QString replaced = QStringLiteral("se había sustituido por otro fichero");
    QTest::newRow("removed") << Change::Remove << QByteArray() << removed << QStringList() << false;
    QTest::newRow("replaced") << Change::Replace << QByteArray("otra cosa\n") << replaced
                              << QStringList{"otra cosa"} << false;
    QTest::newRow("replaced, ending inside a line")
        << Change::Replace << QByteArray("otra cosa") << replaced
        << QStringList{QStringLiteral("otra cosa") + CutMark} << false;
    QTest::newRow("renamed away (logrotate)")
        << Change::RenameAway << QByteArray() << removed << QStringList() << true;
    QTest::newRow("renamed away, a new one created (logrotate's create)")
        << Change::RenameAwayAndCreate << QByteArray() << replaced << QStringList() << true;
}

void TestLogFile::followsItsPath()
{
    QFETCH(Change, change);
    QFETCH(QByteArray, replacement);
    QFETCH(QString, said);
    QFETCH(QStringList, before);
    QFETCH(bool, earlierLinesKept);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lumstation.log"));
    LogFile log(path);
    QSignalSpy reopened(&log, &LogFile::reopened);
    QSignalSpy problem(&log, &LogFile::problem);
    const auto logged = [&log](const QString &line) {
        log.write(line);
        QCoreApplication::processEvents();
    };
    logged(QStringLiteral("<-c1"));
    logged(QStringLiteral("<-s"));
    QCOMPARE(reopened.count(), 0);

    QVERIFY(makeChange(change, path, replacement));
    logged(QStringLiteral("<-g"));
    logged(QStringLiteral("<-j"));
    QCOMPARE(reopened.count(), 1);
    const QString message = reopened.first().at(0).toString();
    QVERIFY2(message.contains(path) && message.contains(said), qPrintable(message));
    const QStringList now = lines(path);
    QCOMPARE(now.mid(0, before.size()), before);
    QCOMPARE(now.size(), before.size() + 2);
    QCOMPARE(now[before.size()].mid(LogEntry::StampBytes), QStringLiteral("<-g"));
    QCOMPARE(now[before.size() + 1].mid(LogEntry::StampBytes), QStringLiteral("<-j"));
    for (const QString &ours : now.mid(before.size()))
        QVERIFY2(stampAtStart().match(ours).hasMatch(), qPrintable(ours));
    if (earlierLinesKept)
        QCOMPARE(entries(path + QStringLiteral(".1")), QStringList({"<-c1", "<-s"}));

    // Said once per change: the next change is said again.
    QVERIFY(makeChange(change, path, replacement));
    logged(QStringLiteral("<-p"));
    QCOMPARE(reopened.count(), 2);
    QCOMPARE(lines(path).constLast().mid(LogEntry::StampBytes), QStringLiteral("<-p"));
    QCOMPARE(problem.count(), 0);
}

void TestLogFile::twoProcessesShareOneFile()
{
    // Two stations of one account, each flooding; a small cap makes them
    // rotate many times, and every file is kept to count the lines.
    constexpr int PerWriter = 6000;
    constexpr qint64 Cap = 16 * 1024;
    constexpr int Kept = 1000;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lumstation.log"));
    QProcess writers[2];
    const QChar tags[2] = {QLatin1Char('A'), QLatin1Char('B')};
    for (int i = 0; i < 2; ++i)
        writers[i].start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--flood"), path, tags[i], QString::number(PerWriter),
                          QString::number(Cap), QString::number(Kept)});
    for (QProcess &writer : writers) {
        QVERIFY(writer.waitForFinished(60000));
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer.exitCode(), 0);
        // Problems would be said; another station's rotation is not.
        QCOMPARE(writer.readAllStandardOutput(), QByteArray());
    }

    int files = 1;
    while (QFile::exists(path + QLatin1Char('.') + QString::number(files)))
        ++files;
    // A station that finds the other rotating writes on a little past the
    // cap: fewer files than the lines would fill.
    qInfo("%d files of %lld bytes", files, Cap);
    QVERIFY2(files > 10, qPrintable(QString::number(files)));
    QVERIFY(files < Kept);
    const QRegularExpression line(QStringLiteral("^([AB])-(\\d{6})-(x*)$"));
    QHash<QChar, int> next{{tags[0], 0}, {tags[1], 0}};
    // Oldest first: each writer's lines in the order it wrote them.
    for (int generation = files - 1; generation >= 0; --generation) {
        const QString name
            = generation ? path + QLatin1Char('.') + QString::number(generation) : path;
        const QByteArray bytes = contents(name);
        QVERIFY2(bytes.endsWith('\n'), qPrintable(name));
        // No station rotated a file another had just begun.
        if (generation > 0)
            QVERIFY2(bytes.size() > Cap - 200, qPrintable(name));
        for (const QString &text : entries(name)) {
            const QRegularExpressionMatch match = line.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(name + QStringLiteral(": ") + text.left(80)));
            const QChar tag = match.captured(1).at(0);
            const int number = match.captured(2).toInt();
            QVERIFY2(number == next[tag], qPrintable(text.left(12)));
            QCOMPARE(match.capturedLength(3), number % 97);
            ++next[tag];
        }
    }
    QCOMPARE(next[tags[0]], PerWriter);
    QCOMPARE(next[tags[1]], PerWriter);
}

void TestLogFile::fileSizeLimit_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("the limit lifted") << QStringLiteral("lift");
    QTest::newRow("the file renamed away") << QStringLiteral("rotate");
}

void TestLogFile::fileSizeLimit()
{
    QFETCH(QString, then);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lumstation.log"));
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--size-limit"), path, then});
    QVERIFY(writer.waitForFinished(30000));
    // The limit was a reported error, not the end of the process.
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    const QStringList said
        = QString::fromUtf8(writer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(said.filter(QStringLiteral("problem ")).size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("límite de tamaño de fichero")),
             qPrintable(said.first()));
    QCOMPARE(said.count(QStringLiteral("recovered")), 1);
    QCOMPARE(said.constLast(), QStringLiteral("done"));

    // The whole entries, then one cut by the limit.
    constexpr int Whole = SizeLimit / EntryBytes;
    const QString cutFile = then == QLatin1String("lift") ? path : path + QStringLiteral(".1");
    const QStringList cutLines = lines(cutFile);
    QVERIFY(cutLines.size() > Whole);
    for (int i = 0; i < Whole; ++i)
        QCOMPARE(cutLines[i].mid(LogEntry::StampBytes), limitedLine(i));
    const QString cut = cutLines[Whole];
    QVERIFY(stampAtStart().match(cut).hasMatch());
    QVERIFY2(limitedLine(Whole).startsWith(cut.mid(
                 LogEntry::StampBytes, SizeLimit - Whole * EntryBytes - LogEntry::StampBytes)),
             qPrintable(cut));

    if (then == QLatin1String("lift")) {
        // The cut line is finished with the mark, and the next entry has a
        // line of its own.
        QCOMPARE(cut.size(), SizeLimit - Whole * EntryBytes + CutMark.size());
        QVERIFY(cut.endsWith(CutMark));
        QCOMPARE(cutLines.size(), Whole + 2);
        QCOMPARE(cutLines.constLast().mid(LogEntry::StampBytes), QString::fromUtf8("después"));
        QCOMPARE(said.filter(QStringLiteral("reopened ")).size(), 0);
    } else {
        // The cut line stays in the file set aside, which the limit keeps
        // closed; the new file says which entry was cut, by its time.
        QCOMPARE(cutLines.size(), Whole + 1);
        QVERIFY(!contents(cutFile).endsWith('\n'));
        QCOMPARE(lines(path),
                 QStringList({cut.left(LogEntry::StampBytes) + CutMark,
                              lines(path).value(1).left(LogEntry::StampBytes)
                                  + QString::fromUtf8("después")}));
        QVERIFY(stampAtStart().match(lines(path).value(1)).hasMatch());
        QCOMPARE(said.filter(QStringLiteral("reopened ")).size(), 1);
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--flood"))
        return floodWriter(arguments.mid(2));
    if (arguments.value(1) == QLatin1String("--size-limit"))
        return sizeLimitedWriter(arguments.mid(2));
    TestLogFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log_file.moc"
