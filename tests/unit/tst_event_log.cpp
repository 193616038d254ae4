#include "shared/widgets/event_log.h"

#include <QScreen>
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
    void drawsOnlyNewRowsYetShowsAllRight_data();
    void drawsOnlyNewRowsYetShowsAllRight();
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

void TestEventLog::drawsOnlyNewRowsYetShowsAllRight_data()
{
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("appends"); // one at a time, each shown before the next
    QTest::addColumn<bool>("scrolledBack");

    QTest::newRow("filling the view") << 1000 << 5 << false;
    QTest::newRow("past the view") << 1000 << 40 << false;
    QTest::newRow("at capacity, old lines giving way") << 12 << 40 << false;
    QTest::newRow("reader scrolled back") << 1000 << 40 << true;
    QTest::newRow("scrolled back while old lines give way") << 30 << 40 << true;
}

// The view draws only what changed; what it shows must be what a full
// repaint of the same lines shows, pixel for pixel.
void TestEventLog::drawsOnlyNewRowsYetShowsAllRight()
{
    QFETCH(int, maxLines);
    QFETCH(int, appends);
    QFETCH(bool, scrolledBack);
    EventLog log;
    log.setCapacity(maxLines, 1 << 20);
    log.resize(200, 160);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QWidget *view = log.viewport();
    int painted = 0;
    for (int i = 0; i < appends; ++i) {
        // Shown as the event loop shows it: the view catches up, then paints.
        const auto settle = [] {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        };
        log.append(QStringLiteral("<-línea %1").arg(i));
        settle();
        if (scrolledBack && i == 25) {
            log.verticalScrollBar()->setValue(3);
            settle();
        }
        // What is on screen, against every row drawn afresh.
        const QPoint at = view->mapTo(&log, QPoint(0, 0));
        const QImage shown
            = log.screen()
                  ->grabWindow(log.winId(), at.x(), at.y(), view->width(), view->height())
                  .toImage()
                  .convertToFormat(QImage::Format_RGB32);
        const QImage full = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (shown != full)
            QFAIL(qPrintable(QStringLiteral("after line %1 the view differs").arg(i)));
        ++painted;
    }
    QCOMPARE(painted, appends);
    if (scrolledBack)
        QVERIFY(log.verticalScrollBar()->value() < log.verticalScrollBar()->maximum());
}

QTEST_MAIN(TestEventLog)
#include "tst_event_log.moc"
