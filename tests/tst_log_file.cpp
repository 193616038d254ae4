#include "log_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    void oneLinePerEntry_data();
    void oneLinePerEntry();
    void writtenAfterTheHandlerWithTheirTime();
    void capsAndRotates();
    void unwritableIsReportedOnceThenRecovers();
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
    QTest::newRow("tab, NUL, backslash")
        << QString::fromLatin1("a\tb\0c\\", 6) << QStringLiteral("a\\tb\\x00c\\\\");
    QTest::newRow("too long") << QString(LogFile::MaxEntryCharacters + 10, 'z')
                              << QString(LogFile::MaxEntryCharacters, 'z')
            + QString::fromUtf8("… [%1 caracteres en total]").arg(LogFile::MaxEntryCharacters + 10);
}

void TestLogFile::oneLinePerEntry()
{
    QFETCH(QString, line);
    QFETCH(QString, entry);
    QCOMPARE(LogFile::entryText(line), entry);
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
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    const QStringList texts{QString::fromUtf8("[Esperando Conexión]"), "<-c1\\n", "<-s"};
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(stamp.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        QCOMPARE(lines[i].mid(24), texts[i]);
    }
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

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"
