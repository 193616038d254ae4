// The control panel's sign-in and sign-out, command entry ("Transmitir")
// and the users' routines, on a real panel: its serial line a
// pseudo-terminal, its client on loopback.
#include "shared/widgets/colour_button.h"
#include "shared/widgets/house_plan.h"
#include "shared/widgets/room_controls.h"
#include "station/panel/user_controls.h"
#include "tests/support/station_fixture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>

using Rooms = QList<RoomId>;
using Names = QSet<QString>;
Q_DECLARE_METATYPE(Rooms)

namespace {

// Every control of the panel but the plan's buttons.
QStringList panelControls()
{
    QStringList names{"Label1_0",    "Label1_1",   "txtIPservidor", "Label2",      "txtPuerto",
                      "lbltobiel",   "lbldalumir", "lblquiloma",    "lblosvan",    "lblrinka",
                      "lblnombre",   "txtnombre",  "cmdnombre",     "lblpassword", "txtpassword",
                      "cmdpassword", "imgimagen",  "cmdtobiel",     "cmdquiloma",  "cmddalumir",
                      "cmdosvan",    "cmdrinka",   "cmdapagar",     "cmdsesion",   "cmdsalir",
                      "lstDatos",    "txtdisplay", "cmdtransmitir"};
    for (const RoomControls &row : RoomControlTable)
        names << row.checkBoxName.toString();
    return names;
}

const Names SignedOut{"Label1_0",  "Label1_1",  "txtIPservidor", "Label2",
                      "txtPuerto", "lblnombre", "txtnombre",     "cmdnombre",
                      "cmdsesion", "cmdsalir",  "lstDatos"};

// What an accepted name shows, the greeting label aside.
Names nameAccepted()
{
    Names names = SignedOut;
    names.remove(QStringLiteral("lblnombre"));
    names += Names{"imgimagen",   "cmdpassword", "txtpassword",  "cmdapagar",
                   "lblpassword", "txtdisplay",  "cmdtransmitir"};
    for (const RoomControls &row : RoomControlTable)
        names << row.checkBoxName.toString();
    return names;
}

} // namespace

class TestStationSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void nameCheck_data();
    void nameCheck();
    void passwordCheck_data();
    void passwordCheck();
    void passwordBoxShowsStars();
    void enterPressesTheDefaultButton();
    void signOut();
    void signOutAfterRefusedName();
    void damagedPasswordEntry();
    void factoryPasswords();

    void transmit_data();
    void transmit();
    void transmitApagarClearsKitchenFirst();
    void longTextGoesOutWhole();

    void routineInRealTime();
    void secondStartThenSignOut();

private:
    QWidget *control(const QString &name) const;
    QLineEdit *edit(const char *name) const { return m_rig->control<QLineEdit>(name); }
    QPushButton *button(const char *name) const { return m_rig->control<QPushButton>(name); }
    Names shownControls() const;
    void lightEveryRoomAndRecordClearing(Rooms &cleared);

    std::unique_ptr<PanelRig> m_rig;
};

void TestStationSession::init()
{
    m_rig = std::make_unique<PanelRig>();
    QVERIFY(m_rig->cable->isValid());
    QVERIFY(m_rig->open());
}

void TestStationSession::cleanup()
{
    m_rig.reset();
}

QWidget *TestStationSession::control(const QString &name) const
{
    QWidget *found = m_rig->panel->findChild<QWidget *>(name);
    Q_ASSERT(found);
    return found;
}

Names TestStationSession::shownControls() const
{
    Names shown;
    for (const QString &name : panelControls())
        if (control(name)->isVisible())
            shown << name;
    return shown;
}

// Ticks every room's box, then notes each room that goes dark, in order.
void TestStationSession::lightEveryRoomAndRecordClearing(Rooms &cleared)
{
    for (const RoomEntry &row : RoomTable)
        m_rig->panel->roomBox(row.id)->setChecked(true);
    connect(&m_rig->panel->rooms(), &RoomsState::roomChanged, this,
            [&cleared](RoomId room, bool lit) {
                if (!lit)
                    cleared << room;
            });
}

void TestStationSession::nameCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("greeting"); // empty: refused

    for (int i = 0; i < UserCount; ++i)
        QTest::newRow(UserTable[i].loginName.toLatin1())
            << UserTable[i].loginName.toString() << UserControlTable[i].greetingLabel.toString();
    QTest::newRow("capital first letter") << "Tobiel"
                                          << "";
    QTest::newRow("trailing blank") << "tobiel "
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("a greeting, not a name") << "rinka"
                                            << "";
}

void TestStationSession::nameCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, greeting);
    m_rig->panel->roomBox(RoomId::garage)->setChecked(true); // kept while hidden
    if (name.isEmpty())
        button("cmdnombre")->click(); // nothing typed: no default button yet
    else
        m_rig->typeName(name);

    QCOMPARE(m_rig->beeps, greeting.isEmpty() ? 5 : 4);
    Names expected = SignedOut;
    if (!greeting.isEmpty())
        expected = nameAccepted() << greeting;
    QCOMPARE(shownControls(), expected);
    QVERIFY(!edit("txtnombre")->isEnabled());
    QVERIFY(!button("cmdnombre")->isEnabled());
    QVERIFY(edit("txtpassword")->isEnabled());
    QVERIFY(button("cmdpassword")->isEnabled());
    QCOMPARE(edit("txtnombre")->text(), name); // the accepted name stays in its box
    if (!greeting.isEmpty()) {
        QVERIFY(m_rig->panel->roomBox(RoomId::garage)->isChecked());
        QCOMPARE(m_rig->panel->pictureKey(), QStringLiteral("garagecluz"));
        QCOMPARE(QApplication::focusWidget(), edit("txtpassword"));
    }
    // Signing in is the panel's business only.
    QCOMPARE(m_rig->log().size(), 1);
    QTest::qWait(20);
    QCOMPARE(m_rig->cable->received(), QByteArray());
}

void TestStationSession::passwordCheck_data()
{
    QTest::addColumn<int>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("routineButton"); // empty: none shown

    for (int i = 0; i < UserCount; ++i)
        QTest::newRow(UserTable[i].loginName.toLatin1())
            << i << OwnPasswords[i] << UserControlTable[i].routineButton.toString();
    QTest::newRow("quiloma with tobiel's password") << 1 << OwnPasswords[0] << "";
    QTest::newRow("in capitals") << 1 << OwnPasswords[1].toUpper() << "";
    QTest::newRow("trailing blank") << 1 << OwnPasswords[1] + ' ' << "";
    QTest::newRow("empty") << 3 << ""
                           << "";
}

void TestStationSession::passwordCheck()
{
    QFETCH(int, user);
    QFETCH(QString, password);
    QFETCH(QString, routineButton);
    QVERIFY(m_rig->connectClient());
    if (password.isEmpty()) {
        m_rig->typeName(UserTable[user].loginName.toString());
        button("cmdpassword")->click();
    } else {
        m_rig->signIn(user, password);
    }

    QCOMPARE(m_rig->beeps, 4); // the name's, none for the password
    Names expected = nameAccepted() << UserControlTable[user].greetingLabel.toString();
    if (!routineButton.isEmpty())
        expected << routineButton;
    QCOMPARE(shownControls(), expected);
    QVERIFY(!edit("txtpassword")->isEnabled());
    QVERIFY(!button("cmdpassword")->isEnabled());
    // Kept, right or wrong, and shown as stars in the locked box.
    QCOMPARE(edit("txtpassword")->text(), password);
    QCOMPARE(edit("txtpassword")->displayText(), QString(password.size(), u'*'));

    // The rooms and the command entry stay usable whatever the password.
    for (const RoomEntry &row : RoomTable)
        QVERIFY(m_rig->panel->roomBox(row.id)->isEnabled());
    QVERIFY(edit("txtdisplay")->isEnabled());
    QVERIFY(button("cmdtransmitir")->isEnabled());

    // Nothing logged, sent or written, least of all the password.
    QCOMPARE(m_rig->log().size(), 2);
    QTest::qWait(20);
    QCOMPARE(m_rig->cable->received(), QByteArray());
    QCOMPARE(m_rig->client->socket.bytesAvailable(), 0);

    // Sign-out leaves the box as it is; the next name check empties it.
    button("cmdsesion")->click();
    QCOMPARE(edit("txtpassword")->text(), password);
    m_rig->typeName(UserTable[user].loginName.toString());
    QCOMPARE(edit("txtpassword")->text(), QString());
    QVERIFY(edit("txtpassword")->isEnabled());
}

void TestStationSession::passwordBoxShowsStars()
{
    m_rig->typeName(QStringLiteral("dalumir"));
    QTest::keyClicks(edit("txtpassword"), QStringLiteral("valbek"));
    QCOMPARE(edit("txtpassword")->displayText(), QStringLiteral("******"));
}

void TestStationSession::enterPressesTheDefaultButton()
{
    QVERIFY(!button("cmdnombre")->isDefault() && !button("cmdpassword")->isDefault());
    QTest::keyClick(edit("txtnombre"), Qt::Key_Return);
    QCOMPARE(m_rig->beeps, 0); // no default button yet: Enter does nothing

    QTest::keyClicks(edit("txtnombre"), QStringLiteral("osvan"));
    QVERIFY(button("cmdnombre")->isDefault());
    QVERIFY(!button("cmdpassword")->isDefault());
    QTest::keyClick(edit("txtnombre"), Qt::Key_Enter); // the keypad's Enter too
    QCOMPARE(m_rig->beeps, 4);
    // The password box was already empty: the role stays where it was, on a
    // button now disabled, so Enter does nothing.
    QVERIFY(button("cmdnombre")->isDefault());
    QTest::keyClick(edit("txtpassword"), Qt::Key_Return);
    QCOMPARE(m_rig->beeps, 4);

    QTest::keyClicks(edit("txtpassword"), OwnPasswords[3]);
    QVERIFY(button("cmdpassword")->isDefault());
    QVERIFY(!button("cmdnombre")->isDefault());
    // Enter pressed anywhere on the panel, here on a room box.
    QTest::keyClick(m_rig->panel->roomBox(RoomId::sala), Qt::Key_Return);
    QVERIFY(control("cmdosvan")->isVisible());

    // Sign-out empties the name box, which held the name: its button
    // takes the role back.
    button("cmdsesion")->click();
    QVERIFY(button("cmdnombre")->isDefault());
    QVERIFY(!button("cmdpassword")->isDefault());
    QCOMPARE(QApplication::focusWidget(), edit("txtnombre"));
}

void TestStationSession::signOut()
{
    QVERIFY(m_rig->connectClient());
    m_rig->signIn(0, OwnPasswords[0]);
    edit("txtdisplay")->setText(QStringLiteral("c2"));
    Rooms cleared;
    lightEveryRoomAndRecordClearing(cleared);
    const QStringList logBefore = m_rig->log();

    button("cmdsesion")->click();

    QCOMPARE(shownControls(), SignedOut);
    QCOMPARE(cleared, Rooms(AllOffOrder.begin(), AllOffOrder.end()));
    for (const RoomEntry &row : RoomTable) {
        QVERIFY(!m_rig->panel->roomBox(row.id)->isChecked());
        QCOMPARE(m_rig->panel->plan()->button(row.id)->faceColour(), HousePlan::darkColour());
    }
    QCOMPARE(m_rig->panel->pictureKey(), QStringLiteral("LOGOS")); // in the hidden picture box
    QVERIFY(edit("txtnombre")->isEnabled() && button("cmdnombre")->isEnabled());
    QCOMPARE(edit("txtnombre")->text(), QString());
    QCOMPARE(edit("txtdisplay")->text(), QStringLiteral("c2")); // left as it was
    QCOMPARE(m_rig->panel->currentRoutineStep(), qint16(0));
    QCOMPARE(m_rig->log(), logBefore); // the log and the link stay
    QTest::qWait(30);
    QCOMPARE(m_rig->cable->received(), QByteArray()); // the house keeps its lights
    QCOMPARE(m_rig->client->socket.bytesAvailable(), 0);
    QCOMPARE(m_rig->client->socket.state(), QAbstractSocket::ConnectedState);

    // And the next user signs in as the first did.
    m_rig->beeps = 0;
    m_rig->signIn(4, OwnPasswords[4]);
    QCOMPARE(m_rig->beeps, 4);
    QCOMPARE(shownControls(),
             nameAccepted() << "lblrinka"
                            << "cmdrinka");
}

void TestStationSession::signOutAfterRefusedName()
{
    m_rig->typeName(QStringLiteral("nadie"));
    QCOMPARE(m_rig->beeps, 5);
    // Only "C&errar Sesion" leads anywhere.
    QVERIFY(!edit("txtnombre")->isEnabled());
    button("cmdsesion")->click();
    QCOMPARE(shownControls(), SignedOut);
    QVERIFY(edit("txtnombre")->isEnabled());
    m_rig->typeName(QStringLiteral("quiloma"));
    QCOMPARE(m_rig->beeps, 9);
    QVERIFY(control("lblquiloma")->isVisible());
}

void TestStationSession::damagedPasswordEntry()
{
    QTemporaryDir folder;
    StationOptions options = m_rig->options();
    options.settingsFile = folder.filePath(QStringLiteral("lumstation.conf"));
    QByteArray settings;
    for (const QByteArray &line : OwnPasswordsSettings.split('\n'))
        settings
            += (line.startsWith("quiloma=") ? "quiloma=pbkdf2-sha256$40000$roto" : line) + '\n';
    QFile file(options.settingsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();
    QVERIFY(m_rig->open(options));

    m_rig->signIn(1, OwnPasswords[1]);
    QVERIFY(!control("cmdquiloma")->isVisible());
    const QStringList log = m_rig->log();
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[1].startsWith(QString::fromUtf8("[La contraseña guardada de «quiloma»"))
                 && log[1].contains(QStringLiteral("--set-password quiloma")),
             qPrintable(log[1]));
    QVERIFY(!log[1].contains(OwnPasswords[1]));

    // The other users are untouched.
    button("cmdsesion")->click();
    m_rig->signIn(0);
    QVERIFY(control("cmdtobiel")->isVisible());
}

// A station nobody has set passwords on: the panel takes the shipped ones.
// Who still has them is said on standard error and in the log file, not in
// the panel's log, which starts with its single line.
void TestStationSession::factoryPasswords()
{
    StationOptions options = m_rig->options();
    options.settingsFile.clear();
    QVERIFY(m_rig->open(options));
    QTest::qWait(50);
    QCOMPARE(m_rig->log(), QStringList{QString::fromUtf8("[Esperando Conexión]")});
    for (int user : {0, 4}) {
        m_rig->signIn(user, ShippedPasswords[user]);
        QVERIFY(control(UserControlTable[user].routineButton.toString())->isVisible());
        button("cmdsesion")->click();
    }
}

void TestStationSession::transmit_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("texts"); // each typed and transmitted
    QTest::addColumn<QStringList>("log");   // the lines after the first
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<Rooms>("lit");
    QTest::addColumn<QString>("picture");

    QTest::newRow("c1 without a client")
        << false << QStringList{"c1"} << QStringList{"[Sin Conexión]"} << QByteArray("c1")
        << Rooms{RoomId::cuarto1} << "1cluz";
    QTest::newRow("off code with a client")
        << true << QStringList{"c1", "ac1"} << QStringList{"->c1", "->ac1"} << QByteArray("c1ac1")
        << Rooms{} << "1sluz";
    QTest::newRow("no command with a client")
        << true << QStringList{"hola casa"} << QStringList{"->hola casa"} << QByteArray("hola casa")
        << Rooms{} << "";
    QTest::newRow("empty with a client")
        << true << QStringList{""} << QStringList{"->"} << QByteArray() << Rooms{} << "";
    QTest::newRow("empty without a client")
        << false << QStringList{""} << QStringList{"[Sin Conexión]"} << QByteArray() << Rooms{}
        << "";
    QTest::newRow("capitals sent as typed")
        << true << QStringList{"C1"} << QStringList{"->C1"} << QByteArray("C1") << Rooms{} << "";
    QTest::newRow("trailing blank sent as typed")
        << true << QStringList{"c1 "} << QStringList{"->c1 "} << QByteArray("c1 ") << Rooms{} << "";
    QTest::newRow("repeated code still written")
        << true << QStringList{"c1", "g", "c1"} << QStringList{"->c1", "->g", "->c1"}
        << QByteArray("c1gc1") << Rooms{RoomId::cuarto1, RoomId::garage} << "garagecluz";
    QTest::newRow("apagar written once")
        << false << QStringList{"ba", "s", "apagar"}
        << QStringList{"[Sin Conexión]", "[Sin Conexión]", "[Sin Conexión]"}
        << QByteArray("basapagar") << Rooms{} << "LOGOS";
}

void TestStationSession::transmit()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, log);
    QFETCH(QByteArray, serial);
    QFETCH(Rooms, lit);
    QFETCH(QString, picture);
    if (connected)
        QVERIFY(m_rig->connectClient());
    m_rig->typeName(QStringLiteral("tobiel"));
    QVERIFY(control("txtdisplay")->isVisible());

    for (const QString &text : texts) {
        QTest::keyClicks(edit("txtdisplay"), text);
        QCOMPARE(edit("txtdisplay")->text(), text);
        button("cmdtransmitir")->click();
        QCOMPARE(edit("txtdisplay")->text(), QString());
    }
    QTRY_COMPARE(m_rig->cable->received(), serial);
    if (connected)
        QTRY_COMPARE(m_rig->client->socket.bytesAvailable(), qint64(serial.size()));
    QTest::qWait(30);
    QCOMPARE(m_rig->cable->received(), serial);
    if (connected)
        QCOMPARE(m_rig->client->socket.readAll(), serial);
    QCOMPARE(m_rig->log().mid(connected ? 2 : 1), log);
    QCOMPARE(litRooms(*m_rig->panel), lit);
    QCOMPARE(m_rig->panel->pictureKey(), picture);
    for (RoomId room : lit)
        QCOMPARE(m_rig->panel->plan()->button(room)->faceColour(), HousePlan::litColour());
}

void TestStationSession::transmitApagarClearsKitchenFirst()
{
    m_rig->typeName(QStringLiteral("tobiel"));
    Rooms cleared;
    lightEveryRoomAndRecordClearing(cleared);
    edit("txtdisplay")->setText(QStringLiteral("apagar"));
    button("cmdtransmitir")->click();
    QCOMPARE(cleared, Rooms(EntryAllOffOrder.begin(), EntryAllOffOrder.end()));
    QCOMPARE(m_rig->panel->pictureKey(), QStringLiteral("LOGOS"));
    for (const RoomEntry &row : RoomTable)
        QCOMPARE(m_rig->panel->plan()->button(row.id)->faceColour(), HousePlan::darkColour());
    QTRY_COMPARE(m_rig->cable->received(), QByteArray("apagar"));
}

// Pasted into the entry, a text longer than a text box's usual cap
// (32,767 characters) goes out whole on the serial line and to the client.
void TestStationSession::longTextGoesOutWhole()
{
    QVERIFY(m_rig->connectClient());
    m_rig->typeName(QStringLiteral("tobiel"));
    QByteArray text;
    for (int i = 0; i < 40000; ++i)
        text += char('a' + i % 26);
    QApplication::clipboard()->setText(QString::fromLatin1(text));
    edit("txtdisplay")->setFocus();
    QTest::keyClick(edit("txtdisplay"), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit("txtdisplay")->text().size(), text.size());

    button("cmdtransmitir")->click();
    QByteArray linked;
    QTRY_VERIFY((linked += m_rig->client->socket.readAll()).size() >= text.size());
    QTRY_VERIFY(m_rig->cable->received().size() >= text.size());
    QTest::qWait(30);
    QCOMPARE(linked + m_rig->client->socket.readAll(), text);
    QCOMPARE(m_rig->cable->received(), text);
}

void TestStationSession::routineInRealTime()
{
    QVERIFY(m_rig->connectClient());
    m_rig->signIn(0, OwnPasswords[0]);
    const ClockTimer &timer = m_rig->panel->routineTimer(RoutineId::tobiel);
    QCOMPARE(timer.objectName(), QStringLiteral("tmrtobiel"));
    QCOMPARE(timer.interval(), 500);
    QVERIFY(!timer.isActive());

    // What each tick left on the panel, and when.
    QList<Rooms> lit;
    QList<qint64> at;
    QElapsedTimer clock;
    connect(&timer, &ClockTimer::timeout, this, [&] {
        lit << litRooms(*m_rig->panel);
        at << clock.elapsed();
    });
    clock.start();
    button("cmdtobiel")->click();
    QVERIFY(timer.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(lit.size(), 1, 2000);
    button("cmdtobiel")->click(); // while running: the run goes on as it was
    QTRY_VERIFY_WITH_TIMEOUT(!timer.isActive(), 4000);

    using R = RoomId;
    QCOMPARE(lit,
             (QList<Rooms>{{R::cuarto1, R::sala},
                           {R::cuarto2, R::sala},
                           {R::bano, R::cuarto2, R::cuarto3, R::pasillo, R::sala},
                           {R::bano, R::cuarto2, R::cuarto3, R::pasillo, R::sala}}));
    // One tick each half second (a coarse timer may come a little early).
    for (int i = 0; i < at.size(); ++i)
        QVERIFY2(at[i] >= 450 * (i + 1), qPrintable(QString::number(at[i])));
    QCOMPARE(m_rig->panel->currentRoutineStep(), qint16(4));
    QCOMPARE(m_rig->panel->pictureKey(), QStringLiteral("pasillocluz"));
    for (RoomId room : lit.last())
        QCOMPARE(m_rig->panel->plan()->button(room)->faceColour(), HousePlan::litColour());
    QCOMPARE(m_rig->panel->plan()->button(RoomId::cuarto1)->faceColour(), HousePlan::darkColour());

    // A routine is the panel's alone.
    QCOMPARE(m_rig->cable->received(), QByteArray());
    QCOMPARE(m_rig->client->socket.bytesAvailable(), 0);
    QCOMPARE(m_rig->log().size(), 2);
}

void TestStationSession::secondStartThenSignOut()
{
    m_rig->signIn(4, OwnPasswords[4]);
    const ClockTimer &timer = m_rig->panel->routineTimer(RoutineId::rinka);
    button("cmdrinka")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!timer.isActive(), 4000);
    const Rooms played{RoomId::cocina, RoomId::cuarto2, RoomId::pasillo, RoomId::patio};
    QCOMPARE(litRooms(*m_rig->panel), played);

    // Started again in the same session: ticks that light nothing, and the
    // timer keeps running.
    m_rig->panel->roomBox(RoomId::garage)->setChecked(true);
    button("cmdrinka")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->panel->currentRoutineStep(), qint16(7), 3000);
    QVERIFY(timer.isActive());
    QCOMPARE(
        litRooms(*m_rig->panel),
        (Rooms{RoomId::cocina, RoomId::cuarto2, RoomId::garage, RoomId::pasillo, RoomId::patio}));
    QCOMPARE(m_rig->panel->pictureKey(), QStringLiteral("garagecluz"));

    // Sign-out: the timer plays the routine once more, on the hidden boxes,
    // and stops.
    button("cmdsesion")->click();
    QCOMPARE(litRooms(*m_rig->panel), Rooms{});
    QVERIFY(timer.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!timer.isActive(), 4000);
    QCOMPARE(litRooms(*m_rig->panel), played);
    QCOMPARE(m_rig->panel->currentRoutineStep(), qint16(4));
    QVERIFY(!m_rig->panel->roomBox(RoomId::patio)->isVisible());
    QCOMPARE(m_rig->panel->plan()->button(RoomId::patio)->faceColour(), HousePlan::litColour());
    QCOMPARE(m_rig->cable->received(), QByteArray());
}

QTEST_MAIN(TestStationSession)
#include "tst_station_session.moc"
