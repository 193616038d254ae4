#include "shared/widgets/colour_button.h"
#include "shared/widgets/house_plan.h"

#include <QScreen>
#include <QSignalSpy>
#include <QTest>

class TestHousePlan : public QObject
{
    Q_OBJECT

private slots:
    void placesAtOrigin_data();
    void placesAtOrigin();
    void neighboursShareOneLine();
    void tabOrder_data();
    void tabOrder();
    void paintsExactColour();
    void pressingChangesNothing();
    void aRoomChangeRepaintsThatRoomOnly();
};

// The five windows' plan origins, in twips.
void TestHousePlan::placesAtOrigin_data()
{
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QRect>("expectedTwips");

    const QString garage = QStringLiteral("cmdgarage");
    QTest::newRow("frmControl garage")
        << QPoint(3840, 1800) << garage << QRect(5520, 5520, 975, 1215);
    QTest::newRow("frmLumboard garage")
        << QPoint(3360, 600) << garage << QRect(5040, 4320, 975, 1215);
    QTest::newRow("frmAyuda2 cuarto3")
        << QPoint(3480, 1800) << "cmdcuarto3" << QRect(4800, 2400, 1335, 1215);
    QTest::newRow("cliente patio")
        << QPoint(4560, 1080) << "cmdpatio" << QRect(4560, 1080, 2655, 615);
    QTest::newRow("frmAyuda jardin")
        << QPoint(3480, 1920) << "cmdjardin" << QRect(3480, 6360, 1695, 495);
    QTest::newRow("frmAyuda baño")
        << QPoint(3480, 1920) << QString::fromUtf8("cmdbaño") << QRect(3480, 3720, 975, 855);
}

void TestHousePlan::placesAtOrigin()
{
    QFETCH(QPoint, origin);
    QFETCH(QString, button);
    QFETCH(QRect, expectedTwips);
    QWidget window;
    HousePlan plan(&window, origin, Qt::white, HousePlan::TabOrder::Rising);
    auto *found = window.findChild<QPushButton *>(button);
    QVERIFY(found);
    const QRect inWindow(found->mapTo(&window, QPoint(0, 0)), found->size());
    const QRect expected(expectedTwips.x() / 15, expectedTwips.y() / 15, expectedTwips.width() / 15,
                         expectedTwips.height() / 15);
    QCOMPARE(inWindow, expected);
}

void TestHousePlan::neighboursShareOneLine()
{
    QWidget window;
    HousePlan plan(&window, QPoint(0, 0), Qt::white, HousePlan::TabOrder::Rising);
    const QRect patio = plan.button(RoomId::patio)->geometry();
    const QRect cuarto2 = plan.button(RoomId::cuarto2)->geometry();
    const QRect cuarto3 = plan.button(RoomId::cuarto3)->geometry();
    QCOMPARE(cuarto2.top(), patio.bottom());
    QCOMPARE(cuarto3.left(), cuarto2.right());
    QCOMPARE(plan.size(), QSize(177, 329));
    QRect all;
    for (const RoomEntry &row : RoomTable)
        all |= plan.button(row.id)->geometry();
    QCOMPARE(all, QRect(0, 0, 177, 329));
}

void TestHousePlan::tabOrder_data()
{
    QTest::addColumn<bool>("rising");
    QTest::newRow("rising") << true;
    QTest::newRow("falling") << false;
}

void TestHousePlan::tabOrder()
{
    QFETCH(bool, rising);
    QWidget window;
    HousePlan plan(&window, QPoint(0, 0), Qt::white,
                   rising ? HousePlan::TabOrder::Rising : HousePlan::TabOrder::Falling);
    QStringList expected{
        "cmdpatio",   "cmdcuarto2", "cmdcuarto3", "cmdpasillo", QString::fromUtf8("cmdbaño"),
        "cmdcuarto1", "cmdcocina",  "cmdsala",    "cmdjardin",  "cmdgarage"};
    if (!rising)
        std::reverse(expected.begin(), expected.end());
    const QList<QWidget *> chain = plan.tabChain();
    QStringList names;
    for (QWidget *w : chain)
        names << w->objectName();
    QCOMPARE(names, expected);
    // The focus chain itself follows the same order.
    for (int i = 1; i < chain.size(); ++i)
        QCOMPARE(chain[i - 1]->nextInFocusChain(), chain[i]);
}

void TestHousePlan::paintsExactColour()
{
    QWidget window;
    window.resize(300, 400);
    const QColor initial(250, 240, 230);
    HousePlan plan(&window, QPoint(0, 0), initial, HousePlan::TabOrder::Rising);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto faceAt = [&](RoomId room) {
        QPushButton *button = plan.button(room);
        const QImage image = button->grab().toImage();
        // A point of the face away from the caption and the border.
        return QColor(image.pixel(4, 4));
    };
    QCOMPARE(faceAt(RoomId::sala), initial);
    plan.lightRoom(RoomId::sala);
    QCOMPARE(faceAt(RoomId::sala), QColor(255, 255, 0));
    plan.lightRoom(RoomId::sala);
    QCOMPARE(faceAt(RoomId::sala), QColor(255, 255, 0));
    plan.darkenRoom(RoomId::sala);
    QCOMPARE(faceAt(RoomId::sala), QColor(255, 255, 255));
    QCOMPARE(faceAt(RoomId::cocina), initial);

    plan.lightRoom(RoomId::garage);
    plan.lightRoom(RoomId::bano);
    plan.darkenAll();
    for (const RoomEntry &row : RoomTable)
        QCOMPARE(faceAt(row.id), QColor(255, 255, 255));

    // The whole face, not just a corner: every pixel inside the border line
    // that the caption leaves alone is the lit colour.
    plan.lightRoom(RoomId::cuarto1);
    const QImage face = plan.button(RoomId::cuarto1)->grab().toImage();
    int yellow = 0, inner = 0;
    for (int y = 2; y < face.height() - 2; ++y)
        for (int x = 2; x < face.width() - 2; ++x, ++inner)
            yellow += QColor(face.pixel(x, y)) == QColor(255, 255, 0);
    QVERIFY2(yellow > inner * 9 / 10,
             qPrintable(QString::number(yellow) + "/" + QString::number(inner)));
}

void TestHousePlan::pressingChangesNothing()
{
    QWidget window;
    HousePlan plan(&window, QPoint(0, 0), Qt::white, HousePlan::TabOrder::Rising);
    plan.lightRoom(RoomId::cuarto1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const RoomEntry &row : RoomTable) {
        ColourButton *button = plan.button(row.id);
        const QColor before = button->faceColour();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->faceColour(), before);
        QVERIFY(button->hasFocus());
    }
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject
{
public:
    QHash<QObject *, int> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

// A room that lights or darkens repaints its own face and nothing else, and
// what the screen shows afterwards is what a full repaint draws.
void TestHousePlan::aRoomChangeRepaintsThatRoomOnly()
{
    QWidget window;
    window.resize(260, 360);
    HousePlan plan(&window, QPoint(0, 0), Qt::white, HousePlan::TabOrder::Rising);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter;
    for (const RoomEntry &row : RoomTable)
        plan.button(row.id)->installEventFilter(&counter);
    const auto settle = [] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    };
    settle();

    for (const bool lit : {true, false}) {
        counter.paints.clear();
        plan.setLit(RoomId::cuarto1, lit);
        settle();
        QCOMPARE(counter.paints.value(plan.button(RoomId::cuarto1)), 1);
        for (const RoomEntry &row : RoomTable)
            if (row.id != RoomId::cuarto1)
                QCOMPARE(counter.paints.value(plan.button(row.id)), 0); // no neighbour

        const QImage shown = window.screen()
                                 ->grabWindow(window.winId(), 0, 0, window.width(), window.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage full = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown, full);
    }
}

QTEST_MAIN(TestHousePlan)
#include "tst_house_plan.moc"
