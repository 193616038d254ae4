#include "shared/widgets/colour_button.h"
#include "shared/widgets/house_plan.h"
#include "tests/support/station_fixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/socket.h>

using Texts = QList<QByteArray>;
using Rooms = QList<RoomId>;
Q_DECLARE_METATYPE(Rooms)

class TestStationPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void signedOutLookAtOpening();
    void tabOrderCoversEveryControl();
    void escapePressesSalir();
    void roomBoxes_data();
    void roomBoxes();
    void untouchedRoomsKeepSystemColour9();
    void everyPictureKeyLoads();
    void generalOff();

    void acceptsOneClient();
    void clientComingRightAfterAnotherIsServed();
    void clientCommands_data();
    void clientCommands();
    void nothingIsEchoed();
    void clientLeavesAndAnotherComes();
    void resetCountsAsClose();
    void worksWhileHidden();

    void portTakenStillOpensThePanel();
    void serialMissingStillServesTheClient();
    void serialLostAndBack();
    void idleClientIsLetGo();
    void clientFromElsewhereIsTurnedAway();
    void everyLineGoesToTheLogFile();

private:
    std::unique_ptr<PanelRig> m_rig;
};

void TestStationPanel::init()
{
    m_rig = std::make_unique<PanelRig>();
    QVERIFY(m_rig->cable->isValid());
    QVERIFY(m_rig->open());
}

void TestStationPanel::cleanup()
{
    m_rig.reset();
}

void TestStationPanel::signedOutLookAtOpening()
{
    const QStringList shown{"Label1_0",  "Label1_1",  "txtIPservidor", "Label2",
                            "txtPuerto", "lblnombre", "txtnombre",     "cmdnombre",
                            "cmdsesion", "cmdsalir",  "lstDatos"};
    const QStringList hidden{"lbltobiel",   "lbldalumir",   "lblquiloma",  "lblosvan",  "lblrinka",
                             "lblpassword", "txtpassword",  "cmdpassword", "imgimagen", "cmdtobiel",
                             "cmdquiloma",  "cmddalumir",   "cmdosvan",    "cmdrinka",  "cmdapagar",
                             "txtdisplay",  "cmdtransmitir"};
    for (const QString &name : shown)
        QVERIFY2(m_rig->panel->findChild<QWidget *>(name)->isVisible(), qPrintable(name));
    for (const QString &name : hidden)
        QVERIFY2(!m_rig->panel->findChild<QWidget *>(name)->isVisible(), qPrintable(name));
    for (const RoomEntry &row : RoomTable) {
        QVERIFY(!m_rig->panel->roomBox(row.id)->isVisible());
        QVERIFY(m_rig->panel->plan()->button(row.id)->isVisible());
        QCOMPARE(m_rig->panel->plan()->button(row.id)->faceColour(), HousePlan::systemColour9());
    }
    for (QPushButton *button : m_rig->panel->findChildren<QPushButton *>())
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));

    QCOMPARE(m_rig->panel->windowTitle(), QStringLiteral("Control General"));
    QWidget *garage = m_rig->panel->plan()->button(RoomId::garage);
    QCOMPARE(garage->mapTo(m_rig->panel.get(), QPoint(0, 0)), QPoint(5520 / 15, 5520 / 15));
    QCOMPARE(m_rig->panel->size(), QSize(639, 571));
    QCOMPARE(m_rig->log(), QStringList{QStringLiteral("[Esperando Conexión]")});
    QCOMPARE(m_rig->panel->findChild<QLineEdit *>("txtPuerto")->text(),
             QString::number(m_rig->port));
    QVERIFY(!m_rig->panel->findChild<QLineEdit *>("txtIPservidor")->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), m_rig->panel->plan()->button(RoomId::patio));
    // The log reaches beyond the window's right edge until it is widened.
    QVERIFY(m_rig->panel->findChild<QWidget *>("lstDatos")->geometry().right()
            > m_rig->panel->width());
}

void TestStationPanel::tabOrderCoversEveryControl()
{
    const QStringList expected{"cmdpatio",
                               "cmdcuarto2",
                               "cmdcuarto3",
                               "cmdpasillo",
                               QString::fromUtf8("cmdbaño"),
                               "cmdcuarto1",
                               "cmdcocina",
                               "cmdsala",
                               "cmdjardin",
                               "cmdgarage",
                               "chksala",
                               "chkcocina",
                               "chkcuarto1",
                               "chkpasillo",
                               "chkjardin",
                               "chkgarage",
                               QString::fromUtf8("chkbaño"),
                               "chkcuarto3",
                               "chkcuarto2",
                               "chkpatio",
                               "cmdapagar",
                               "cmdsalir",
                               "txtnombre",
                               "txtpassword",
                               "cmdtobiel",
                               "cmdquiloma",
                               "cmddalumir",
                               "cmdosvan",
                               "cmdrinka",
                               "cmdnombre",
                               "cmdpassword",
                               "cmdsesion",
                               "txtdisplay",
                               "cmdtransmitir",
                               "lstDatos",
                               "txtPuerto",
                               "txtIPservidor"};
    QStringList chain;
    QWidget *w = m_rig->panel->plan()->button(RoomId::patio);
    for (int i = 0; i < 200 && chain.size() < expected.size(); ++i, w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
    QCOMPARE(chain, expected);
}

void TestStationPanel::escapePressesSalir()
{
    QSignalSpy wanted(m_rig->panel.get(), &ControlPanel::mainWindowWanted);
    QTest::keyClick(m_rig->panel->findChild<QLineEdit *>("txtnombre"), Qt::Key_Escape);
    QCOMPARE(wanted.count(), 1);
    QVERIFY(m_rig->panel->isHidden());
}

void TestStationPanel::roomBoxes_data()
{
    QTest::addColumn<Rooms>("ticks"); // each tick flips the room's box
    QTest::addColumn<Rooms>("lit");
    QTest::addColumn<QString>("picture");

    QTest::newRow("tick cuarto1") << Rooms{RoomId::cuarto1} << Rooms{RoomId::cuarto1} << "1cluz";
    QTest::newRow("clear cuarto1") << Rooms{RoomId::cuarto1, RoomId::cuarto1} << Rooms{} << "1sluz";
    QTest::newRow("tick patio") << Rooms{RoomId::patio} << Rooms{RoomId::patio} << "patioluz";
    QTest::newRow("clear patio") << Rooms{RoomId::patio, RoomId::patio} << Rooms{} << "patiosluz";
    QTest::newRow("baño then garage") << Rooms{RoomId::bano, RoomId::garage}
                                      << Rooms{RoomId::bano, RoomId::garage} << "garagecluz";
    QTest::newRow("then baño cleared")
        << Rooms{RoomId::bano, RoomId::garage, RoomId::bano} << Rooms{RoomId::garage} << "banosluz";
    QTest::newRow("sala from the second list")
        << Rooms{RoomId::sala} << Rooms{RoomId::sala} << "salacluz";
}

void TestStationPanel::roomBoxes()
{
    QFETCH(Rooms, ticks);
    QFETCH(Rooms, lit);
    QFETCH(QString, picture);
    QVERIFY(m_rig->connectClient());
    for (RoomId room : ticks)
        m_rig->panel->roomBox(room)->click();
    QCOMPARE(litRooms(*m_rig->panel), lit);
    for (const RoomEntry &row : RoomTable) {
        const QColor face = m_rig->panel->plan()->button(row.id)->faceColour();
        QCOMPARE(face,
                 lit.contains(row.id)         ? HousePlan::litColour()
                     : ticks.contains(row.id) ? HousePlan::darkColour()
                                              : HousePlan::systemColour9());
    }
    QCOMPARE(m_rig->panel->pictureKey(), picture);
    const QPixmap shown = m_rig->panel->findChild<QLabel *>("imgimagen")->pixmap();
    QVERIFY(!shown.isNull());

    // Setting a box to the value it has runs nothing: the picture stays.
    m_rig->panel->roomBox(ticks.first())->setChecked(lit.contains(ticks.first()));
    QCOMPARE(m_rig->panel->pictureKey(), picture);

    // Ticking changes the panel only.
    QTest::qWait(50);
    QCOMPARE(m_rig->cable->received(), QByteArray());
    QCOMPARE(m_rig->client->socket.bytesAvailable(), 0);
}

void TestStationPanel::untouchedRoomsKeepSystemColour9()
{
    // Under a scheme whose colour 9 is not white, untouched and darkened
    // rooms look different.
    QPalette palette = QApplication::palette();
    const QPalette saved = palette;
    palette.setColor(QPalette::HighlightedText, QColor(200, 220, 240));
    QApplication::setPalette(palette);
    const auto made = makePanel(stationOptions(freeTcpPort(), QStringLiteral("/dev/null-serial")));
    ControlPanel &panel = *made;
    QApplication::setPalette(saved);

    panel.roomBox(RoomId::sala)->setChecked(true);
    panel.roomBox(RoomId::sala)->setChecked(false);
    QCOMPARE(panel.plan()->button(RoomId::sala)->faceColour(), QColor(Qt::white));
    QCOMPARE(panel.plan()->button(RoomId::cocina)->faceColour(), QColor(200, 220, 240));
}

void TestStationPanel::everyPictureKeyLoads()
{
    QLabel *box = m_rig->panel->findChild<QLabel *>("imgimagen");
    for (const RoomPictures &row : RoomPictureTable) {
        for (bool lit : {true, false}) {
            m_rig->panel->roomBox(row.id)->setChecked(lit);
            const QString key = (lit ? row.litPicture : row.darkPicture).toString();
            QCOMPARE(m_rig->panel->pictureKey(), key);
            QVERIFY2(!box->pixmap().isNull(), qPrintable(key));
            QCOMPARE(box->pixmap().size(), box->contentsRect().size());
        }
    }
}

void TestStationPanel::generalOff()
{
    m_rig->panel->roomBox(RoomId::bano)->setChecked(true);
    m_rig->panel->roomBox(RoomId::sala)->setChecked(true);
    m_rig->panel->findChild<QPushButton *>("cmdapagar")->click();
    QCOMPARE(litRooms(*m_rig->panel), Rooms{});
    QCOMPARE(m_rig->panel->plan()->button(RoomId::bano)->faceColour(), HousePlan::darkColour());
    QCOMPARE(m_rig->panel->plan()->button(RoomId::sala)->faceColour(), HousePlan::darkColour());
    // Never ticked: darkened only through its box, so it keeps its colour.
    QCOMPARE(m_rig->panel->plan()->button(RoomId::garage)->faceColour(),
             HousePlan::systemColour9());
    QCOMPARE(m_rig->panel->pictureKey(), QStringLiteral("LOGOS"));
    QTest::qWait(50);
    QCOMPARE(m_rig->cable->received(), QByteArray());
    QCOMPARE(m_rig->log().size(), 1);
}

void TestStationPanel::acceptsOneClient()
{
    QVERIFY(m_rig->connectClient());
    // Nothing listens while a client is served: refused at connect, and
    // heard by nobody.
    QTcpSocket second;
    second.connectToHost(QStringLiteral("127.0.0.1"), m_rig->port);
    QVERIFY(!second.waitForConnected(5000));
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);
    QTest::qWait(50);
    const QStringList accepted{"[Esperando Conexión]", "[Aceptado cliente 127.0.0.1 ]"};
    QCOMPARE(m_rig->log(), accepted);
    QCOMPARE(m_rig->cable->received(), QByteArray());

    // The first is still served.
    QVERIFY(m_rig->sendAndWait("c1"));
    QTRY_COMPARE(m_rig->cable->received(), QByteArray("c1"));
    QCOMPARE(m_rig->client->socket.state(), QAbstractSocket::ConnectedState);

    // Once it leaves, the second is accepted.
    m_rig->client->socket.disconnectFromHost();
    QTRY_COMPARE(m_rig->log().last(), QString::fromUtf8("[Esperando Conexión]"));
    second.connectToHost(QStringLiteral("127.0.0.1"), m_rig->port);
    QVERIFY(second.waitForConnected(5000));
    second.write("s");
    QTRY_COMPARE(m_rig->cable->received(), QByteArray("c1s"));
    const QStringList served{"<-c1", "[Cliente Desconectado]", "[Esperando Conexión]",
                             "[Aceptado cliente 127.0.0.1 ]", "<-s"};
    QCOMPARE(m_rig->log(), accepted + served);
}

void TestStationPanel::clientComingRightAfterAnotherIsServed()
{
    // The first client sends and closes; the second connects before the
    // panel has had a chance to see the close.
    for (const QByteArray text : {"c1", "s"}) {
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), m_rig->port);
        QVERIFY(client.waitForConnected(5000));
        client.write(text);
        client.disconnectFromHost();
        if (client.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(client.waitForDisconnected(5000));
    }
    QTRY_COMPARE(m_rig->cable->received(), QByteArray("c1s"));
    QTRY_COMPARE(m_rig->log().size(), 9);
    const QStringList served{"[Aceptado cliente 127.0.0.1 ]", "<-c1", "[Cliente Desconectado]",
                             "[Esperando Conexión]"};
    QCOMPARE(m_rig->log().mid(1, 4), served);
    QCOMPARE(m_rig->log().mid(5, 2), served.mid(0, 1) << "<-s");
}

void TestStationPanel::clientCommands_data()
{
    QTest::addColumn<Texts>("texts");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<Rooms>("lit");
    QTest::addColumn<QString>("picture");

    QTest::newRow("code") << Texts{"c1"} << QByteArray("c1") << Rooms{RoomId::cuarto1} << "1cluz";
    QTest::newRow("off code") << Texts{"c1", "ac1"} << QByteArray("c1ac1") << Rooms{} << "1sluz";
    QTest::newRow("repeated code still goes out")
        << Texts{"s", "s"} << QByteArray("ss") << Rooms{RoomId::sala} << "salacluz";
    QTest::newRow("repeat keeps the other room's picture")
        << Texts{"c1", "g", "c1"} << QByteArray("c1gc1") << Rooms{RoomId::cuarto1, RoomId::garage}
        << "garagecluz";
    QTest::newRow("apagar") << Texts{"ba", "p", "apagar"} << QByteArray("bapapagar") << Rooms{}
                            << "LOGOS";
    QTest::newRow("apagar with all dark")
        << Texts{"apagar"} << QByteArray("apagar") << Rooms{} << "LOGOS";
    QTest::newRow("capitals") << Texts{"C1"} << QByteArray() << Rooms{} << "";
    QTest::newRow("blank before") << Texts{" c1"} << QByteArray() << Rooms{} << "";
    QTest::newRow("line end") << Texts{"c1\r\n"} << QByteArray() << Rooms{} << "";
    QTest::newRow("run together") << Texts{"c1s"} << QByteArray() << Rooms{} << "";
    QTest::newRow("ñ") << Texts{"ba\xf1o"} << QByteArray() << Rooms{} << "";
}

void TestStationPanel::clientCommands()
{
    QFETCH(Texts, texts);
    QFETCH(QByteArray, serial);
    QFETCH(Rooms, lit);
    QFETCH(QString, picture);
    m_rig->panel->hide(); // the link works whether the panel is shown or not
    QVERIFY(m_rig->connectClient());
    for (const QByteArray &text : texts)
        QVERIFY(m_rig->sendAndWait(text));
    QTRY_COMPARE(m_rig->cable->received(), serial);
    QTest::qWait(30);
    QCOMPARE(m_rig->cable->received(), serial);
    QCOMPARE(litRooms(*m_rig->panel), lit);
    QCOMPARE(m_rig->panel->pictureKey(), picture);
    const QStringList log = m_rig->log();
    QCOMPARE(log.size(), 2 + texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(log[2 + i], QStringLiteral("<-") + QString::fromLatin1(texts[i]));
}

void TestStationPanel::nothingIsEchoed()
{
    QVERIFY(m_rig->connectClient());
    for (const QByteArray text : {"c1", "hola", "apagar"})
        QVERIFY(m_rig->sendAndWait(text));
    QTest::qWait(50);
    QCOMPARE(m_rig->client->socket.bytesAvailable(), 0);
}

void TestStationPanel::clientLeavesAndAnotherComes()
{
    QVERIFY(m_rig->connectClient());
    m_rig->client->socket.disconnectFromHost();
    QTRY_COMPARE(m_rig->log().size(), 4);
    QCOMPARE(m_rig->log().mid(2), (QStringList{"[Cliente Desconectado]", "[Esperando Conexión]"}));
    QVERIFY(m_rig->connectClient());
    QVERIFY(m_rig->sendAndWait("j"));
    QTRY_COMPARE(m_rig->cable->received(), QByteArray("j"));
}

void TestStationPanel::resetCountsAsClose()
{
    QVERIFY(m_rig->connectClient());
    struct linger hard
    {
        1, 0
    };
    ::setsockopt(int(m_rig->client->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                 sizeof hard);
    m_rig->client->socket.abort();
    QTRY_VERIFY(m_rig->log().contains("[Cliente Desconectado]"));
    QCOMPARE(m_rig->log().last(), QStringLiteral("[Esperando Conexión]"));
    QVERIFY(m_rig->connectClient());
}

void TestStationPanel::worksWhileHidden()
{
    m_rig->panel->findChild<QPushButton *>("cmdsalir")->click();
    QVERIFY(m_rig->panel->isHidden());
    QVERIFY(m_rig->connectClient());
    QVERIFY(m_rig->sendAndWait("co"));
    QTRY_COMPARE(m_rig->cable->received(), QByteArray("co"));
    QCOMPARE(litRooms(*m_rig->panel), Rooms{RoomId::cocina});
    QCOMPARE(m_rig->panel->pictureKey(), QStringLiteral("cocinacluz"));
}

void TestStationPanel::portTakenStillOpensThePanel()
{
    auto holder = std::make_unique<QTcpServer>();
    QVERIFY(holder->listen(QHostAddress::Any, 0));
    const quint16 port = holder->serverPort();
    PtyPair cable;
    const auto made = makePanel(stationOptions(port, cable.slaveName()));
    ControlPanel &panel = *made;
    panel.load();
    const QStringList log = logLines(&panel);
    QCOMPARE(log.size(), 1);
    QVERIFY2(
        log.first().startsWith(QStringLiteral("[No se puede escuchar en el puerto %1: ").arg(port)),
        qPrintable(log.first()));
    QTRY_COMPARE(panel.findChildren<QMessageBox *>().size(), 1);
    // The serial side works all the same.
    panel.roomBox(RoomId::sala)->setChecked(true);
    QCOMPARE(panel.pictureKey(), QStringLiteral("salacluz"));

    // Once the port is free the panel listens, and says so once.
    QTest::qWait(3500);
    QCOMPARE(logLines(&panel).size(), 1);
    holder.reset();
    QTRY_COMPARE_WITH_TIMEOUT(logLines(&panel).size(), 3, 5000);
    QCOMPARE(logLines(&panel).mid(1),
             (QStringList{QStringLiteral("[Ya se escucha en el puerto %1]").arg(port),
                          "[Esperando Conexión]"}));
    QCOMPARE(panel.findChildren<QMessageBox *>().size(), 1);
    TestClient client;
    QVERIFY(client.connectTo(port));
    QTRY_COMPARE(logLines(&panel).last(), QStringLiteral("[Aceptado cliente 127.0.0.1 ]"));
}

void TestStationPanel::serialMissingStillServesTheClient()
{
    QVERIFY(m_rig->open(stationOptions(m_rig->port, QStringLiteral("/dev/no-such-serial-port"))));
    QStringList log = m_rig->log();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0], QStringLiteral("[Esperando Conexión]"));
    QVERIFY2(log[1].contains(QStringLiteral("/dev/no-such-serial-port")), qPrintable(log[1]));

    QVERIFY(m_rig->connectClient());
    QVERIFY(m_rig->sendAndWait("c2"));
    QCOMPARE(litRooms(*m_rig->panel), Rooms{RoomId::cuarto2});
    QTRY_COMPARE(m_rig->log().size(), 5);
    log = m_rig->log();
    QCOMPARE(log[3], QStringLiteral("<-c2"));
    QVERIFY2(log[4].contains(QStringLiteral("«c2»")), qPrintable(log[4]));
}

void TestStationPanel::serialLostAndBack()
{
    // The panel reaches its line through a fixed name, as a virtual cable's
    // link would be; the device behind it goes away and comes back.
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyCasa"));
    QVERIFY(QFile::link(m_rig->cable->slaveName(), link));
    QVERIFY(m_rig->open(stationOptions(m_rig->port, link)));
    QVERIFY(m_rig->connectClient());

    m_rig->cable->close();
    QFile::remove(link);
    QTRY_COMPARE(m_rig->log().size(), 3);
    QVERIFY2(m_rig->log().last().startsWith(QString::fromUtf8("[Se perdió el puerto serie")),
             qPrintable(m_rig->log().last()));
    QVERIFY(m_rig->log().last().contains(QStringLiteral("ya no existe")));
    // What cannot reach the line meanwhile is reported, each time.
    QVERIFY(m_rig->sendAndWait("g"));
    QTRY_COMPARE(m_rig->log().size(), 5);
    QVERIFY(m_rig->log().last().contains(QString::fromUtf8("«g»")));
    QTest::qWait(1500); // the tries find nothing, and say nothing
    QCOMPARE(m_rig->log().size(), 5);

    m_rig->cable = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(m_rig->cable->slaveName(), link));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->log().size(), 6, 3000);
    QCOMPARE(m_rig->log().last(),
             QStringLiteral("[El puerto serie %1 funciona de nuevo]").arg(link));
    QVERIFY(m_rig->sendAndWait("c1"));
    QTRY_COMPARE(m_rig->cable->received(), QByteArray("c1")); // "g" is not replayed
}

void TestStationPanel::idleClientIsLetGo()
{
    StationOptions options = m_rig->options();
    options.idleTimeoutSeconds = 1;
    QVERIFY(m_rig->open(options));
    QVERIFY(m_rig->connectClient());
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->log().size(), 5, 4000);
    QCOMPARE(
        m_rig->log().mid(2),
        (QStringList{QString::fromUtf8("[El cliente no envió nada en 1 s: se cierra la conexión]"),
                     "[Cliente Desconectado]", QString::fromUtf8("[Esperando Conexión]")}));
    QTRY_COMPARE(m_rig->client->socket.state(), QAbstractSocket::UnconnectedState);
}

void TestStationPanel::clientFromElsewhereIsTurnedAway()
{
    StationOptions options = m_rig->options();
    options.allowedClients = {QHostAddress::parseSubnet(QStringLiteral("192.168.1.0/24"))};
    QVERIFY(m_rig->open(options));
    for (int i = 0; i < 3; ++i) {
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), m_rig->port);
        QVERIFY(client.waitForConnected(5000));
        client.write("c1");
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    }
    QTest::qWait(50);
    QCOMPARE(m_rig->log(), QStringList{QString::fromUtf8("[Esperando Conexión]")});
    QCOMPARE(m_rig->cable->received(), QByteArray());
}

void TestStationPanel::everyLineGoesToTheLogFile()
{
    QVERIFY(m_rig->connectClient());
    QVERIFY(m_rig->sendAndWait("c1\n"));
    m_rig->panel.reset(); // what is waiting is written as the panel goes
    QFile file(LogFile::defaultPath());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 3);
    const QStringList last = lines.mid(lines.size() - 3);
    QVERIFY(last[0].endsWith(QString::fromUtf8(" [Esperando Conexión]")));
    QVERIFY(last[1].endsWith(QStringLiteral(" [Aceptado cliente 127.0.0.1 ]")));
    QVERIFY2(last[2].endsWith(QStringLiteral(" <-c1\\n")), qPrintable(last[2]));
}

QTEST_MAIN(TestStationPanel)
#include "tst_station_panel.moc"
