/*
 * Tests the remote client window by driving its controls against a loopback TCP server,
 * TestStation, that records every connection and every byte received. init gives each test a fresh
 * station and a shown window. cleanup destroys the window before the station. The helpers type,
 * pressConnect, connectToStation and send work the controls by object name, while log and litRooms
 * read the results back. Socket events arrive asynchronously, so the tests wait with QTRY_ checks
 * and then pause briefly to confirm that no extra log line or byte follows. The last test runs the
 * client against a real ControlPanel whose serial side is a pseudo-terminal.
 */
#include "help/help_screen.h"
#include "remote/remote_window.h"
#include "shared/widgets/colour_button.h"
#include "shared/widgets/forms.h"
#include "shared/widgets/house_plan.h"
#include "tests/support/station_fixture.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>

#include <sys/socket.h>

using Rooms = QList<RoomId>;
// Registering the list type lets QTest use Rooms as a data column in commands_data and compare it
// in QCOMPARE.
Q_DECLARE_METATYPE(Rooms)

namespace {

// These are the exact lines the window writes to its log. Tests compare log() against them
// character for character, so they must match the window's own text exactly.
const QString Connecting = QStringLiteral("[Conectando..]");
const QString Connected = QStringLiteral("[Conectado!!]");
const QString NoConnection = QString::fromUtf8("[Sin Conexión]");

// A station on loopback for the client to talk to: a plain TCP server that
// keeps every connection and what arrived on each.
class TestStation : public QObject
{
public:
    // Listens on localhost only, on port 0, so the system picks a free port that port() then
    // reports. init checks that listening succeeded.
    TestStation()
    {
        server.listen(QHostAddress::LocalHost, 0);
        // One newConnection signal can cover several pending sockets, so the loop drains them all.
        // Each peer gets its own slot in received at the same index, so received[i] always belongs
        // to peers[i]. Closed peers are never removed, so peers.size() counts every connection
        // ever accepted.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                const int index = int(peers.size());
                peers << peer;
                received << QByteArray();
                connect(peer, &QTcpSocket::readyRead, this,
                        [this, peer, index] { received[index] += peer->readAll(); });
            }
        });
    }
    // Valid only while the server listens. It is read after construction and, in
    // portWithAFractionIsRoundedDown, after re-listening on a chosen port.
    quint16 port() const { return server.serverPort(); }
    // Returns the newest connection, or null when none has been accepted. send and reset
    // dereference it, so they need at least one connection.
    QTcpSocket *peer() const { return peers.isEmpty() ? nullptr : peers.last(); }
    // Counts only sockets still in ConnectedState. A peer the client has closed stays in peers but
    // stops counting here.
    int openPeers() const
    {
        int open = 0;
        for (QTcpSocket *peer : peers)
            open += peer->state() == QAbstractSocket::ConnectedState;
        return open;
    }
    // One send, flushed: one arrival at the client unless sends run together.
    void send(const QByteArray &bytes)
    {
        peer()->write(bytes);
        peer()->flush();
    }
    // Ends the connection with a reset rather than an orderly close.
    void reset()
    {
        // Linger switched on with a zero timeout makes closing the socket send a reset. The option
        // has to be set before abort, because abort releases the descriptor.
        struct linger hard
        {
            1, 0
        };
        ::setsockopt(int(peer()->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        peer()->abort();
    }

    // The members are public so tests can read connections and received bytes directly.
    QTcpServer server;
    QList<QTcpSocket *> peers;
    QList<QByteArray> received; // per peer
};

} // namespace

class TestRemoteClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lookAtOpening();
    void places_data();
    void places();
    void tabOrder();
    void startsWithTheGivenServer();

    void connectAndDisconnect();
    void commands_data();
    void commands();
    void everyCommandBothWays();
    void arrivalsRunTogetherMatchNothing();
    void enterKey();
    void longTextGoesOutWhole();
    void notConnectedStillPaints();
    void stationEndsTheLink_data();
    void stationEndsTheLink();
    void twoQuickPresses();
    void badTarget_data();
    void badTarget();
    void portWithAFractionIsRoundedDown_data();
    void portWithAFractionIsRoundedDown();
    void refusedAttemptIsReported();

    void helpScreen();
    void unloadClosesTheSocket();
    void programEndsWithItsLastWindow_data();
    void programEndsWithItsLastWindow();

    void againstTheStationPanel();

private:
    // A missing control ends the whole run with qFatal, not with a failed check, so a renamed
    // widget cannot pass silently. The default type QWidget suits checks on position or focus.
    template <typename T = QWidget> T *control(const QString &name) const
    {
        T *found = m_window->findChild<T *>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    QStringList log() const { return logLines(m_window.get()); }
    // Lists the rooms whose plan button shows the lit colour, in RoomTable order, so expected
    // lists must follow that order.
    Rooms litRooms() const;
    void type(const QString &box, const QString &text);
    void pressConnect(const QString &host, quint16 port);
    void connectToStation();
    void send(const QString &text);

    std::unique_ptr<TestStation> m_station;
    std::unique_ptr<RemoteWindow> m_window;
};

void TestRemoteClient::init()
{
    m_station = std::make_unique<TestStation>();
    QVERIFY(m_station->server.isListening());
    m_window = std::make_unique<RemoteWindow>(ProgramOptions{});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestRemoteClient::cleanup()
{
    m_window.reset();
    m_station.reset();
}

Rooms TestRemoteClient::litRooms() const
{
    Rooms lit;
    for (const RoomEntry &row : RoomTable)
        if (m_window->plan()->button(row.id)->faceColour() == HousePlan::litColour())
            lit << row.id;
    return lit;
}

// Clears the box first, so each call replaces its text. Characters from 0x80 up go out as key
// events that carry the text itself, so a character such as ñ reaches the box.
void TestRemoteClient::type(const QString &box, const QString &text)
{
    auto *edit = control<QLineEdit>(box);
    edit->clear();
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(edit, c.toLatin1());
        else // a key of a Spanish keyboard that QTest cannot name
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The values are typed into the boxes before the click, so the click reads them as a user would
// enter them.
void TestRemoteClient::pressConnect(const QString &host, quint16 port)
{
    type(QStringLiteral("txtIPservidor"), host);
    type(QStringLiteral("txtPuerto"), QString::number(port));
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
}

// The peer count is taken before the press, so this also works for a reconnection. It waits both
// for the client's Connected line and for the station's accept.
void TestRemoteClient::connectToStation()
{
    const int before = int(m_station->peers.size());
    pressConnect(QStringLiteral("127.0.0.1"), m_station->port());
    QTRY_COMPARE(log().last(), Connected);
    QTRY_COMPARE(m_station->peers.size(), before + 1);
}

// Sends through the button click, not the Enter key. enterKey covers Enter separately.
void TestRemoteClient::send(const QString &text)
{
    type(QStringLiteral("txtdisplay"), text);
    control<QPushButton>(QStringLiteral("cmdEnviar"))->click();
}

// The fixed size shows as equal minimum and maximum sizes. Centring allows 8 pixels of Manhattan
// distance for the window frame. The default address must be an IPv4 address in one of the three
// private ranges, and focus starts in the address box.
void TestRemoteClient::lookAtOpening()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Cliente"));
    QCOMPARE(m_window->objectName(), QStringLiteral("cliente"));
    QCOMPARE(m_window->size(), QSize(twips(7650), twips(6360)));
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_window->palette().color(QPalette::Window), QColor(bgrColour(0x808000)));
    QVERIFY(!m_window->windowIcon().isNull());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred, give or take the frame the windowing system adds.
    QVERIFY((m_window->frameGeometry().center() - screen.center()).manhattanLength() <= 8);

    QCOMPARE(log(), QStringList());
    const QString address = control<QLineEdit>(QStringLiteral("txtIPservidor"))->text();
    QCOMPARE(address, QString::fromLatin1(DefaultStationHost));
    const QHostAddress host(address);
    QCOMPARE(host.protocol(), QAbstractSocket::IPv4Protocol);
    QVERIFY(host.isInSubnet(QHostAddress::parseSubnet("10.0.0.0/8"))
            || host.isInSubnet(QHostAddress::parseSubnet("172.16.0.0/12"))
            || host.isInSubnet(QHostAddress::parseSubnet("192.168.0.0/16")));
    QCOMPARE(control<QLineEdit>(QStringLiteral("txtPuerto"))->text(), QStringLiteral("1007"));
    QCOMPARE(QApplication::focusWidget(), control(QStringLiteral("txtIPservidor")));
    // Every plan button starts white, so no room is lit before any command.
    for (const RoomEntry &row : RoomTable)
        QCOMPARE(m_window->plan()->button(row.id)->faceColour(), QColor(Qt::white));

    QVERIFY(control<QPushButton>(QStringLiteral("cmdEnviar"))->isDefault());
    // The three command buttons must be plain push buttons, not ColourButton, even though the
    // plan's buttons are coloured.
    for (const char *name : {"cmdConectar", "cmdEnviar", "cmdAyuda"})
        QVERIFY2(!qobject_cast<ColourButton *>(control(name)), qPrintable(name));
    QCOMPARE(control<QPushButton>(QStringLiteral("cmdConectar"))->text(),
             QStringLiteral("Conectar/Desconectar"));
    QCOMPARE(control<QPushButton>(QStringLiteral("cmdAyuda"))->text(), QStringLiteral("&Ayuda"));
    QCOMPARE(control<QLabel>(QStringLiteral("Label1"))->text(), QStringLiteral("IP Servidor"));
    QCOMPARE(control<QLabel>(QStringLiteral("Label2"))->text(), QStringLiteral("Puerto"));

    auto *team = control<QLabel>(QStringLiteral("Label3"));
    QCOMPARE(team->text(), QStringLiteral("EQUIPO VORN"));
    QVERIFY(team->font().bold());
    // The team caption must be exactly 13.5 points, checked as a floating value with pointSizeF.
    QCOMPARE(team->font().pointSizeF(), 13.5);
    QCOMPARE(team->palette().color(QPalette::WindowText), QColor(Qt::black));
    // It grows to fit its caption.
    QVERIFY(team->width() >= team->sizeHint().width());
    QVERIFY(team->height() >= team->sizeHint().height());
}

// Each place is given in twips and converted by twipsRect. A role of -1 skips the colour check,
// for the buttons. back is passed through bgrColour before comparing.
void TestRemoteClient::places_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twipsPlace");
    QTest::addColumn<int>("role"); // the palette role that shows the back colour, or -1
    QTest::addColumn<unsigned int>("back");

    const int base = QPalette::Base, window = QPalette::Window;
    QTest::newRow("txtIPservidor")
        << "txtIPservidor" << QRect(1320, 240, 1575, 285) << base << 0xC0FFFFu;
    QTest::newRow("txtPuerto") << "txtPuerto" << QRect(1320, 720, 1095, 285) << base << 0xC0FFFFu;
    QTest::newRow("Label1") << "Label1" << QRect(240, 360, 855, 255) << window << 0x80FFFFu;
    QTest::newRow("Label2") << "Label2" << QRect(240, 840, 735, 255) << window << 0x80FFFFu;
    QTest::newRow("cmdConectar") << "cmdConectar" << QRect(240, 1200, 2055, 375) << -1 << 0u;
    QTest::newRow("lstDatos") << "lstDatos" << QRect(120, 1680, 3375, 2985) << base << 0xC0FFFFu;
    QTest::newRow("txtdisplay") << "txtdisplay" << QRect(120, 4920, 3375, 285) << base << 0xC0FFFFu;
    QTest::newRow("cmdEnviar") << "cmdEnviar" << QRect(120, 5280, 1215, 495) << -1 << 0u;
    // Grows to fit its caption: only its corner is fixed.
    QTest::newRow("Label3") << "Label3" << QRect(4920, 480, 0, 0) << window << 0xC0FFFFu;
    QTest::newRow("cmdAyuda") << "cmdAyuda" << QRect(3000, 1080, 1095, 375) << -1 << 0u;
    // The plan at its origin 4560, 1080.
    QTest::newRow("cmdpatio") << "cmdpatio" << QRect(4560, 1080, 2655, 615) << -1 << 0u;
    QTest::newRow("cmdgarage") << "cmdgarage" << QRect(6240, 4800, 975, 1215) << -1 << 0u;
}

// The position is mapped to the window's origin, so plan buttons nested inside the plan are
// checked against the window and not against their parent. An empty size, as for Label3, checks
// only the corner.
void TestRemoteClient::places()
{
    QFETCH(QString, name);
    QFETCH(QRect, twipsPlace);
    QFETCH(int, role);
    QFETCH(unsigned int, back);
    QWidget *widget = control(name);
    const QRect place
        = twipsRect(twipsPlace.x(), twipsPlace.y(), twipsPlace.width(), twipsPlace.height());
    QCOMPARE(widget->mapTo(m_window.get(), QPoint(0, 0)), place.topLeft());
    if (!place.size().isEmpty())
        QCOMPARE(widget->size(), place.size());
    if (role >= 0) {
        QCOMPARE(widget->palette().color(QPalette::ColorRole(role)), QColor(bgrColour(back)));
        // With the Window role, the palette colour shows only if the widget fills its own
        // background.
        if (role == QPalette::Window)
            QVERIFY(widget->autoFillBackground());
    }
}

// Follows nextInFocusChain from the address box and keeps only widgets that accept Tab. The last
// name repeats the first box, proving the chain wraps around. The 100-step cap ends the walk if
// the chain never reaches the expected length.
void TestRemoteClient::tabOrder()
{
    const QStringList expected{"txtIPservidor", "txtPuerto",  "cmdConectar",
                               "lstDatos",      "txtdisplay", "cmdEnviar",
                               "cmdgarage",     "cmdjardin",  "cmdsala",
                               "cmdcocina",     "cmdcuarto1", QString::fromUtf8("cmdbaño"),
                               "cmdpasillo",    "cmdcuarto3", "cmdcuarto2",
                               "cmdpatio",      "cmdAyuda",   "txtIPservidor"};
    QStringList chain;
    QWidget *w = control(QStringLiteral("txtIPservidor"));
    chain << w->objectName();
    for (int i = 0; i < 100 && chain.size() < expected.size(); ++i) {
        w = w->nextInFocusChain();
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
    }
    QCOMPARE(chain, expected);
}

// The options alone fill both boxes. The window is never shown, since only the box texts are read.
void TestRemoteClient::startsWithTheGivenServer()
{
    ProgramOptions options;
    options.tcpPort = 5007;
    options.remoteHost = QStringLiteral("10.1.2.3");
    RemoteWindow window(options);
    QCOMPARE(window.findChild<QLineEdit *>("txtIPservidor")->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(window.findChild<QLineEdit *>("txtPuerto")->text(), QStringLiteral("5007"));
}

// Connecting is logged at the moment of the click, and Connected follows once the socket connects.
void TestRemoteClient::connectAndDisconnect()
{
    pressConnect(QStringLiteral("127.0.0.1"), m_station->port());
    QCOMPARE(log(), QStringList{Connecting});
    QTRY_COMPARE(log(), (QStringList{Connecting, Connected}));
    QTRY_COMPARE(m_station->openPeers(), 1);

    // Editing the boxes while connected changes nothing until the next attempt.
    type(QStringLiteral("txtIPservidor"), QStringLiteral("abc"));
    type(QStringLiteral("txtPuerto"), QStringLiteral("1"));
    // The message goes to the first connection even though the boxes now read "abc" and "1", so
    // the boxes are read only when connecting.
    send(QStringLiteral("j"));
    QTRY_COMPARE(m_station->received.last(), QByteArray("j"));

    // A press while connected disconnects. NoConnection is logged at once, before the station sees
    // the close.
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
    QCOMPARE(log(), (QStringList{Connecting, Connected, "->j", NoConnection}));
    QTRY_COMPARE(m_station->openPeers(), 0);
    // A send after disconnecting logs NoConnection and makes no new attempt. The station still has
    // one peer, and its bytes are unchanged.
    send(QStringLiteral("s"));
    QCOMPARE(log().last(), NoConnection);
    QTest::qWait(50);
    QCOMPARE(m_station->peers.size(), 1);
    QCOMPARE(m_station->received.last(), QByteArray("j"));
}

// Steps: "c:" the client sends the rest, "s:" the station does.
void TestRemoteClient::commands_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("atStation");
    QTest::addColumn<Rooms>("lit");

    // The lit column holds the rooms expected lit at the end. "capitals", "blank before" and "line
    // end from the station" show that a text lights a room only when it matches a code exactly,
    // with no case folding or trimming. "station lights, nothing goes back" shows the client never
    // echoes what it receives.
    QTest::newRow("code") << QStringList{"c:c1"} << QByteArray("c1") << Rooms{RoomId::cuarto1};
    QTest::newRow("off code") << QStringList{"c:c1", "c:ac1"} << QByteArray("c1ac1") << Rooms{};
    QTest::newRow("station lights, nothing goes back")
        << QStringList{"s:g"} << QByteArray() << Rooms{RoomId::garage};
    QTest::newRow("station's apagar")
        << QStringList{"c:c1", "c:s", "s:p", "s:apagar"} << QByteArray("c1s") << Rooms{};
    QTest::newRow("client's apagar")
        << QStringList{"s:ba", "c:p", "c:apagar"} << QByteArray("papagar") << Rooms{};
    QTest::newRow("capitals") << QStringList{"c:C1"} << QByteArray("C1") << Rooms{};
    QTest::newRow("blank before") << QStringList{"c: c1"} << QByteArray(" c1") << Rooms{};
    QTest::newRow("a word") << QStringList{"c:hola"} << QByteArray("hola") << Rooms{};
    QTest::newRow("empty entry") << QStringList{"c:"} << QByteArray() << Rooms{};
    // The client encodes outgoing text in Latin-1, so ñ reaches the station as a single byte, not
    // as two bytes of UTF-8.
    QTest::newRow("ñ is one byte")
        << QStringList{QString::fromUtf8("c:baño")} << QByteArray("ba\xf1o") << Rooms{};
    QTest::newRow("line end from the station")
        << QStringList{"s:c1\r\n"} << QByteArray() << Rooms{};
}

// The step prefix is two characters, and mid(2) removes it. A client step logs at once and empties
// the entry. A station step arrives later, so the test waits for the log to grow before comparing
// it.
void TestRemoteClient::commands()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, atStation);
    QFETCH(Rooms, lit);
    connectToStation();
    QStringList expectedLog{Connecting, Connected};
    for (const QString &step : steps) {
        const QString text = step.mid(2);
        if (step.startsWith(QLatin1String("c:"))) {
            send(text);
            QCOMPARE(control<QLineEdit>(QStringLiteral("txtdisplay"))->text(), QString());
            expectedLog << QStringLiteral("->") + text;
        } else {
            m_station->send(text.toLatin1());
            expectedLog << QStringLiteral("<-") + text;
            QTRY_COMPARE(log().size(), expectedLog.size());
        }
        QCOMPARE(log(), expectedLog);
    }
    // When the client sends nothing, the slot made at accept stays empty and matches an empty
    // atStation. The pause that follows confirms that no late bytes or log lines arrive in either
    // direction.
    QTRY_COMPARE(m_station->received.last(), atStation);
    QTest::qWait(50); // nothing more arrives, in either direction
    QCOMPARE(m_station->received.last(), atStation);
    QCOMPARE(log(), expectedLog);
    QCOMPARE(litRooms(), lit);
}

// Each room is lit and unlit both from the client and from the station. The client's own sends
// repaint at once and are compared directly. The station's sends arrive asynchronously and need
// QTRY. The run ends with every room lit, then AllOffCode clears them all.
void TestRemoteClient::everyCommandBothWays()
{
    connectToStation();
    for (const RoomEntry &row : RoomTable) {
        send(row.roomCode.toString());
        QCOMPARE(litRooms(), Rooms{row.id});
        m_station->send(row.offCode.toString().toLatin1());
        QTRY_COMPARE(litRooms(), Rooms{});
        m_station->send(row.roomCode.toString().toLatin1());
        QTRY_COMPARE(litRooms(), Rooms{row.id});
        send(row.offCode.toString());
        QCOMPARE(litRooms(), Rooms{});
    }
    for (const RoomEntry &row : RoomTable)
        send(row.roomCode.toString());
    QCOMPARE(litRooms().size(), RoomCount);
    send(AllOffCode.toString());
    QCOMPARE(litRooms(), Rooms{});
}

// The two flushed sends are expected to reach the client as one read. It logs them as a single
// line "<-c1s". That text matches no code, so no room lights.
void TestRemoteClient::arrivalsRunTogetherMatchNothing()
{
    connectToStation();
    m_station->send("c1");
    m_station->send("s");
    QTRY_COMPARE(log().size(), 3);
    QTest::qWait(50);
    QCOMPARE(log().last(), QStringLiteral("<-c1s"));
    QCOMPARE(log().size(), 3);
    QCOMPARE(litRooms(), Rooms{});
}

// Return in the entry sends its text, because cmdEnviar is the default button. The repaint happens
// at once, while the station receives the text later.
void TestRemoteClient::enterKey()
{
    connectToStation();
    auto *entry = control<QLineEdit>(QStringLiteral("txtdisplay"));
    type(QStringLiteral("txtdisplay"), QStringLiteral("c2"));
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(log().last(), QStringLiteral("->c2"));
    QCOMPARE(entry->text(), QString());
    QCOMPARE(litRooms(), Rooms{RoomId::cuarto2});
    QTRY_COMPARE(m_station->received.last(), QByteArray("c2"));

    // On a button, Enter presses that button instead.
    type(QStringLiteral("txtdisplay"), QStringLiteral("c3"));
    // With a button focused, Return presses that button. The help screen opens, and the entry
    // keeps its unsent "c3".
    auto *ayuda = control<QPushButton>(QStringLiteral("cmdAyuda"));
    ayuda->setFocus();
    QTest::keyClick(ayuda, Qt::Key_Return);
    QVERIFY(m_window->helpScreen());
    QCOMPARE(entry->text(), QStringLiteral("c3"));
    QCOMPARE(log().last(), QStringLiteral("->c2"));
}

// Pasted into the entry, a text longer than a text box's usual cap
// (32,767 characters) reaches the station whole.
void TestRemoteClient::longTextGoesOutWhole()
{
    connectToStation();
    QByteArray text;
    // Builds 40000 characters cycling through a to z. Pasting with Ctrl+V goes through the entry's
    // length limit, which typing each key would also do but far more slowly.
    for (int i = 0; i < 40000; ++i)
        text += char('a' + i % 26);
    QApplication::clipboard()->setText(QString::fromLatin1(text));
    auto *entry = control<QLineEdit>(QStringLiteral("txtdisplay"));
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
    // An equal size shows the entry accepted every pasted character, beyond QLineEdit's default
    // limit of 32767.
    QCOMPARE(entry->text().size(), text.size());

    control<QPushButton>(QStringLiteral("cmdEnviar"))->click();
    // The wait ends once all the bytes are in. The short pause after it catches any extra bytes
    // before the exact comparison.
    QTRY_VERIFY(m_station->received.last().size() >= text.size());
    QTest::qWait(30);
    QCOMPARE(m_station->received.last(), text);
    QCOMPARE(log().last(), QStringLiteral("->") + QString::fromLatin1(text)); // shown shortened
}

// Without a connection, each send still repaints the plan and clears the entry, and it logs
// NoConnection instead of a "->" line. The station never receives a connection.
void TestRemoteClient::notConnectedStillPaints()
{
    send(QStringLiteral("c1"));
    QCOMPARE(log(), QStringList{NoConnection});
    QCOMPARE(litRooms(), Rooms{RoomId::cuarto1});
    QCOMPARE(control<QLineEdit>(QStringLiteral("txtdisplay"))->text(), QString());
    send(QStringLiteral("apagar"));
    QCOMPARE(log(), (QStringList{NoConnection, NoConnection}));
    QCOMPARE(litRooms(), Rooms{});
    QTest::qWait(50);
    QCOMPARE(m_station->peers.size(), 0);
}

// The station ends the link either with an orderly close or with a reset from TestStation::reset.
void TestRemoteClient::stationEndsTheLink_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("reset") << true;
}

// Both ways of ending produce exactly one NoConnection line. The pause confirms no second line
// follows. A single press then reconnects using the boxes' current values, and the lit rooms
// survive the whole cycle.
void TestRemoteClient::stationEndsTheLink()
{
    QFETCH(bool, reset);
    connectToStation();
    send(QStringLiteral("c1"));
    m_station->send("g");
    QTRY_COMPARE(litRooms(), (Rooms{RoomId::cuarto1, RoomId::garage}));
    if (reset)
        m_station->reset();
    else
        m_station->peer()->disconnectFromHost();
    QTRY_COMPARE(log().last(), NoConnection);
    QTest::qWait(50);
    QCOMPARE(log(), (QStringList{Connecting, Connected, "->c1", "<-g", NoConnection}));

    // The next press connects again; the plan keeps its colours throughout.
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
    QCOMPARE(log().last(), Connecting);
    QTRY_COMPARE(log().last(), Connected);
    QTRY_COMPARE(m_station->openPeers(), 1);
    QCOMPARE(litRooms(), (Rooms{RoomId::cuarto1, RoomId::garage}));
    // "ag" turns off only the garage, leaving cuarto1 lit.
    send(QStringLiteral("ag"));
    QTRY_COMPARE(m_station->received.last(), QByteArray("ag"));
    QCOMPARE(litRooms(), Rooms{RoomId::cuarto1});
}

// A second press while the first attempt is pending logs a second Connecting, but only one
// Connected follows. Only one connection at the station stays open, and it receives the later
// message.
void TestRemoteClient::twoQuickPresses()
{
    pressConnect(QStringLiteral("127.0.0.1"), m_station->port());
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
    QCOMPARE(log(), (QStringList{Connecting, Connecting}));
    QTRY_COMPARE(log().size(), 3);
    QCOMPARE(log().last(), Connected);
    QTRY_COMPARE(m_station->openPeers(), 1);
    QTest::qWait(100);
    QCOMPARE(log(), (QStringList{Connecting, Connecting, Connected}));
    QCOMPARE(m_station->openPeers(), 1);
    send(QStringLiteral("co"));
    QTRY_COMPARE(m_station->received.last(), QByteArray("co"));
}

// The placeholder "PORT" is replaced with the test station's real port in badTarget. The port
// cases show that the box must hold a number from 1 to 65535 after rounding down, so "0.5" becomes
// 0 and is rejected. The "both bad" case shows the address is checked first, and only its message
// is logged.
void TestRemoteClient::badTarget_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port"); // PORT: the test station's
    QTest::addColumn<QString>("line");

    const QString localhost = QStringLiteral("127.0.0.1");
    const auto badPort = [](const char *text) {
        return QString::fromUtf8("[Puerto no válido: «%1» (de 1 a 65535)]").arg(text);
    };
    QTest::newRow("letters") << localhost << "abc" << badPort("abc");
    QTest::newRow("empty port") << localhost << "" << badPort("");
    QTest::newRow("zero") << localhost << "0" << badPort("0");
    QTest::newRow("too big") << localhost << "65536" << badPort("65536");
    QTest::newRow("far too big") << localhost << "99999999999" << badPort("99999999999");
    QTest::newRow("negative") << localhost << "-1" << badPort("-1");
    QTest::newRow("rounds down to zero") << localhost << "0.5" << badPort("0.5");
    QTest::newRow("fraction too big") << localhost << "65536.2" << badPort("65536.2");
    QTest::newRow("two points") << localhost << "1007.5.1" << badPort("1007.5.1");
    QTest::newRow("digits and letters") << localhost << "10o7" << badPort("10o7");
    const QString noAddress = QString::fromUtf8("[Falta la dirección del servidor]");
    QTest::newRow("empty address") << ""
                                   << "PORT" << noAddress;
    QTest::newRow("blank address") << "   "
                                   << "PORT" << noAddress;
    QTest::newRow("both bad") << ""
                              << "x" << noAddress;
}

// A bad target logs only its error line, with no Connecting, and no attempt reaches the station.
// Valid values afterwards connect normally, and the log continues after the error line.
void TestRemoteClient::badTarget()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, line);
    type(QStringLiteral("txtIPservidor"), host);
    type(QStringLiteral("txtPuerto"),
         port == QLatin1String("PORT") ? QString::number(m_station->port()) : port);
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
    QCOMPARE(log(), QStringList{line});
    QTest::qWait(100);
    QCOMPARE(log(), QStringList{line});
    QCOMPARE(m_station->peers.size(), 0);

    // Mended, the boxes connect.
    pressConnect(QStringLiteral("127.0.0.1"), m_station->port());
    QTRY_COMPARE(log(), (QStringList{line, Connecting, Connected}));
}

void TestRemoteClient::portWithAFractionIsRoundedDown_data()
{
    // A port of 0 means the test station's own port, with the fraction appended to it. A comma
    // fraction is accepted as well as a point.
    QTest::addColumn<QString>("fraction"); // after the station's port
    QTest::addColumn<quint16>("port");     // 0: the test station's

    QTest::newRow("PORT.9") << ".9" << quint16(0);
    QTest::newRow("PORT,5") << ",5" << quint16(0);
    QTest::newRow("65535.9") << ".9" << quint16(65535);
}

// The box is read as a number and rounded down: an attempt to that port.
void TestRemoteClient::portWithAFractionIsRoundedDown()
{
    QFETCH(QString, fraction);
    QFETCH(quint16, port);
    // Always constructed, but used only for the 65535 case. That case closes the automatic port
    // and listens on 65535 itself, so the rounded-down port has a listener.
    TestStation highest;
    if (port) {
        highest.server.close();
        highest.server.listen(QHostAddress::LocalHost, port);
    }
    TestStation &station = port ? highest : *m_station;
    type(QStringLiteral("txtIPservidor"), QStringLiteral("127.0.0.1"));
    type(QStringLiteral("txtPuerto"), QString::number(port ? port : station.port()) + fraction);
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
    // A first line of Connecting shows the box passed validation after rounding, not that any
    // server answered.
    QCOMPARE(log().value(0), Connecting); // the port is taken, not refused
    if (!station.server.isListening())
        return; // another program has the port: the attempt is all there is to see
    QTRY_COMPARE(log(), (QStringList{Connecting, Connected}));
    QTRY_COMPARE(station.openPeers(), 1);
}

// The port from freeTcpPort has no listener here, so the attempt is refused. The refusal is logged
// once after Connecting, and the pause confirms that nothing more follows.
void TestRemoteClient::refusedAttemptIsReported()
{
    const quint16 nobody = freeTcpPort();
    pressConnect(QStringLiteral("127.0.0.1"), nobody);
    const QString refused = QString::fromUtf8("[No se pudo conectar: conexión rechazada]");
    QTRY_COMPARE(log(), (QStringList{Connecting, refused}));
    QTest::qWait(50);
    QCOMPARE(log().size(), 2);

    // The next press starts afresh.
    connectToStation();
    QCOMPARE(log(), (QStringList{Connecting, refused, Connecting, Connected}));
}

// The help screen is a top-level, non-modal window that takes activation. While it is only hidden,
// the window reuses the same screen and keeps its state. Closing it through its title bar deletes
// it, which the QPointer detects, so the next press builds a new one with default state. Only one
// HelpScreen top-level exists at the end.
void TestRemoteClient::helpScreen()
{
    QVERIFY(!m_window->helpScreen());
    auto *ayuda = control<QPushButton>(QStringLiteral("cmdAyuda"));
    ayuda->click();
    QPointer<HelpScreen> help = m_window->helpScreen();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QCOMPARE(help->objectName(), QStringLiteral("frmAyuda"));
    QCOMPARE(help->windowTitle(), QStringLiteral("Ayuda"));
    QCOMPARE(help->parentWidget(), nullptr);
    QCOMPARE(help->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QTRY_COMPARE(QApplication::activeWindow(), help.data());

    // Both windows stay usable.
    help->roomBox(RoomId::sala)->click();
    send(QStringLiteral("j"));
    QCOMPARE(log(), QStringList{NoConnection});

    // Pressed again: the same window, brought forward.
    m_window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), m_window.get());
    ayuda->click();
    QCOMPARE(m_window->helpScreen(), help.data());
    QTRY_COMPARE(QApplication::activeWindow(), help.data());

    // Put away with its own button, it comes back as it was left.
    help->findChild<QPushButton *>(QStringLiteral("cmdregresar"))->click();
    QVERIFY(help->isHidden());
    ayuda->click();
    QCOMPARE(m_window->helpScreen(), help.data());
    QVERIFY(help->isVisible());
    QVERIFY(help->roomBox(RoomId::sala)->isChecked());

    // Closed through its title bar, it is made afresh.
    help->close();
    QTRY_VERIFY(!help);
    QVERIFY(!m_window->helpScreen());
    ayuda->click();
    QVERIFY(m_window->helpScreen());
    QVERIFY(!m_window->helpScreen()->roomBox(RoomId::sala)->isChecked());
    int helpWindows = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        helpWindows += qobject_cast<HelpScreen *>(window) != nullptr;
    QCOMPARE(helpWindows, 1);
}

// Closing the client window drops its connection. The window is only hidden, not deleted, so
// m_window stays usable, and the help screen opened before it stays visible.
void TestRemoteClient::unloadClosesTheSocket()
{
    connectToStation();
    control<QPushButton>(QStringLiteral("cmdAyuda"))->click();
    m_window->close();
    QTRY_COMPARE(m_station->openPeers(), 0);
    QVERIFY(m_window->isHidden());
    // The help screen outlives the client's window.
    QVERIFY(m_window->helpScreen()->isVisible());
}

void TestRemoteClient::programEndsWithItsLastWindow_data()
{
    QTest::addColumn<bool>("helpOpen");
    QTest::newRow("client window alone") << false;
    QTest::newRow("help screen put away after the client closed") << true;
}

// Runs the application's own event loop. The window closes at the first timer tick. With help
// open, the 100 ms timer records that help outlived the client, then hides help with its own
// button, and that must end the loop with code 0. The giveUp timer exits with 1 after 5 seconds,
// so a loop that never ends fails instead of hanging. The [&] captures are valid because exec
// returns before the function does.
void TestRemoteClient::programEndsWithItsLastWindow()
{
    QFETCH(bool, helpOpen);
    if (helpOpen)
        control<QPushButton>(QStringLiteral("cmdAyuda"))->click();
    bool helpOutlived = false;
    QTimer::singleShot(0, m_window.get(), [&] { m_window->close(); });
    if (helpOpen) {
        QTimer::singleShot(100, m_window.get(), [&] {
            helpOutlived = m_window->helpScreen()->isVisible();
            m_window->helpScreen()->findChild<QPushButton *>("cmdregresar")->click();
        });
    }
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    giveUp.start(5000);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(helpOutlived, helpOpen);
}

void TestRemoteClient::againstTheStationPanel()
{
    // The panel's serial side is one end of a pseudo-terminal pair. cable.received() reads what
    // the panel wrote to that line. The panel listens on a port that freeTcpPort found free.
    PtyPair cable;
    QVERIFY(cable.isValid());
    const quint16 port = freeTcpPort();
    const auto made = makePanel(stationOptions(port, cable.slaveName()));
    ControlPanel &panel = *made;
    panel.load();

    // Two quick presses: the panel serves the attempt that stays.
    pressConnect(QStringLiteral("127.0.0.1"), port);
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
    QTRY_COMPARE(log(), (QStringList{Connecting, Connecting, Connected}));
    QTRY_COMPARE(logLines(&panel).last(), QStringLiteral("[Aceptado cliente 127.0.0.1 ]"));

    // A client command reaches the serial line, checks the panel's room box, changes its picture,
    // and lights the client's own plan. The bytes sent over the line accumulate, so each check
    // compares the whole run so far.
    send(QStringLiteral("c1"));
    QTRY_COMPARE(cable.received(), QByteArray("c1"));
    QVERIFY(panel.roomBox(RoomId::cuarto1)->isChecked());
    QCOMPARE(panel.pictureKey(), QStringLiteral("1cluz"));
    QCOMPARE(litRooms(), Rooms{RoomId::cuarto1});
    QCOMPARE(logLines(&panel).last(), QStringLiteral("<-c1"));

    send(QStringLiteral("apagar"));
    QTRY_COMPARE(cable.received(), QByteArray("c1apagar"));
    QCOMPARE(litRooms(), Rooms{});
    // The leading :: picks the free litRooms that takes a panel, because the member litRooms hides
    // it inside this class.
    QCOMPARE(::litRooms(panel), Rooms{});
    QCOMPARE(panel.pictureKey(), QStringLiteral("LOGOS"));

    // The panel sends nothing back of what it heard...
    QTest::qWait(50);
    QCOMPARE(log(), (QStringList{Connecting, Connecting, Connected, "->c1", "->apagar"}));

    // ...only what its signed-in user transmits, which the client logs and paints.
    panel.findChild<QLineEdit *>(QStringLiteral("txtnombre"))->setText(QStringLiteral("tobiel"));
    panel.findChild<QPushButton *>(QStringLiteral("cmdnombre"))->click();
    const QList<QPair<QString, Rooms>> transmitted{{"c3", {RoomId::cuarto3}},
                                                   {"hola", {RoomId::cuarto3}},
                                                   {"apagar", {}},
                                                   {"pa", {RoomId::pasillo}}};
    for (const auto &[text, lit] : transmitted) {
        panel.findChild<QLineEdit *>(QStringLiteral("txtdisplay"))->setText(text);
        panel.findChild<QPushButton *>(QStringLiteral("cmdtransmitir"))->click();
        QTRY_COMPARE(log().last(), QStringLiteral("<-") + text);
        QCOMPARE(litRooms(), lit);
        QCOMPARE(logLines(&panel).last(), QStringLiteral("->") + text);
    }
    QTRY_COMPARE(cable.received(), QByteArray("c1apagarc3holaapagarpa"));

    // A second lumremote meanwhile: the panel is not listening, so the
    // attempt fails at connect, and the panel hears nothing of it.
    const QStringList panelLog = logLines(&panel);
    RemoteWindow second{ProgramOptions{}};
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.findChild<QLineEdit *>(QStringLiteral("txtIPservidor"))->setText("127.0.0.1");
    second.findChild<QLineEdit *>(QStringLiteral("txtPuerto"))->setText(QString::number(port));
    auto *connectSecond = second.findChild<QPushButton *>(QStringLiteral("cmdConectar"));
    connectSecond->click();
    const QString refused = QString::fromUtf8("[No se pudo conectar: conexión rechazada]");
    QTRY_COMPARE(logLines(&second), (QStringList{Connecting, refused}));
    QTest::qWait(50);
    QCOMPARE(logLines(&second).size(), 2);
    QCOMPARE(logLines(&panel), panelLog);
    // While the second client is refused, the first connection keeps working, and its "s" reaches
    // the serial line.
    send(QStringLiteral("s")); // the first is still served
    QTRY_COMPARE(cable.received(), QByteArray("c1apagarc3holaapagarpas"));

    // Leaving shows on the panel's log; then the second is accepted.
    control<QPushButton>(QStringLiteral("cmdConectar"))->click();
    QTRY_COMPARE(logLines(&panel).last(), QString::fromUtf8("[Esperando Conexión]"));
    QVERIFY(logLines(&panel).contains(QStringLiteral("[Cliente Desconectado]")));
    QCOMPARE(log().last(), NoConnection);
    connectSecond->click();
    QTRY_COMPARE(logLines(&second), (QStringList{Connecting, refused, Connecting, Connected}));
    QTRY_COMPARE(logLines(&panel).last(), QStringLiteral("[Aceptado cliente 127.0.0.1 ]"));
}

// QTEST_MAIN creates the application object that the widgets need. The moc include is needed
// because the Q_OBJECT test class is declared in this file.
QTEST_MAIN(TestRemoteClient)
#include "tst_remote_client.moc"
