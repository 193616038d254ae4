#include "board/board_window.h"
#include "shared/widgets/colour_button.h"
#include "shared/widgets/house_plan.h"
#include "tests/support/pty_pair.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

using Reads = QList<QByteArray>;
using Lit = QList<RoomId>;
Q_DECLARE_METATYPE(Lit)

class TestLumboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandsPaintThePlan_data();
    void commandsPaintThePlan();
    void opensWithEveryRoomWhite();
    void missingPortFailsTheLoad();
    void cableGoneAndBack();
    void decorativeText();
    void tabLeavesTheText();

private:
    Lit litRooms() const;
    void send(const QByteArray &read);

    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<BoardWindow> m_window;
};

void TestLumboard::init()
{
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_window = std::make_unique<BoardWindow>(m_cable->slaveName());
    QVERIFY2(m_window->load(), qPrintable(m_window->errorString()));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestLumboard::cleanup()
{
    m_window.reset();
    m_cable.reset();
}

Lit TestLumboard::litRooms() const
{
    Lit lit;
    for (const RoomEntry &row : RoomTable)
        if (m_window->plan()->button(row.id)->faceColour() == HousePlan::litColour())
            lit << row.id;
    return lit;
}

// Writes one read's worth and waits until the panel has taken it, so that
// the next write arrives as a read of its own.
void TestLumboard::send(const QByteArray &read)
{
    QVERIFY(m_cable->write(read));
    // The panel leaves nothing waiting once it has handled the arrival.
    QTest::qWait(60);
}

void TestLumboard::commandsPaintThePlan_data()
{
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<Lit>("lit");

    QTest::newRow("code lights") << Reads{"ba"} << Lit{RoomId::bano};
    QTest::newRow("off code darkens") << Reads{"ba", "aba"} << Lit{};
    QTest::newRow("twice stays lit") << Reads{"ba", "ba"} << Lit{RoomId::bano};
    QTest::newRow("apagar") << Reads{"ba", "c1", "g", "apagar"} << Lit{};
    QTest::newRow("several") << Reads{"c1", "s", "p", "pa"}
                             << Lit{RoomId::cuarto1, RoomId::pasillo, RoomId::patio, RoomId::sala};
    QTest::newRow("capitals") << Reads{"BA"} << Lit{};
    QTest::newRow("leading blank") << Reads{" ba"} << Lit{};
    QTest::newRow("CR after") << Reads{"ba\r"} << Lit{};
    QTest::newRow("LF after") << Reads{"ba\n"} << Lit{};
    QTest::newRow("run together") << Reads{"bac1"} << Lit{};
    QTest::newRow("NUL kept") << Reads{QByteArray("ba\0", 3)} << Lit{};
    QTest::newRow("pa split lights the patio") << Reads{"p", "a"} << Lit{RoomId::patio};
    QTest::newRow("ap split lights the patio") << Reads{"a", "p"} << Lit{RoomId::patio};
    QTest::newRow("c1 split does nothing") << Reads{"c", "1"} << Lit{};
}

void TestLumboard::commandsPaintThePlan()
{
    QFETCH(Reads, reads);
    QFETCH(Lit, lit);
    for (const QByteArray &read : reads)
        send(read);
    QTRY_COMPARE(litRooms(), lit);
}

void TestLumboard::opensWithEveryRoomWhite()
{
    for (const RoomEntry &row : RoomTable)
        QCOMPARE(m_window->plan()->button(row.id)->faceColour(), QColor(Qt::white));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Ondravel"));
    // The plan stands at its origin in the window: the garage at 5040, 4320 twips.
    QWidget *garage = m_window->plan()->button(RoomId::garage);
    QCOMPARE(garage->mapTo(m_window.get(), QPoint(0, 0)), QPoint(5040 / 15, 4320 / 15));
    QCOMPARE(QApplication::focusWidget(), m_window->plan()->button(RoomId::patio));
    // Nothing is ever written back to the line.
    send("ba");
    QTest::qWait(50);
    QCOMPARE(m_cable->received(), QByteArray());
}

void TestLumboard::missingPortFailsTheLoad()
{
    BoardWindow window(QStringLiteral("/dev/no-such-serial-port"));
    QVERIFY(!window.load());
    QVERIFY2(window.errorString().contains("/dev/no-such-serial-port"),
             qPrintable(window.errorString()));
}

void TestLumboard::cableGoneAndBack()
{
    // The board reaches its line through a fixed name, as a virtual cable's
    // link would be; the device behind it goes away and comes back.
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyMaqueta"));
    QVERIFY(QFile::link(m_cable->slaveName(), link));
    m_window = std::make_unique<BoardWindow>(link);
    QVERIFY(m_window->load());
    m_window->show();
    send("c1");
    QTRY_COMPARE(litRooms(), Lit{RoomId::cuarto1});

    const QLabel *state = m_window->findChild<QLabel *>(QStringLiteral("lblestado"));
    QVERIFY(!state->isVisible());
    m_cable->close();
    QFile::remove(link);
    QTRY_VERIFY(state->isVisible());
    QVERIFY2(state->text().contains(QStringLiteral("ya no existe")), qPrintable(state->text()));
    const QString lost = state->text();
    QTest::qWait(1500); // the tries find nothing, and say nothing new
    QCOMPARE(state->text(), lost);
    QVERIFY(m_window->findChildren<QMessageBox *>().isEmpty());
    QVERIFY(m_window->isVisible());
    QCOMPARE(litRooms(), Lit{RoomId::cuarto1});
    // Below the plan: it hides no room.
    QVERIFY(state->geometry().top() >= m_window->plan()->geometry().bottom());

    m_cable = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(m_cable->slaveName(), link));
    QTRY_VERIFY_WITH_TIMEOUT(state->text().contains(QStringLiteral("funciona de nuevo")), 3000);
    send("s");
    QTRY_COMPARE(litRooms(), (Lit{RoomId::cuarto1, RoomId::sala}));
}

void TestLumboard::decorativeText()
{
    QCOMPARE(BoardWindow::PsalmText.size(), 554);
    const QStringList lines = BoardWindow::PsalmText.split(QStringLiteral("\r\n"));
    // 19 verses, an empty line, the psalm's name, each ended by CR LF.
    QCOMPARE(lines.size(), 22);
    QVERIFY(lines.last().isEmpty());
    QVERIFY(lines[19].isEmpty());
    for (int i = 0; i < 19; ++i)
        QVERIFY(!lines[i].isEmpty());
    QVERIFY(lines[20].startsWith(QStringLiteral("Salmo")));
    QVERIFY(!BoardWindow::PsalmText.contains(QRegularExpression("[^\r]\n")));
    auto *text = m_window->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
    QVERIFY(text->toPlainText().startsWith(lines.first()));
}

void TestLumboard::tabLeavesTheText()
{
    auto *text = m_window->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
    const QString before = text->toPlainText();
    text->setFocus();
    QCOMPARE(QApplication::focusWidget(), text);
    QTest::keyClick(text, Qt::Key_Tab);
    // Text1 is last in the tab order: the focus goes round to the patio.
    QCOMPARE(QApplication::focusWidget(), m_window->plan()->button(RoomId::patio));
    QCOMPARE(text->toPlainText(), before);
    QTest::keyClick(m_window->plan()->button(RoomId::patio), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), text);
}

QTEST_MAIN(TestLumboard)
#include "tst_lumboard.moc"
