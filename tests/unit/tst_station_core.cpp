// The station's core and the panel's sign-in rules with no window: the
// client's commands, other ways in, Transmitir, the house as the line last
// set it, and what the name and password checks and sign-out decide. The
// core's timers go off on a clock the test moves; the serial line keeps
// real time, and its spacing is judged where the station writes.
#include "station/core/log_entry.h"
#include "station/core/station_core.h"
#include "station/panel/rules/sign_in_session.h"
#include "station/store/house_store.h"
#include "tests/support/free_port.h"
#include "tests/support/own_passwords.h"
#include "tests/support/pty_pair.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/write_times.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using Rooms = QList<RoomId>;
Q_DECLARE_METATYPE(Rooms)

namespace {

// The tables' sources as the log and the history write them.
CommandSource sourceOf(const QString &text)
{
    if (text == QLatin1String("mqtt"))
        return {WayIn::Mqtt, {}};
    const QString web = QStringLiteral("web ");
    if (!text.startsWith(web))
        qFatal("no way in for %s", qPrintable(text));
    return {WayIn::Web, text.mid(web.size())};
}

Rooms litIn(const RoomsState &rooms)
{
    return rooms.litRooms();
}

// The texts of the entries written to the log file past that size, each
// without its time.
QStringList logFileEntriesFrom(qint64 size)
{
    QFile file(LogFile::defaultPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(size))
        return {};
    QStringList texts;
    const QList<QByteArray> entries = file.readAll().split('\n');
    for (const QByteArray &entry : entries)
        if (!entry.isEmpty())
            texts << QString::fromUtf8(entry.mid(LogEntry::StampBytes));
    return texts;
}

} // namespace

class TestStationCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void clientCommands_data();
    void clientCommands();
    void theLineHearsFirst();
    void otherWaysIn_data();
    void otherWaysIn();
    void houseFollowsOnlyWhatLeftOnTheLine();
    void storeKeepsTheHouseAndWhoChangedIt();
    void transmit();
    void burstLeavesOneCommandAtATime_data();
    void burstLeavesOneCommandAtATime();
    void fullQueueRefuses();
    void portTakenWhileAClientIsServed();

    void nameCheck_data();
    void nameCheck();
    void passwordCheck_data();
    void passwordCheck();
    void signOutClearsThePanelAndRestartsRoutines();
    void factoryPasswordsAreNamedAtStart_data();
    void factoryPasswordsAreNamedAtStart();

private:
    void startCore(const QString &serialDevice, const QByteArray &settings = OwnPasswordsSettings);
    bool connectClient();
    QStringList linesAfterStart() const { return m_lines.mid(1); }

    SteppedClock m_clock{QDateTime(QDate(2026, 5, 12), QTime(10, 0), Qt::UTC)};
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<StationCore> m_core;
    std::unique_ptr<QTcpSocket> m_client;
    QStringList m_lines;
    QTemporaryDir m_home;
    int m_starts = 0;
};

void TestStationCore::init()
{
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    startCore(m_cable->slaveName());
}

void TestStationCore::cleanup()
{
    recordWritesTo(nullptr, nullptr);
    m_client.reset();
    m_core.reset();
    m_cable.reset();
    m_lines.clear();
}

void TestStationCore::startCore(const QString &serialDevice, const QByteArray &settings)
{
    m_core.reset();
    m_lines.clear();
    StationOptions options;
    options.tcpPort = freeTcpPort();
    options.serialDevice = serialDevice;
    // A new file each time: QSettings caches a file by its name, and a rewrite
    // of the same size in the same millisecond would read as the old one.
    options.settingsFile = m_home.filePath(QStringLiteral("lumstation-%1.conf").arg(++m_starts));
    QFile file(options.settingsFile);
    if (file.open(QIODevice::WriteOnly))
        file.write(settings);
    file.close();
    m_core = std::make_unique<StationCore>(options, &m_clock);
    connect(m_core.get(), &StationCore::logged, this,
            [this](const QString &line) { m_lines << line; });
    m_core->start();
}

bool TestStationCore::connectClient()
{
    m_client = std::make_unique<QTcpSocket>();
    m_client->connectToHost(QStringLiteral("127.0.0.1"), m_core->port());
    return m_client->waitForConnected(5000) && QTest::qWaitFor([this] {
               return m_lines.last() == QLatin1String("[Aceptado cliente 127.0.0.1 ]");
           });
}

void TestStationCore::clientCommands_data()
{
    QTest::addColumn<QByteArrayList>("arrivals");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Rooms>("lit"); // on the panel and in the house alike

    QTest::newRow("a room") << QByteArrayList{"c1"} << QByteArray("c1") << Rooms{RoomId::cuarto1};
    QTest::newRow("on then off") << QByteArrayList{"s", "g", "as"} << QByteArray("sgas")
                                 << Rooms{RoomId::garage};
    QTest::newRow("apagar") << QByteArrayList{"ba", "apagar"} << QByteArray("baapagar") << Rooms{};
    QTest::newRow("no commands") << QByteArrayList{"C1", " c1", "c1\r\n", "apagar!", "hola casa"}
                                 << QByteArray() << Rooms{};
    QTest::newRow("NUL and Latin-1")
        << QByteArrayList{QByteArray("c\0", 2), "ba\xf1o"} << QByteArray() << Rooms{};
}

void TestStationCore::clientCommands()
{
    QFETCH(QByteArrayList, arrivals);
    QFETCH(QByteArray, line);
    QFETCH(Rooms, lit);
    QVERIFY(connectClient());
    QStringList expected = m_lines;
    for (const QByteArray &bytes : arrivals) {
        const qsizetype before = m_lines.size();
        m_client->write(bytes);
        QVERIFY(m_client->waitForBytesWritten(1000));
        QTRY_VERIFY(m_lines.size() > before);
        expected << QStringLiteral("<-") + QString::fromLatin1(bytes);
    }
    QTRY_COMPARE(m_cable->received(), line);
    QCOMPARE(m_lines, expected);
    QCOMPARE(litIn(m_core->rooms()), lit);
    QCOMPARE(litIn(m_core->house()), lit);
    QTest::qWait(20);
    QCOMPARE(m_client->bytesAvailable(), 0); // nothing is echoed
}

// A command reaches the serial line before its log line and before any view
// hears that a room changed.
void TestStationCore::theLineHearsFirst()
{
    QVERIFY(connectClient());
    QStringList onTheLineFirst;
    const auto check = [&](const QString &what) {
        if (!m_cable->waitForReceived(2, 500))
            onTheLineFirst << what;
    };
    connect(m_core.get(), &StationCore::logged, this, [&](const QString &logged) {
        if (logged == QLatin1String("<-c1"))
            check(logged);
    });
    connect(&m_core->rooms(), &RoomsState::roomChanged, this,
            [&] { check(QStringLiteral("panel")); });
    connect(&m_core->house(), &RoomsState::roomChanged, this,
            [&] { check(QStringLiteral("house")); });
    m_client->write("c1");
    QTRY_COMPARE(m_core->house().isLit(RoomId::cuarto1), true);
    QCOMPARE(onTheLineFirst, QStringList());
}

void TestStationCore::otherWaysIn_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("obeyed");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Rooms>("lit");

    QTest::newRow("web") << "web tobiel"
                         << "c1" << true << QByteArray("c1")
                         << Rooms{RoomId::cuarto1, RoomId::sala};
    QTest::newRow("mqtt off") << "mqtt"
                              << "as" << true << QByteArray("as") << Rooms{};
    QTest::newRow("apagar") << "mqtt"
                            << "apagar" << true << QByteArray("apagar") << Rooms{};
    QTest::newRow("no command") << "web tobiel"
                                << "hola" << false << QByteArray() << Rooms{RoomId::sala};
    QTest::newRow("trailing blank") << "mqtt"
                                    << "c1 " << false << QByteArray() << Rooms{RoomId::sala};
}

void TestStationCore::otherWaysIn()
{
    QFETCH(QString, source);
    QFETCH(QString, text);
    QFETCH(bool, obeyed);
    QFETCH(QByteArray, line);
    QFETCH(Rooms, lit);
    QVERIFY(m_core->obey({WayIn::Api, QStringLiteral("prueba")},
                         ParseLightCommand(QStringLiteral("s"))));
    QVERIFY(m_cable->waitForReceived(1, 1000));
    m_cable->clearReceived();
    QTest::qWait(20); // the line idle again
    const QStringList before = m_lines;

    QCOMPARE(m_core->obey(sourceOf(source), ParseLightCommand(text)), obeyed);
    QCOMPARE(m_lines.mid(before.size()),
             obeyed ? QStringList{QStringLiteral("[%1] %2").arg(source, text)} : QStringList());
    QTRY_COMPARE(m_cable->received(), line);
    QCOMPARE(litIn(m_core->rooms()), lit);
    QCOMPARE(litIn(m_core->house()), lit);
}

void TestStationCore::storeKeepsTheHouseAndWhoChangedIt()
{
    const QString path = m_home.filePath(QStringLiteral("casa-%1.sqlite").arg(m_starts));
    {
        HouseStore store(path);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        m_core->useStore(&store, HouseSettings{});
        QVERIFY(connectClient());
        m_client->write("c1");
        QTRY_COMPARE(m_cable->received(), QByteArray("c1"));
        QTest::qWait(20); // the line idle again
        m_core->transmit(QStringLiteral("s"));
        QTRY_COMPARE(m_cable->received(), QByteArray("c1s"));
        QTest::qWait(20);
        m_core->obey(sourceOf(QStringLiteral("web tobiel")),
                     ParseLightCommand(QStringLiteral("g")));
        QTRY_COMPARE(m_cable->received(), QByteArray("c1sg"));
        QTest::qWait(20);
        // Not sent: the house, and so its history, stays as it was.
        m_core->rooms().setLit(RoomId::cocina, true);
        m_client.reset();
        m_core.reset(); // the store outlives the core, and writes what is queued on going
    }
    HouseStore store(path);
    QCOMPARE(store.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);
    QStringList changes;
    for (const HouseChange &change : store.changes(0, std::numeric_limits<qint64>::max()).changes)
        changes << QStringLiteral("%1 %2 %3")
                       .arg(roomEntry(change.room).roomCode)
                       .arg(change.lit)
                       .arg(change.source);
    QCOMPARE(changes, (QStringList{"c1 1 cliente 127.0.0.1", "s 1 panel", "g 1 web tobiel"}));

    // A new core takes the house from the store; its panel opens clear and
    // nothing goes out on the line.
    m_cable->clearReceived();
    startCore(m_cable->slaveName());
    m_core->useStore(&store, HouseSettings{});
    QCOMPARE(litIn(m_core->house()), (Rooms{RoomId::cuarto1, RoomId::garage, RoomId::sala}));
    QCOMPARE(litIn(m_core->rooms()), Rooms{});
    QTest::qWait(100);
    QCOMPARE(m_cable->received(), QByteArray());
}

void TestStationCore::houseFollowsOnlyWhatLeftOnTheLine()
{
    QSignalSpy houseChanges(&m_core->house(), &RoomsState::roomChanged);
    // The panel's own rooms: a tick, the general off.
    m_core->rooms().setLit(RoomId::sala, true);
    m_core->turnAllOff(AllOffOrder);
    QCOMPARE(houseChanges.count(), 0);

    m_core->transmit(QStringLiteral("g"));
    QCOMPARE(litIn(m_core->house()), Rooms{RoomId::garage});

    // With the line gone, nothing reaches the house, and the house stays.
    startCore(QStringLiteral("/dev/no-such-serial-port"));
    m_core->transmit(QStringLiteral("c1"));
    QVERIFY(m_core->obey(sourceOf(QStringLiteral("mqtt")), ParseLightCommand(QStringLiteral("s"))));
    QCOMPARE(litIn(m_core->rooms()), (Rooms{RoomId::cuarto1, RoomId::sala}));
    QCOMPARE(litIn(m_core->house()), Rooms{});
    QCOMPARE(m_lines.filter(QString::fromUtf8("por el puerto serie")).size(), 2);
}

void TestStationCore::transmit()
{
    QSignalSpy logo(m_core.get(), &StationCore::allRoomsOff);
    m_core->transmit(QStringLiteral("c1"));
    QVERIFY(connectClient());
    m_core->transmit(QStringLiteral("hola"));
    m_core->transmit(QStringLiteral("apagar"));
    QTRY_COMPARE(m_cable->received(), QByteArray("c1holaapagar"));
    QTRY_COMPARE(m_client->bytesAvailable(), qint64(10));
    QCOMPARE(m_client->readAll(), QByteArray("holaapagar"));
    QCOMPARE(linesAfterStart(),
             (QStringList{QString::fromUtf8("[Sin Conexión]"), "[Aceptado cliente 127.0.0.1 ]",
                          "->hola", "->apagar"}));
    QCOMPARE(logo.count(), 1);
    QCOMPARE(litIn(m_core->house()), Rooms{});
}

void TestStationCore::burstLeavesOneCommandAtATime_data()
{
    QTest::addColumn<QStringList>("ways"); // "Transmitir", or a source for obey()
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<Rooms>("lit");

    const QStringList ten{"c1", "s", "g", "ac1", "co", "j", "apagar", "ba", "pa", "c3"};
    QTest::newRow("one way in") << QStringList(10, QStringLiteral("mqtt")) << ten
                                << (Rooms{RoomId::bano, RoomId::cuarto3, RoomId::pasillo});
    QStringList three;
    for (int i = 0; i < 10; ++i)
        three << QStringList{"mqtt", "web tobiel", "Transmitir"}[i % 3];
    QTest::newRow("three ways in")
        << three << ten << (Rooms{RoomId::bano, RoomId::cuarto3, RoomId::pasillo});
}

// Commands given faster than the line carries them are written one at a
// time, in order, each a window after the one before; each is logged and
// shown when it leaves, and the line idle again takes the next one at once.
// The spacing is judged by the station's own writes as they begin, not by
// when a reader of the cable woke.
void TestStationCore::burstLeavesOneCommandAtATime()
{
    QFETCH(QStringList, ways);
    QFETCH(QStringList, commands);
    QFETCH(Rooms, lit);
    SerialControl line;
    const PacedLine pacing(line);
    // At least 5 characters of silence at 9600 8N1, twice the 2.5 after
    // which the board ends a message.
    QVERIFY(pacing.silenceNanoseconds() >= 5 * 1'041'666);
    const QString record = m_home.filePath(QStringLiteral("serial-writes"));
    QCOMPARE(recordWritesTo(qPrintable(m_cable->slaveName()), qPrintable(record)), 0);
    QStringList expected;
    QByteArrayList sent;
    QList<qint64> windows;
    for (int i = 0; i < commands.size(); ++i) {
        if (ways[i] == QLatin1String("Transmitir")) {
            m_core->transmit(commands[i]);
        } else {
            QVERIFY(m_core->obey(sourceOf(ways[i]), ParseLightCommand(commands[i])));
            expected << QStringLiteral("[%1] %2").arg(ways[i], commands[i]);
        }
        sent << commands[i].toLatin1();
        windows << pacing.windowNanoseconds(sent.last().size());
    }
    const auto commandLines = [this] {
        return m_lines.filter(QRegularExpression(QStringLiteral("^\\[(mqtt|web tobiel)\\] ")));
    };
    // The first has left at once, and the others wait: the panel and the
    // house show only what has left. (A test held up for longer than a
    // window between two commands found the line idle for the next one,
    // which then left at once too.)
    const qsizetype left = readTimedWrites(record).size();
    QVERIFY(left >= 1);
    RoomsState shown;
    QStringList shownLines;
    for (qsizetype i = 0; i < left; ++i) {
        applyLightCommand(ParseLightCommand(commands[i]), shown);
        if (ways[i] != QLatin1String("Transmitir"))
            shownLines << QStringLiteral("[%1] %2").arg(ways[i], commands[i]);
    }
    QCOMPARE(commandLines(), shownLines);
    QCOMPARE(litIn(m_core->rooms()), litIn(shown));
    QCOMPARE(litIn(m_core->house()), litIn(shown));
    if (left == 1)
        QCOMPARE(litIn(shown), Rooms{RoomId::cuarto1});

    QTRY_COMPARE(readTimedWrites(record).size(), sent.size());
    QCOMPARE(spacingFault(readTimedWrites(record), sent, windows), QString());
    QVERIFY(m_cable->waitForReceived(sent.join().size(), 5000));
    QCOMPARE(m_cable->received(), sent.join());
    QCOMPARE(commandLines(), expected);
    QCOMPARE(litIn(m_core->rooms()), lit);
    QCOMPARE(litIn(m_core->house()), lit);
    QVERIFY(m_lines.filter(QString::fromUtf8("No se envió")).isEmpty());

    // Idle again: the next command is written before obey() returns to the
    // event loop.
    QTest::qWait(20);
    QVERIFY(
        m_core->obey(sourceOf(QStringLiteral("mqtt")), ParseLightCommand(QStringLiteral("ag"))));
    QCOMPARE(readTimedWrites(record).size(), sent.size() + 1);
    QCOMPARE(readTimedWrites(record).last().bytes, QByteArray("ag"));
    QCOMPARE(commandLines().last(), QStringLiteral("[mqtt] ag"));
}

// Beyond the commands waiting for the line, a command is refused, named
// with the way it came by, and changes nothing; those before it still leave.
// A burst of refusals is one line whole and one count, not a line each.
void TestStationCore::fullQueueRefuses()
{
    QVERIFY(connectClient());
    const int queued = 1 + PacedLine::Capacity; // one on the wire, the rest waiting
    for (int i = 0; i < queued; ++i)
        QVERIFY(m_core->obey(sourceOf(QStringLiteral("mqtt")),
                             ParseLightCommand(QStringLiteral("c1"))));
    // A burst from one way in is said whole once, then as a count.
    for (int i = 0; i < 31; ++i)
        QVERIFY(m_core->obey(sourceOf(QStringLiteral("web tobiel")),
                             ParseLightCommand(QStringLiteral("s"))));
    m_core->transmit(QStringLiteral("g"));
    m_client->write("j");
    QTRY_VERIFY(m_lines.contains(QStringLiteral("<-j")));
    const QStringList refusals = m_lines.filter(QString::fromUtf8("No se envió"));
    QCOMPARE(refusals,
             (QStringList{
                 QString::fromUtf8("[No se envió la orden «s», llegada por web tobiel: ya esperan "
                                   "64 órdenes para el puerto serie; envíe las órdenes más "
                                   "despacio]"),
                 QString::fromUtf8("[No se envió la orden «g», llegada por Transmitir: ya esperan "
                                   "64 órdenes para el puerto serie; envíe las órdenes más "
                                   "despacio]"),
                 QString::fromUtf8("[No se envió la orden «j», llegada por el cliente "
                                   "127.0.0.1: ya esperan 64 órdenes para el puerto serie; "
                                   "envíe las órdenes más despacio]")}));
    QVERIFY(m_lines.filter(QString::fromUtf8("No se enviaron")).isEmpty());
    m_clock.advance(StationCore::RefusalSummaryMs);
    QCOMPARE(m_lines.filter(QString::fromUtf8("No se enviaron")),
             QStringList{QString::fromUtf8(
                 "[No se enviaron 30 órdenes más llegadas por web tobiel en el último segundo: "
                 "ya esperaban 64 órdenes para el puerto serie; envíe las órdenes más despacio]")});
    QTRY_COMPARE_WITH_TIMEOUT(m_cable->received().size(), 2 * queued, 5000);
    QTest::qWait(20);
    QCOMPARE(m_cable->received(), QByteArray("c1").repeated(queued));
    QCOMPARE(litIn(m_core->rooms()), Rooms{RoomId::cuarto1});
    QCOMPARE(litIn(m_core->house()), Rooms{RoomId::cuarto1});
    QCOMPARE(m_lines.filter(QStringLiteral("[mqtt] c1")).size(), queued);
}

void TestStationCore::portTakenWhileAClientIsServed()
{
    QSignalSpy failed(m_core.get(), &StationCore::listeningFailed);
    QVERIFY(connectClient());
    // Nothing listens while the client is served: another program may take
    // the port meanwhile.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, m_core->port()));
    m_client->disconnectFromHost();
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(m_lines.size(), 4);
    QCOMPARE(m_lines[2], QStringLiteral("[Cliente Desconectado]"));
    QCOMPARE(m_lines[3], QLatin1Char('[') + failed.first().at(0).toString() + QLatin1Char(']'));

    // Tried again, silently, until the port is free; then a client is served.
    m_clock.advance(ListenRetry::IntervalMs);
    QCOMPARE(m_lines.size(), 4);
    other.close();
    m_clock.advance(ListenRetry::IntervalMs);
    QCOMPARE(m_lines.last(), QString::fromUtf8("[Esperando Conexión]"));
    QVERIFY(connectClient());
    QCOMPARE(failed.count(), 1);
}

void TestStationCore::nameCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("user"); // empty: none

    for (const UserEntry &user : UserTable)
        QTest::newRow(user.loginName.toLatin1())
            << user.loginName.toString() << 4 << user.loginName.toString();
    QTest::newRow("capital") << "Tobiel" << 5 << "";
    QTest::newRow("trailing blank") << "osvan " << 5 << "";
    QTest::newRow("empty") << "" << 5 << "";
    QTest::newRow("a greeting") << "rinka" << 5 << "";
}

void TestStationCore::nameCheck()
{
    QFETCH(QString, name);
    QFETCH(int, beeps);
    QFETCH(QString, user);
    const SignInSession session(*m_core);
    const SignInSession::NameCheck check = session.checkName(name);
    QCOMPARE(check.beeps, beeps);
    QCOMPARE(check.user ? check.user->loginName.toString() : QString(), user);
}

void TestStationCore::passwordCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("tobiel") << "tobiel" << OwnPasswords[0] << true;
    QTest::newRow("fenorita") << "fenorita" << OwnPasswords[4] << true;
    QTest::newRow("another's password") << "quiloma" << OwnPasswords[0] << false;
    QTest::newRow("capitals") << "quiloma" << OwnPasswords[1].toUpper() << false;
    QTest::newRow("the factory one, once changed") << "tobiel"
                                                   << "pemrunt" << false;
    QTest::newRow("no such name") << "nadie" << OwnPasswords[0] << false;
}

void TestStationCore::passwordCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    const SignInSession session(*m_core);
    const UserEntry *user = session.checkPassword(name, password);
    QCOMPARE(user != nullptr, accepted);
    if (user)
        QCOMPARE(user->loginName.toString(), name);
    QCOMPARE(m_lines.size(), 1); // nothing logged
}

void TestStationCore::signOutClearsThePanelAndRestartsRoutines()
{
    SignInSession session(*m_core);
    session.startRoutine(RoutineId::tobiel);
    QCOMPARE(session.routineStep(), qint16(0));
    m_clock.advance(RoutineTickMilliseconds);
    QCOMPARE(session.routineStep(), qint16(1));
    QCOMPARE(litIn(m_core->rooms()), (Rooms{RoomId::cuarto1, RoomId::sala}));

    Rooms cleared;
    connect(&m_core->rooms(), &RoomsState::roomChanged, this, [&](RoomId room, bool on) {
        if (!on)
            cleared << room;
    });
    QSignalSpy logo(m_core.get(), &StationCore::allRoomsOff);
    session.signOut();
    QCOMPARE(cleared, (Rooms{RoomId::sala, RoomId::cuarto1}));
    QCOMPARE(logo.count(), 1);
    QCOMPARE(session.routineStep(), qint16(0));
    QVERIFY(session.routineTimer(RoutineId::tobiel).isActive()); // it plays again from step 0
    QCOMPARE(m_cable->received(), QByteArray());
    QCOMPARE(litIn(m_core->house()), Rooms{});
}

void TestStationCore::factoryPasswordsAreNamedAtStart_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("warning"); // empty: none

    const QList<QByteArray> own
        = OwnPasswordsSettings.split('\n'); // [users], then in UserTable order
    QTest::newRow("no settings")
        << QByteArray()
        << QString::fromUtf8("tobiel, quiloma, dalumir, osvan y fenorita tienen todavía la "
                             "contraseña de fábrica: cámbienla con lumstation --set-password "
                             "NOMBRE");
    QTest::newRow("all changed") << OwnPasswordsSettings << QString();
    QTest::newRow("two changed")
        << own[0] + '\n' + own[1] + '\n' + own[4] + '\n'
        << QString::fromUtf8("quiloma, dalumir y fenorita tienen todavía la contraseña de fábrica: "
                             "cámbienla con lumstation --set-password NOMBRE");
    QTest::newRow("the shipped hash written out")
        << "[users]\ntobiel=" + UserTable[0].defaultPasswordHash.toLatin1() + '\n' + own[2] + '\n'
            + own[3] + '\n' + own[4] + '\n' + own[5] + '\n'
        << QString::fromUtf8("tobiel tiene todavía la contraseña de fábrica: cámbiela con "
                             "lumstation --set-password tobiel");
}

void TestStationCore::factoryPasswordsAreNamedAtStart()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, warning);
    m_core.reset(); // init's core writes its last entries now
    const qint64 written = QFileInfo(LogFile::defaultPath()).size();
    startCore(m_cable->slaveName(), settings);
    // Not for the views' log, which starts with the single line.
    QCOMPARE(m_lines, QStringList{QString::fromUtf8("[Esperando Conexión]")});
    // One line in the log file, after the link's.
    QStringList expected{QString::fromUtf8("[Esperando Conexión]")};
    if (!warning.isEmpty())
        expected << QLatin1Char('[') + warning + QLatin1Char(']');
    QTRY_COMPARE(logFileEntriesFrom(written), expected);
}

QTEST_GUILESS_MAIN(TestStationCore)
#include "tst_station_core.moc"
