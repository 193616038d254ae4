#include "event_log.h"

#include <QScrollBar>
#include <QTest>

class TestEventLog : public QObject
{
    Q_OBJECT

private slots:
    void keepsEveryLineWhole();
    void shownOnOneRow_data();
    void shownOnOneRow();
    void oldestLinesGiveWay_data();
    void oldestLinesGiveWay();
    void followsTheNewestLineUnlessScrolledBack();
    void pickingARow();
};

void TestEventLog::keepsEveryLineWhole()
{
    EventLog log;
    const QStringList lines{"[Esperando Conexión]", "<-c1\r\n", QString(5000, 'x'), "<-", ""};
    for (const QString &line : lines)
        log.append(line);
    QCOMPARE(log.count(), lines.size());
    QCOMPARE(log.lines(), lines);
    QCOMPARE(log.line(2).size(), 5000);
}

void TestEventLog::shownOnOneRow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "<-c1"
                           << "<-c1";
    QTest::newRow("line end") << "<-c1\r\n" << QString::fromUtf8("<-c1\u240d\u240a");
    QTest::newRow("tab and NUL") << QString::fromLatin1("a\tb\0c", 5)
                                 << QString::fromUtf8("a\u2409b\u2400c");
    QTest::newRow("delete") << "x\x7f" << QString::fromUtf8("x\u2421");
    QTest::newRow("Latin-1 kept") << QString::fromLatin1("<-ba\xf1o")
                                  << QString::fromUtf8("<-baño");
    QTest::newRow("just fits") << QString(EventLog::ShownCharacters, 'a')
                               << QString(EventLog::ShownCharacters, 'a');
    QTest::newRow("too long") << QString(1000000, 'a')
                              << QString(EventLog::ShownCharacters, 'a')
            + QString::fromUtf8("… [1000000 caracteres en total]");
}

void TestEventLog::shownOnOneRow()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QCOMPARE(EventLog::shownText(line), shown);
}

void TestEventLog::oldestLinesGiveWay_data()
{
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<qsizetype>("maxCharacters");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("by lines") << 3 << qsizetype(1000) << QStringList{"1", "2", "3", "4", "5"}
                              << QStringList{"3", "4", "5"};
    QTest::newRow("by characters")
        << 100 << qsizetype(10) << QStringList{"aaaa", "bbbb", "cccc", "dd"}
        << QStringList{"bbbb", "cccc", "dd"};
    QTest::newRow("one huge line stays")
        << 100 << qsizetype(10) << QStringList{"a", QString(50, 'z')}
        << QStringList{QString(50, 'z')};
}

void TestEventLog::oldestLinesGiveWay()
{
    QFETCH(int, maxLines);
    QFETCH(qsizetype, maxCharacters);
    QFETCH(QStringList, appended);
    QFETCH(QStringList, kept);
    EventLog log;
    log.setCapacity(maxLines, maxCharacters);
    for (const QString &line : appended)
        log.append(line);
    QCOMPARE(log.lines(), kept);
}

void TestEventLog::followsTheNewestLineUnlessScrolledBack()
{
    EventLog log;
    log.setCapacity(500, EventLog::MaxCharacters);
    log.resize(180, 120);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QScrollBar *bar = log.verticalScrollBar();
    for (int i = 0; i < 450; ++i)
        log.append(QString::number(i));
    QCoreApplication::processEvents(); // the view catches up after the handler
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled back, the reader keeps the same lines in sight, even as the
    // oldest give way.
    bar->setValue(300);
    for (int i = 450; i < 550; ++i)
        log.append(QString::number(i));
    QCoreApplication::processEvents();
    QCOMPARE(log.count(), 500);
    QCOMPARE(log.line(0), QStringLiteral("50"));
    QCOMPARE(log.line(bar->value()), QStringLiteral("300"));

    bar->setValue(bar->maximum());
    log.append(QStringLiteral("new"));
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(log.line(log.count() - 1), QStringLiteral("new"));
}

void TestEventLog::pickingARow()
{
    EventLog log;
    log.resize(180, 120);
    for (int i = 0; i < 30; ++i)
        log.append(QString::number(i));
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QCoreApplication::processEvents();
    QCOMPARE(log.currentRow(), -1);
    QTest::keyClick(&log, Qt::Key_Home);
    QCOMPARE(log.currentRow(), 0);
    QCOMPARE(log.verticalScrollBar()->value(), 0);
    QTest::keyClick(&log, Qt::Key_Down);
    QCOMPARE(log.currentRow(), 1);
    QTest::keyClick(&log, Qt::Key_End);
    QCOMPARE(log.currentRow(), 29);
    QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
}

QTEST_MAIN(TestEventLog)
#include "tst_event_log.moc"
