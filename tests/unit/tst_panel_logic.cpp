// The panel's rules with no window: the rooms' state and its clearing
// orders, the pictures, and the routines driven tick by tick.
#include "station/core/rooms_state.h"
#include "station/panel/rules/room_pictures.h"
#include "station/panel/rules/routines.h"

#include <QTest>

#include <algorithm>

using Rooms = QList<RoomId>;
using LitAfterSteps = QList<Rooms>;
Q_DECLARE_METATYPE(Rooms)
Q_DECLARE_METATYPE(RoutineId)

namespace {

// Every change the rooms announce, as "Sala on" or "Sala off", in order.
class ChangeLog
{
public:
    explicit ChangeLog(RoomsState &rooms)
    {
        QObject::connect(&rooms, &RoomsState::roomChanged, &rooms, [this](RoomId room, bool lit) {
            changes << roomEntry(room).planCaption.toString() + (lit ? " on" : " off");
        });
    }
    QStringList changes;
};

void lightEveryRoom(RoomsState &rooms)
{
    for (const RoomEntry &row : RoomTable)
        rooms.setLit(row.id, true);
}

Rooms sorted(Rooms rooms)
{
    std::sort(rooms.begin(), rooms.end());
    return rooms;
}

} // namespace

class TestPanelLogic : public QObject
{
    Q_OBJECT

private slots:
    void changesAreAnnouncedOnce();
    void clearingOrders_data();
    void clearingOrders();
    void lightCommands();
    void pictures();

    void routineSteps_data();
    void routineSteps();
    void settingsWithinAStepInOrder();
    void secondStartLightsNothing();
    void signOutResetPlaysAgain();
    void timersShareTheCounter();
    void counterStopsAtItsLimit();
};

void TestPanelLogic::changesAreAnnouncedOnce()
{
    RoomsState rooms;
    ChangeLog log(rooms);
    rooms.setLit(RoomId::cuarto1, true);
    rooms.setLit(RoomId::cuarto1, true); // already lit: nothing
    rooms.setLit(RoomId::garage, false); // already dark: nothing
    rooms.setLit(RoomId::cuarto1, false);
    QCOMPARE(log.changes, (QStringList{"Cuarto1 on", "Cuarto1 off"}));
    QVERIFY(!rooms.isLit(RoomId::cuarto1));
    QCOMPARE(rooms.litRooms(), Rooms{});
}

void TestPanelLogic::clearingOrders_data()
{
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QStringList>("changes");
    const QStringList general{"Sala off",    "Patio off", "Cuarto1 off", "Cuarto2 off",
                              "Cuarto3 off", "Baño off",  "Pasillo off", "Jardin off",
                              "Garage off",  "Cocina off"};
    QTest::newRow("general off, sign-out, apagar from the client") << false << general;
    QStringList typed = general;
    typed.move(9, 0);
    QTest::newRow("apagar typed at the panel") << true << typed;
}

void TestPanelLogic::clearingOrders()
{
    QFETCH(bool, typed);
    QFETCH(QStringList, changes);
    RoomsState rooms;
    lightEveryRoom(rooms);
    ChangeLog log(rooms);
    rooms.darkenAllIn(typed ? EntryAllOffOrder : AllOffOrder);
    QCOMPARE(log.changes, changes);

    // Rooms already dark announce nothing.
    rooms.setLit(RoomId::garage, true);
    rooms.setLit(RoomId::bano, true);
    log.changes.clear();
    rooms.darkenAllIn(typed ? EntryAllOffOrder : AllOffOrder);
    QCOMPARE(log.changes, (QStringList{"Baño off", "Garage off"}));
}

void TestPanelLogic::lightCommands()
{
    RoomsState rooms;
    ChangeLog log(rooms);
    for (const char *text : {"c1", "c1", "s", "ac1", "C1", "apagar", "s "})
        applyLightCommand(ParseLightCommand(QString::fromLatin1(text)), rooms);
    QCOMPARE(log.changes, (QStringList{"Cuarto1 on", "Sala on", "Cuarto1 off", "Sala off"}));
}

void TestPanelLogic::pictures()
{
    QCOMPARE(roomPicture(RoomId::cuarto1, true), (PictureChoice{u"imlimagenes", u"1cluz"}));
    QCOMPARE(roomPicture(RoomId::cuarto1, false), (PictureChoice{u"imlimagenes", u"1sluz"}));
    QCOMPARE(roomPicture(RoomId::patio, true), (PictureChoice{u"imlimagenes2", u"patioluz"}));
    QCOMPARE(roomPicture(RoomId::bano, false), (PictureChoice{u"imlimagenes", u"banosluz"}));
    QCOMPARE(roomPicture(RoomId::sala, true), (PictureChoice{u"imlimagenes2", u"salacluz"}));
    QCOMPARE(LogoPicture, (PictureChoice{u"imlimagenes2", u"LOGOS"}));
}

void TestPanelLogic::routineSteps_data()
{
    using R = RoomId;
    QTest::addColumn<RoutineId>("routine");
    QTest::addColumn<LitAfterSteps>("lit");

    QTest::newRow("tmrtobiel") << RoutineId::tobiel
                               << LitAfterSteps{
                                      {R::cuarto1, R::sala},
                                      {R::cuarto2, R::sala},
                                      {R::bano, R::cuarto2, R::cuarto3, R::pasillo, R::sala}};
    QTest::newRow("tmrvesko") << RoutineId::vesko
                              << LitAfterSteps{
                                     {R::bano, R::cuarto2, R::garage, R::jardin},
                                     {R::cuarto1, R::cuarto2, R::garage, R::sala, R::patio},
                                     {R::cuarto1, R::cuarto3, R::sala, R::patio}};
    QTest::newRow("tmrosvan") << RoutineId::osvan
                              << LitAfterSteps{{R::bano, R::cuarto1, R::pasillo, R::garage, R::sala,
                                                R::patio},
                                               {R::bano, R::pasillo, R::garage, R::jardin},
                                               {R::bano, R::cuarto3, R::pasillo}};
    QTest::newRow("tmrdalumir") << RoutineId::dalumir
                                << LitAfterSteps{{R::bano, R::cuarto2, R::pasillo, R::garage},
                                                 {R::cuarto2, R::pasillo, R::garage, R::jardin,
                                                  R::sala, R::patio},
                                                 {R::cuarto2, R::pasillo, R::patio}};
    QTest::newRow("tmrrinka") << RoutineId::rinka
                              << LitAfterSteps{
                                     {R::cuarto2, R::cocina, R::pasillo, R::garage, R::jardin},
                                     {R::cuarto1, R::cuarto2, R::cuarto3, R::pasillo, R::garage,
                                      R::jardin, R::sala, R::patio},
                                     {R::cuarto2, R::cocina, R::pasillo, R::patio}};
}

void TestPanelLogic::routineSteps()
{
    QFETCH(RoutineId, routine);
    QFETCH(LitAfterSteps, lit);
    // Whatever was lit before, step 0 sets every room.
    for (bool startLit : {false, true}) {
        RoomsState rooms;
        if (startLit)
            lightEveryRoom(rooms);
        qint16 step = 0;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(routineTick(routine, step, rooms), RoutineTimer::KeepsRunning);
            QCOMPARE(step, qint16(i + 1));
            QCOMPARE(rooms.litRooms(), sorted(lit[i]));
        }
        // The fourth tick stops the timer and changes no room.
        ChangeLog log(rooms);
        QCOMPARE(routineTick(routine, step, rooms), RoutineTimer::Stops);
        QCOMPARE(step, qint16(4));
        QCOMPARE(log.changes, QStringList{});
    }
}

void TestPanelLogic::settingsWithinAStepInOrder()
{
    // dalumir's step 1 lights cuarto1 and, last, darkens it again.
    RoomsState rooms;
    qint16 step = 0;
    routineTick(RoutineId::dalumir, step, rooms);
    ChangeLog log(rooms);
    routineTick(RoutineId::dalumir, step, rooms);
    QCOMPARE(
        log.changes,
        (QStringList{"Sala on", "Patio on", "Cuarto1 on", "Baño off", "Jardin on", "Cuarto1 off"}));
    QVERIFY(!rooms.isLit(RoomId::cuarto1));
}

void TestPanelLogic::secondStartLightsNothing()
{
    RoomsState rooms;
    qint16 step = 4; // a routine has played since sign-in
    ChangeLog log(rooms);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(routineTick(RoutineId::osvan, step, rooms), RoutineTimer::KeepsRunning);
    QCOMPARE(step, qint16(14));
    QCOMPARE(log.changes, QStringList{});
}

void TestPanelLogic::signOutResetPlaysAgain()
{
    RoomsState rooms;
    qint16 step = 7; // a timer started a second time, still running
    routineTick(RoutineId::tobiel, step, rooms);
    step = 0; // sign-out
    QCOMPARE(routineTick(RoutineId::tobiel, step, rooms), RoutineTimer::KeepsRunning);
    QCOMPARE(rooms.litRooms(), (Rooms{RoomId::cuarto1, RoomId::sala}));
    routineTick(RoutineId::tobiel, step, rooms);
    routineTick(RoutineId::tobiel, step, rooms);
    QCOMPARE(routineTick(RoutineId::tobiel, step, rooms), RoutineTimer::Stops);
    QCOMPARE(
        rooms.litRooms(),
        (Rooms{RoomId::bano, RoomId::cuarto2, RoomId::cuarto3, RoomId::pasillo, RoomId::sala}));
}

void TestPanelLogic::timersShareTheCounter()
{
    // Ticks of tobiel and quiloma's timers in turn: each step number is
    // played by whichever ticks when the counter has it.
    RoomsState rooms;
    qint16 step = 0;
    routineTick(RoutineId::tobiel, step, rooms); // tobiel's step 0
    routineTick(RoutineId::vesko, step, rooms);  // quiloma's step 1 on top of it
    QCOMPARE(rooms.litRooms(), (Rooms{RoomId::cuarto1, RoomId::patio, RoomId::sala}));
    routineTick(RoutineId::tobiel, step, rooms); // tobiel's step 2
    QCOMPARE(rooms.litRooms(),
             (Rooms{RoomId::bano, RoomId::cuarto1, RoomId::cuarto3, RoomId::pasillo, RoomId::patio,
                    RoomId::sala}));
    QCOMPARE(routineTick(RoutineId::vesko, step, rooms), RoutineTimer::Stops);
    QCOMPARE(routineTick(RoutineId::tobiel, step, rooms), RoutineTimer::KeepsRunning);
    QCOMPARE(step, qint16(5));
}

void TestPanelLogic::counterStopsAtItsLimit()
{
    RoomsState rooms;
    ChangeLog log(rooms);
    qint16 step = RoutineStepLimit - 1;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(routineTick(RoutineId::rinka, step, rooms), RoutineTimer::KeepsRunning);
        QCOMPARE(step, RoutineStepLimit); // never wraps round to replay a routine
    }
    QCOMPARE(log.changes, QStringList{});
}

QTEST_GUILESS_MAIN(TestPanelLogic)
#include "tst_panel_logic.moc"
