// The MQTT bridge against a real broker: Debian's mosquitto on loopback, the
// real station core on a pseudo-terminal serial line, a probe client in
// place of Home Assistant; the real lumstation for its start and end.
#include "station/core/station_core.h"
#include "station/mqtt/mqtt_bridge.h"
#include "station/mqtt/mqtt_client.h"
#include "station/mqtt/mqtt_topics.h"
#include "tests/mqtt/logged_core.h"
#include "tests/mqtt/mqtt_rig.h"
#include "tests/support/no_display.h"
#include "tests/support/process_stats.h"
#include "tests/support/pty_pair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Rooms = QList<RoomId>;
using Publishes = QList<QPair<QString, QByteArray>>; // topic under lum/casa/, payload
Q_DECLARE_METATYPE(Rooms)
Q_DECLARE_METATYPE(Publishes)

namespace {

const QString Base = QStringLiteral("lum/casa");

// How long a station process may take to start, say something or end: a
// bound for a hang, not for speed.
constexpr int ProgramBound = 20000;

QString under(const QString &leaf)
{
    return Base + QLatin1Char('/') + leaf;
}

// The topics a discovery config's availability follows, in either form.
QStringList availabilityTopics(const QJsonObject &config)
{
    if (config.contains("availability_topic"))
        return {config.value("availability_topic").toString()};
    QStringList topics;
    for (const QJsonValue &entry : config.value("availability").toArray())
        topics << entry.toObject().value("topic").toString();
    return topics;
}

QByteArray stateOf(const Rooms &lit, RoomId room)
{
    return lit.contains(room) ? "ON" : "OFF";
}

// A host on loopback that never answers a connect: a listener whose queue
// is full drops every further SYN, as a black-holed address does.
class BlackHole
{
public:
    BlackHole()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
            m_fillers << filler;
        }
    }
    // Frees the listener's queue: the next try of a connect that was
    // dropped gets through. Then true once such a connection is taken.
    void openUp()
    {
        for (int fd : std::as_const(m_fillers))
            ::close(fd);
        m_fillers.clear();
        ::fcntl(m_listener, F_SETFL, O_NONBLOCK);
        while (true) {
            const int queued = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (queued < 0)
                break;
            ::close(queued);
        }
    }
    bool takeOne()
    {
        const int taken = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (taken < 0)
            return false;
        m_taken << taken; // held open, never answered
        return true;
    }
    ~BlackHole()
    {
        for (int fd : std::as_const(m_taken))
            ::close(fd);
        for (int fd : std::as_const(m_fillers))
            ::close(fd);
        ::close(m_listener);
    }
    quint16 port = 0;

private:
    int m_listener = -1;
    QList<int> m_fillers;
    QList<int> m_taken;
};

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    const bool done = tool.waitForFinished(15000) && tool.exitStatus() == QProcess::NormalExit
        && tool.exitCode() == 0;
    if (!done)
        qWarning("%s: %s", qPrintable(program), tool.readAll().constData());
    return done;
}

// Two authorities (ca.pem, other-ca.pem) and a broker certificate signed
// by the first (server.pem, server.key) for serverName ("IP:127.0.0.1"),
// made by the openssl tool in dir.
bool makeCertificates(const QTemporaryDir &dir, const QString &serverName)
{
    const auto path = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
    const QString openssl = QStringLiteral("/usr/bin/openssl");
    const QStringList ecKey{
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    for (const char *authority : {"ca", "other-ca"})
        if (!runTool(openssl,
                     QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                         + QStringList{
                             QStringLiteral("-keyout"), path(authority) + QStringLiteral(".key"),
                             QStringLiteral("-out"), path(authority) + QStringLiteral(".pem"),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=Autoridad de prueba")}))
            return false;
    if (!runTool(openssl,
                 QStringList{QStringLiteral("req")} + ecKey
                     + QStringList{QStringLiteral("-keyout"), path("server.key"),
                                   QStringLiteral("-out"), path("server.csr"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=broker")}))
        return false;
    QFile extensions(path("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=" + serverName.toLatin1() + '\n');
    extensions.close();
    return runTool(openssl,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    path("server.csr"), QStringLiteral("-CA"), path("ca.pem"),
                    QStringLiteral("-CAkey"), path("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), path("server.pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), path("server.ext")});
}

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discoveryAtEveryConnect();
    void commands_data();
    void commands();
    void tcpClientCommandIsPublished();
    void burstLeavesOneCommandAtATime();
    void garbageChangesNothing_data();
    void garbageChangesNothing();
    void retainedCommandIsIgnored();
    void brokerStoppedAndStartedAgain();
    void brokerBackWithinSeconds();
    void serialLineAvailability();
    void credentials_data();
    void credentials();
    void tls_data();
    void tls();
    void blackHoledBrokerDoesNotStall();
    void silentBrokerCostsNothing_data();
    void silentBrokerCostsNothing();
    void hostNameIsLookedUp();
    void hostileBroker_data();
    void hostileBroker();

    void restartKeepsRetainedOn();
    void twoHousesKeepSeparateEntities();
    void birthMessageBringsConfigsBack();
    void topicChangeLeavesNoOldConfig();
    void endOfTheProgram_data();
    void endOfTheProgram();
    void secondStationLeavesTheFirstAlone_data();
    void secondStationLeavesTheFirstAlone();
    void hungStationIsReplaced();
    void passwordFileReadableByOthers();
    void badSettingsEndTheProgram_data();
    void badSettingsEndTheProgram();

private:
    // A settings file with these [mqtt] lines (host and port of the shared
    // broker unless given).
    QString writeSettings(QStringList lines, quint16 port = 0);
    void startStation(const QString &settingsFile);
    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return bridge() && bridge()->isConnected(); }, 10000);
    }
    // Connected, and its subscriptions in place: the broker handles a
    // client's packets in order, and "online" comes after them.
    bool waitOnline();
    MqttBridge *bridge() const { return m_core ? m_core->findChild<MqttBridge *>() : nullptr; }
    int linesWith(const QString &text) const;
    // The event loop runs meanwhile: the station shares this thread.
    bool lineCarries(qsizetype count)
    {
        return QTest::qWaitFor([&] { return m_cable->received().size() >= count; }, 5000);
    }
    QString linesAsText() const { return m_lines.join(QLatin1Char('\n')); }
    // A late subscriber: the ten states it is handed, all retained.
    bool retainedStatesAre(const Rooms &lit);
    QProcessEnvironment programEnvironment() const;
    // lumstation --headless on the test's cable, until it says that the
    // broker welcomed it; what it said on standard error goes to errors.
    bool startConnectedStation(QProcess &station, const QString &settings, QByteArray &errors,
                               const QStringList &moreArguments = {});
    // lumstation --headless on this client port, on the test's cable
    // unless on the serial device given.
    void startStationProcess(QProcess &station, const QString &settings, quint16 tcpPort,
                             const QStringList &moreArguments = {},
                             const QString &serialDevice = {});
    // Until the station says text on standard error, gathered in errors.
    static bool waitSaid(QProcess &station, QByteArray &errors, const char *text);
    // Ends it with SIGTERM and waits.
    static bool terminate(QProcess &station);
    // The retained messages under filter that a late subscriber is handed,
    // empty ones (cleared) left out.
    QList<MqttMessage> retainedUnder(const QString &filter);
    // A broker that lets in only the user "casa" with this password.
    static bool startGuarded(MosquittoBroker &broker, const QString &password);

    MosquittoBroker m_broker;
    QTemporaryDir m_dir;
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<StationCore> m_core;
    std::unique_ptr<MqttProbe> m_probe; // subscribed to lum/casa/# before the station starts
    QStringList m_lines;
    QList<StationCore::LineKind> m_kinds;
};

void TestMqtt::initTestCase()
{
    LUM_REQUIRE_TOOL("/usr/sbin/mosquitto");
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_broker.start(), qPrintable(m_broker.log()));
}

void TestMqtt::init()
{
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_probe = std::make_unique<MqttProbe>();
    QVERIFY(m_probe->connectTo(m_broker.port()));
    QVERIFY(m_probe->subscribe(Base + QStringLiteral("/#")));
}

void TestMqtt::cleanup()
{
    m_core.reset();
    m_probe.reset();
    m_cable.reset();
    m_lines.clear();
    m_kinds.clear();
    if (!m_broker.running())
        QVERIFY(m_broker.start());
}

QString TestMqtt::writeSettings(QStringList lines, quint16 port)
{
    static int count = 0;
    const QString path = m_dir.filePath(QStringLiteral("station-%1.ini").arg(++count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    if (!QStringList(lines).filter(QRegularExpression(QStringLiteral("^host="))).size())
        lines.prepend(QStringLiteral("host=127.0.0.1"));
    if (!QStringList(lines).filter(QRegularExpression(QStringLiteral("^port="))).size())
        lines.prepend(QStringLiteral("port=%1").arg(port ? port : m_broker.port()));
    file.write("[mqtt]\n" + lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    return path;
}

void TestMqtt::startStation(const QString &settingsFile)
{
    m_core = startLoggedCore(settingsFile, m_cable->slaveName(), this, m_lines, m_kinds);
    QString error;
    const MqttSettings settings = MqttSettings::read(settingsFile, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    MqttBridge::open(*m_core, settings, nullptr)->start();
}

bool TestMqtt::waitOnline()
{
    return waitConnected() && QTest::qWaitFor([this] {
               const QList<MqttMessage> seen = m_probe->messages();
               return std::any_of(seen.cbegin(), seen.cend(), [](const MqttMessage &message) {
                   return message.topic == under(QStringLiteral("status"))
                       && message.payload == "online" && !message.retained;
               });
           });
}

int TestMqtt::linesWith(const QString &text) const
{
    return int(m_lines.filter(text).size());
}

bool TestMqtt::retainedStatesAre(const Rooms &lit)
{
    MqttProbe late;
    if (!late.connectTo(m_broker.port()) || !late.subscribe(under(QStringLiteral("+/state"))))
        return false;
    return QTest::qWaitFor(
        [&] {
            const QList<MqttMessage> seen = late.messages();
            for (const RoomEntry &row : RoomTable) {
                const QString topic = MqttTopics::stateTopic(Base, row.id);
                const auto it = std::find_if(seen.cbegin(), seen.cend(), [&](const MqttMessage &m) {
                    return m.topic == topic;
                });
                if (it == seen.cend() || !it->retained || it->payload != stateOf(lit, row.id))
                    return false;
            }
            return true;
        },
        5000);
}

void TestMqtt::discoveryAtEveryConnect()
{
    MqttProbe homeAssistant;
    QVERIFY(homeAssistant.connectTo(m_broker.port()));
    QVERIFY(homeAssistant.subscribe(QStringLiteral("homeassistant/#")));
    startStation(writeSettings({}));
    QVERIFY2(waitConnected(), qPrintable(linesAsText()));
    QCOMPARE(
        linesWith(QStringLiteral("[Conectado al broker MQTT 127.0.0.1:%1]").arg(m_broker.port())),
        1);

    // Ten lights and a button, one device; and, this core having no store
    // and so no away mode, the away switch an earlier run left cleared.
    QTRY_COMPARE(homeAssistant.messages().size(), RoomCount + 2);
    QCOMPARE(homeAssistant.last(MqttTopics::awaySwitchConfigTopic(u"homeassistant", Base)),
             QByteArray());
    QSet<QString> uniqueIds;
    for (const RoomEntry &row : RoomTable) {
        const std::optional<QByteArray> config = homeAssistant.last(
            QStringLiteral("homeassistant/light/lum_casa_5d9202c3_%1/config").arg(row.roomCode));
        QVERIFY2(config, qPrintable(row.roomCode.toString()));
        QJsonParseError error;
        const QJsonObject light = QJsonDocument::fromJson(*config, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(light.value("name").toString(), row.planCaption.toString());
        QCOMPARE(light.value("unique_id").toString(),
                 QStringLiteral("lum_casa_5d9202c3_") + row.roomCode.toString());
        QCOMPARE(light.value("command_topic").toString(), MqttTopics::setTopic(Base, row.id));
        QCOMPARE(light.value("state_topic").toString(), MqttTopics::stateTopic(Base, row.id));
        // Available while the station is online and its serial line open.
        QCOMPARE(light.value("availability_mode").toString(), QStringLiteral("all"));
        QCOMPARE(availabilityTopics(light),
                 (QStringList{under(QStringLiteral("status")), under(QStringLiteral("serial"))}));
        QCOMPARE(light.value("payload_on").toString(), QStringLiteral("ON"));
        QCOMPARE(light.value("payload_off").toString(), QStringLiteral("OFF"));
        QCOMPARE(light.value("device").toObject().value("name").toString(),
                 QStringLiteral("Luces de la casa"));
        uniqueIds << light.value("unique_id").toString();
    }
    QCOMPARE(uniqueIds.size(), RoomCount);
    const std::optional<QByteArray> buttonConfig = homeAssistant.last(
        QStringLiteral("homeassistant/button/lum_casa_5d9202c3_apagar/config"));
    QVERIFY(buttonConfig);
    const QJsonObject button = QJsonDocument::fromJson(*buttonConfig).object();
    QCOMPARE(button.value("name").toString(), QStringLiteral("Apagado General"));
    QCOMPARE(button.value("command_topic").toString(), under(QStringLiteral("command")));
    QCOMPARE(button.value("payload_press").toString(), QStringLiteral("apagar"));
    QCOMPARE(button.value("device").toObject().value("identifiers").toArray(),
             QJsonArray{QStringLiteral("lum_casa_5d9202c3")});

    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    QCOMPARE(m_probe->last(under(QStringLiteral("serial"))), QByteArray("online"));
    QVERIFY(retainedStatesAre({}));

    // Every connect announces again.
    homeAssistant.clear();
    m_core.reset();
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("offline"));
    startStation(writeSettings({}));
    QVERIFY(waitConnected());
    QTRY_COMPARE(homeAssistant.messages().size(), RoomCount + 2);
}

void TestMqtt::commands_data()
{
    QTest::addColumn<Publishes>("publishes");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Rooms>("lit");

    QTest::newRow("c1 ON") << Publishes{{"c1/set", "ON"}} << QByteArray("c1")
                           << Rooms{RoomId::cuarto1};
    QTest::newRow("s ON then OFF")
        << Publishes{{"s/set", "ON"}, {"s/set", "OFF"}} << QByteArray("sas") << Rooms{};
    QTest::newRow("a command") << Publishes{{"command", "g"}, {"command", "pa"}}
                               << QByteArray("gpa") << Rooms{RoomId::garage, RoomId::pasillo};
    Publishes allOn;
    QByteArray allCodes;
    for (const RoomEntry &row : RoomTable) {
        allOn << qMakePair(row.roomCode.toString() + QStringLiteral("/set"), QByteArray("ON"));
        allCodes += row.roomCode.toLatin1();
    }
    QTest::newRow("all ten, then apagar")
        << (Publishes(allOn) << qMakePair(QStringLiteral("command"), QByteArray("apagar")))
        << allCodes + "apagar" << Rooms{};
}

void TestMqtt::commands()
{
    QFETCH(Publishes, publishes);
    QFETCH(QByteArray, line);
    QFETCH(Rooms, lit);
    startStation(writeSettings({}));
    QVERIFY(waitOnline());

    QStringList expected;
    for (const auto &[leaf, payload] : publishes) {
        QVERIFY(m_probe->publish(under(leaf), payload));
        const std::optional<QString> command = MqttTopics::commandFor(Base, under(leaf), payload);
        QVERIFY(command);
        expected << QStringLiteral("[mqtt] ") + *command;
    }
    QVERIFY(lineCarries(line.size()));
    QTest::qWait(50);
    QCOMPARE(m_cable->received(), line); // exactly, nothing more
    QTRY_COMPARE(m_lines.filter(QStringLiteral("[mqtt]")), expected);
    QCOMPARE(m_core->house().litRooms(), lit);
    QCOMPARE(m_core->rooms().litRooms(), lit);
    for (const RoomEntry &row : RoomTable)
        QTRY_COMPARE(m_probe->last(MqttTopics::stateTopic(Base, row.id)), stateOf(lit, row.id));
    QVERIFY(retainedStatesAre(lit));
}

void TestMqtt::tcpClientCommandIsPublished()
{
    startStation(writeSettings({}));
    QVERIFY(waitOnline());
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), m_core->port());
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(m_core->clientConnected());
    client.write("s");
    QVERIFY(client.waitForBytesWritten(1000));
    QVERIFY(lineCarries(1));
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("s/state"))), QByteArray("ON"));
    QVERIFY(retainedStatesAre({RoomId::sala}));
    // The panel's own ticks are not the house: nothing is published.
    m_probe->clear();
    m_core->rooms().setLit(RoomId::cocina, true);
    QTest::qWait(200);
    QCOMPARE(m_probe->messages().size(), 0);
}

// Ten commands published back to back reach the far end one read each, in
// order, no sooner than the line can carry them; the house, and the states
// published, end as the last of them leaves it.
void TestMqtt::burstLeavesOneCommandAtATime()
{
    startStation(writeSettings({}));
    QVERIFY(waitOnline());
    m_cable->startTimedReads();
    SerialControl line;
    const PacedLine pacing(line);
    const QByteArrayList burst{"c1", "s", "g", "ac1", "co", "j", "apagar", "ba", "pa", "c3"};
    QList<qint64> windows;
    QStringList expected;
    const qint64 givenAt = monotonicNanoseconds();
    for (const QByteArray &text : burst) {
        QVERIFY(m_probe->publish(under(QStringLiteral("command")), text));
        windows << pacing.windowNanoseconds(text.size());
        expected << QStringLiteral("[mqtt] ") + QString::fromLatin1(text);
    }
    QTRY_COMPARE(m_cable->timedReads().size(), burst.size());
    QCOMPARE(pacingFault(m_cable->timedReads(), burst, givenAt, windows), QString());
    QCOMPARE(m_lines.filter(QStringLiteral("[mqtt]")), expected);
    const Rooms lit{RoomId::bano, RoomId::cuarto3, RoomId::pasillo};
    QCOMPARE(m_core->house().litRooms(), lit);
    for (const RoomEntry &row : RoomTable)
        QTRY_COMPARE(m_probe->last(MqttTopics::stateTopic(Base, row.id)), stateOf(lit, row.id));
}

void TestMqtt::garbageChangesNothing_data()
{
    QTest::addColumn<QString>("leaf");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("lower case") << "c1/set" << QByteArray("on");
    QTest::newRow("line end") << "c1/set" << QByteArray("ON\n");
    QTest::newRow("blank") << "c1/set" << QByteArray(" ON");
    QTest::newRow("empty") << "c1/set" << QByteArray();
    QTest::newRow("a command on set") << "c1/set" << QByteArray("c1");
    QTest::newRow("accented") << "c1/set" << QByteArray("\xc3\x93N");
    QTest::newRow("300 bytes") << "c1/set" << QByteArray(300, 'N');
    QTest::newRow("unknown room") << "xx/set" << QByteArray("ON");
    QTest::newRow("upper-case command") << "command" << QByteArray("C1");
    QTest::newRow("ON as a command") << "command" << QByteArray("ON");
    QTest::newRow("trailing blank") << "command" << QByteArray("apagar ");
    QTest::newRow("NUL") << "command" << QByteArray("c1\0", 3);
    QTest::newRow("257 bytes") << "command" << QByteArray("apagar") + QByteArray(251, 'x');
    QTest::newRow("binary") << "command" << QByteArray("\xff\xfe\x00\x01", 4);
}

void TestMqtt::garbageChangesNothing()
{
    QFETCH(QString, leaf);
    QFETCH(QByteArray, payload);
    startStation(writeSettings({}));
    QVERIFY(waitOnline());

    // Twice, then a good command: once it is through, the bad ones were
    // handled before it.
    QVERIFY(m_probe->publish(under(leaf), payload));
    QVERIFY(m_probe->publish(under(leaf), payload));
    QVERIFY(m_probe->publish(under(QStringLiteral("c2/set")), "ON"));
    QVERIFY(lineCarries(2));
    QTest::qWait(50);
    QCOMPARE(m_cable->received(), QByteArray("c2"));
    QCOMPARE(m_core->house().litRooms(), Rooms{RoomId::cuarto2});
    QCOMPARE(m_core->rooms().litRooms(), Rooms{RoomId::cuarto2});
    // Said once for the topic, however often it comes.
    QCOMPARE(linesWith(QStringLiteral("Se descarta un mensaje MQTT en ") + under(leaf)), 1);
    QCOMPARE(m_lines.filter(QStringLiteral("[mqtt]")), QStringList{QStringLiteral("[mqtt] c2")});
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("c2/state"))), QByteArray("ON"));
    QCOMPARE(m_probe->last(under(QStringLiteral("c1/state"))), QByteArray("OFF"));
    QVERIFY(m_probe->publish(under(leaf), payload));
    QVERIFY(m_probe->publish(under(QStringLiteral("c2/set")), "OFF"));
    QVERIFY(lineCarries(3));
    QCOMPARE(linesWith(QStringLiteral("Se descarta un mensaje MQTT en ") + under(leaf)), 1);
}

void TestMqtt::retainedCommandIsIgnored()
{
    // Left on the broker by someone before the station came.
    QVERIFY(m_probe->publish(under(QStringLiteral("s/set")), "ON", true));
    QVERIFY(m_probe->publish(under(QStringLiteral("command")), "apagar", true));
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("command"))), QByteArray("apagar"));
    startStation(writeSettings({}));
    QVERIFY(waitConnected());
    QTRY_COMPARE(linesWith(QStringLiteral("Se descarta una orden MQTT retenida")), 2);
    QCOMPARE(m_cable->received(), QByteArray());
    QCOMPARE(m_core->house().litRooms(), Rooms{});
    // Cleared (an empty retained message) for the rest of the suite.
    QVERIFY(m_probe->publish(under(QStringLiteral("s/set")), {}, true));
    QVERIFY(m_probe->publish(under(QStringLiteral("command")), {}, true));
    QTest::qWait(100);
    QCOMPARE(m_cable->received(), QByteArray());
}

void TestMqtt::brokerStoppedAndStartedAgain()
{
    startStation(writeSettings({}));
    QVERIFY(waitConnected());
    const QString broker = QStringLiteral("127.0.0.1:%1").arg(m_broker.port());
    const QString lost
        = QStringLiteral("Se perdió la conexión con el broker MQTT %1: ").arg(broker);
    const QString back = QStringLiteral("Conectado de nuevo al broker MQTT %1").arg(broker);
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), m_core->port());
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(m_core->clientConnected());
    const int filesBefore = openFiles(QCoreApplication::applicationPid());

    for (int round = 1; round <= 2; ++round) {
        m_probe.reset();
        m_broker.stop();
        QTRY_COMPARE(linesWith(lost), round);
        const qsizetype lostAt = m_lines.indexOf(m_lines.filter(lost).last());
        QCOMPARE(m_kinds[lostAt], StationCore::LineKind::Problem); // also on standard error
        QVERIFY(m_lines[lostAt].endsWith(QStringLiteral("; se intentará de nuevo]")));
        // The house goes on meanwhile; nothing is kept for the broker.
        m_cable->clearReceived();
        client.write(round == 1 ? "c3" : "ac3");
        QVERIFY(client.waitForBytesWritten(1000));
        QVERIFY(lineCarries(round == 1 ? 2 : 3));
        // Tried again meanwhile: failures said no more.
        QTest::qWait(3500);
        QCOMPARE(linesWith(lost), round);
        // Besides, once, that no store remembers the topic (this core has none).
        QCOMPARE(linesWith(QStringLiteral("sin almacén de la casa que grabe")), 1);
        QVERIFY2(linesWith(QStringLiteral("MQTT")) == 2 * round + 1, qPrintable(linesAsText()));

        QVERIFY(m_broker.start());
        // A connection that stood less than 5 s: the next try comes 4 s
        // after the last one at most.
        QTRY_VERIFY_WITH_TIMEOUT(bridge()->isConnected(), 10000);
        QCOMPARE(linesWith(back), round);
        QCOMPARE(m_kinds[m_lines.indexOf(QLatin1Char('[') + back + QLatin1Char(']'))],
                 StationCore::LineKind::Problem);
        // The new broker knows nothing: all it holds the station published again.
        const Rooms lit = round == 1 ? Rooms{RoomId::cuarto3} : Rooms{};
        QVERIFY(retainedStatesAre(lit));
        m_probe = std::make_unique<MqttProbe>();
        QVERIFY(m_probe->connectTo(m_broker.port()));
        QVERIFY(m_probe->subscribe(QStringLiteral("homeassistant/#")));
        QTRY_COMPARE(m_probe->messages().size(), RoomCount + 1);
        QVERIFY(m_probe->subscribe(under(QStringLiteral("status"))));
        QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
        // Commands work again.
        QVERIFY(m_probe->publish(under(QStringLiteral("j/set")), "ON"));
        QTRY_VERIFY(m_cable->received().endsWith("j"));
        QVERIFY(m_probe->publish(under(QStringLiteral("j/set")), "OFF"));
        QTRY_VERIFY(m_cable->received().endsWith("aj"));
    }
    QCOMPARE(openFiles(QCoreApplication::applicationPid()),
             filesBefore); // no socket left behind by the retries
}

void TestMqtt::brokerBackWithinSeconds()
{
    startStation(writeSettings({}));
    QVERIFY(waitOnline());
    // A connection that has stood, as before any broker restart.
    QTest::qWait(MqttClient::StableMs + 500);
    m_probe.reset();
    m_broker.stop();
    // Long enough for the tries to have spread to 8 s apart at the old pace
    // (1, 3, 7, 15 s): back within seconds now all the same.
    QTest::qWait(9000);
    QVERIFY(m_broker.start());
    QElapsedTimer back;
    back.start();
    m_probe = std::make_unique<MqttProbe>();
    QVERIFY(m_probe->connectTo(m_broker.port()));
    QVERIFY(m_probe->subscribe(QStringLiteral("homeassistant/#")));
    QVERIFY(m_probe->subscribe(under(QStringLiteral("status"))));
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->messages().size() >= RoomCount + 2
                                 && m_probe->last(under(QStringLiteral("status"))) == "online",
                             3000);
    QVERIFY2(back.elapsed() < 3000, qPrintable(QString::number(back.elapsed())));
    QCOMPARE(linesWith(QStringLiteral("Conectado de nuevo al broker MQTT")), 1);
}

void TestMqtt::serialLineAvailability()
{
    // The line through a fixed name, as a udev name: the device behind it
    // goes and comes back.
    const QString link = m_dir.filePath(QStringLiteral("ttyLUZ"));
    QFile::remove(link);
    auto cable = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(cable->slaveName(), link));
    const auto removeLink = qScopeGuard([&] { QFile::remove(link); });
    const QString settings = writeSettings({});
    m_core = startLoggedCore(settings, link, this, m_lines, m_kinds);
    QString error;
    MqttBridge::open(*m_core, MqttSettings::read(settings, error), nullptr)->start();
    QVERIFY(waitOnline());
    const QString serial = under(QStringLiteral("serial"));
    QTRY_COMPARE(m_probe->last(serial), QByteArray("online"));

    // The far end goes: the lights' second availability says offline at once.
    cable->close();
    QFile::remove(link);
    QTRY_VERIFY(!m_core->serialOpen());
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->last(serial), QByteArray("offline"), 1000);
    QCOMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));

    // Back when the line is: the station looks for it every second.
    cable = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(cable->slaveName(), link));
    QTRY_VERIFY(m_core->serialOpen());
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->last(serial), QByteArray("online"), 1000);
    // Retained, for a Home Assistant that comes later.
    MqttProbe late;
    QVERIFY(late.connectTo(m_broker.port()));
    QVERIFY(late.subscribe(serial));
    QTRY_COMPARE(late.last(serial), QByteArray("online"));
    QVERIFY(late.messages().first().retained);
}

void TestMqtt::credentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("message"); // empty: connected

    QTest::newRow("right") << "casa" << QByteArray("luz-de-prueba-7") << QString();
    QTest::newRow("wrong password")
        << "casa" << QByteArray("otra-clave-9") << "rechazó el usuario o la contraseña";
    QTest::newRow("unknown user") << "nadie" << QByteArray("luz-de-prueba-7")
                                  << "rechazó el usuario o la contraseña";
    QTest::newRow("none") << "" << QByteArray() << "pide usuario y contraseña";
}

void TestMqtt::credentials()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, message);
    LUM_REQUIRE_TOOL("/usr/bin/mosquitto_passwd");
    MosquittoBroker guarded;
    QVERIFY2(startGuarded(guarded, QStringLiteral("luz-de-prueba-7")), qPrintable(guarded.log()));

    QStringList lines;
    if (!user.isEmpty()) {
        const QString passwordFile = m_dir.filePath(QStringLiteral("password-") + user);
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(password + '\n');
        file.close();
        QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner);
        lines << QStringLiteral("username=") + user
              << QStringLiteral("password_file=") + passwordFile;
    }
    startStation(writeSettings(lines, guarded.port()));
    if (message.isEmpty()) {
        QVERIFY2(waitConnected(), qPrintable(linesAsText()));
    } else {
        const QString said
            = QStringLiteral("El broker MQTT 127.0.0.1:%1 ").arg(guarded.port()) + message;
        QTRY_COMPARE(linesWith(said), 1);
        // Tried again and again: said once.
        QTest::qWait(3500);
        QCOMPARE(linesWith(said), 1);
        QCOMPARE(linesWith(QStringLiteral("MQTT")), 1);
        QVERIFY(!bridge()->isConnected());
        QVERIFY2(guarded.log().count(QLatin1String("not authorised")) >= 2,
                 qPrintable(guarded.log()));
    }
    if (!password.isEmpty())
        QVERIFY(!linesAsText().contains(QString::fromLatin1(password)));
}

void TestMqtt::tls_data()
{
    QTest::addColumn<QString>("serverName"); // the broker certificate's subjectAltName
    QTest::addColumn<bool>("sameAuthority");
    QTest::addColumn<QString>("message"); // empty: connected

    QTest::newRow("right certificate") << "IP:127.0.0.1" << true << QString();
    QTest::newRow("another authority")
        << "IP:127.0.0.1" << false << "el certificado no lo firma la autoridad de ca_file";
    QTest::newRow("another name") << "DNS:broker.casa" << true
                                  << "el certificado no es del nombre «127.0.0.1»";
}

void TestMqtt::tls()
{
    QFETCH(QString, serverName);
    QFETCH(bool, sameAuthority);
    QFETCH(QString, message);
    LUM_REQUIRE_TOOL("/usr/bin/openssl");
    QTemporaryDir keys;
    QVERIFY(makeCertificates(keys, serverName));
    const auto path = [&](const char *name) { return keys.filePath(QLatin1String(name)); };

    MosquittoBroker secure;
    QVERIFY2(secure.start({QStringLiteral("cafile ") + path("ca.pem"),
                           QStringLiteral("certfile ") + path("server.pem"),
                           QStringLiteral("keyfile ") + path("server.key")}),
             qPrintable(secure.log()));
    startStation(writeSettings(
        {QStringLiteral("ca_file=") + path(sameAuthority ? "ca.pem" : "other-ca.pem")},
        secure.port()));
    if (message.isEmpty()) {
        QVERIFY2(waitConnected(), qPrintable(linesAsText()));
        return;
    }
    const QString said = QStringLiteral("El broker MQTT 127.0.0.1:%1 no pasa la comprobación TLS: ")
                             .arg(secure.port())
        + message;
    QTRY_VERIFY2(linesWith(said) == 1, qPrintable(linesAsText()));
    QTest::qWait(3500);
    QCOMPARE(linesWith(QStringLiteral("MQTT")), 1);
    QVERIFY(!bridge()->isConnected());
}

void TestMqtt::blackHoledBrokerDoesNotStall()
{
    const BlackHole hole;
    QElapsedTimer clock;
    clock.start();
    startStation(writeSettings({}, hole.port));
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));

    // The client's commands go through at once while the connect hangs.
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), m_core->port());
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(m_core->clientConnected());
    for (const QByteArray code : {"c1", "ac1", "s"}) {
        m_cable->clearReceived();
        clock.restart();
        client.write(code);
        QVERIFY(client.waitForBytesWritten(1000));
        QTRY_COMPARE_WITH_TIMEOUT(m_cable->received(), code, 1000);
        QVERIFY2(clock.elapsed() < 300, qPrintable(QString::number(clock.elapsed())));
    }
    QVERIFY(!bridge()->isConnected());
    QCOMPARE(linesWith(QStringLiteral("MQTT")), 0);
    // Given up on after 10 s, said once, and tried again.
    QTRY_COMPARE_WITH_TIMEOUT(
        linesWith(
            QStringLiteral("No se puede conectar con el broker MQTT 127.0.0.1:%1: no responde "
                           "en 10 s; se intentará de nuevo")
                .arg(hole.port)),
        1, 13000);
}

void TestMqtt::silentBrokerCostsNothing_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
}

// A connect that goes through late, to a host that then says nothing: no
// welcome, no TLS handshake. The station waits without working.
void TestMqtt::silentBrokerCostsNothing()
{
    QFETCH(bool, tls);
    QTemporaryDir keys;
    QStringList lines;
    if (tls) {
        LUM_REQUIRE_TOOL("/usr/bin/openssl");
        QVERIFY(makeCertificates(keys, QStringLiteral("IP:127.0.0.1")));
        lines << QStringLiteral("ca_file=") + keys.filePath(QStringLiteral("ca.pem"));
    }
    BlackHole hole;
    startStation(writeSettings(lines, hole.port));
    QTest::qWait(300);
    hole.openUp();
    bool taken = false; // the station's connect, tried again by TCP itself
    QTRY_VERIFY_WITH_TIMEOUT(taken || (taken = hole.takeOne()), 5000);
    QTest::qWait(300);
    const qint64 pid = QCoreApplication::applicationPid();
    const qint64 before = cpuNanos(pid);
    QTest::qWait(2000);
    const qint64 usedMs = (cpuNanos(pid) - before) / 1000000;
    QVERIFY2(usedMs < 100, qPrintable(QStringLiteral("%1 ms of CPU in 2 s").arg(usedMs)));
    QVERIFY(!bridge()->isConnected());
}

void TestMqtt::hostileBroker_data()
{
    QTest::addColumn<QString>("mode"); // of tests/fake_mqtt_broker.py
    QTest::addColumn<QString>("line"); // what the station says, {port} filled in
    QTest::newRow("garbage") << "garbage"
                             << "No se puede conectar con el broker MQTT 127.0.0.1:{port}: lo que "
                                "responde no habla MQTT; se intentará de nuevo";
    QTest::newRow("welcomes and drops at once") << "flap"
                                                << "Se perdió la conexión con el broker MQTT "
                                                   "127.0.0.1:{port}: el broker cerró la conexión";
    QTest::newRow("a packet of 256 MiB")
        << "huge"
        << "El broker MQTT 127.0.0.1:{port} envía un paquete de más de 64 KiB, que la estación "
           "no necesita: se corta la conexión; se intentará de nuevo";
}

void TestMqtt::hostileBroker()
{
    LUM_REQUIRE_TOOL("/usr/bin/python3");
    QFETCH(QString, mode);
    QFETCH(QString, line);
    QProcess broker;
    broker.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FAKE_BROKER), mode});
    QVERIFY(broker.waitForReadyRead(5000));
    const quint16 port = quint16(broker.readLine().trimmed().toUInt());
    QVERIFY(port != 0);
    const auto stop = qScopeGuard([&] {
        broker.kill();
        broker.waitForFinished(3000);
    });
    QByteArray accepted;
    const auto connections = [&] {
        accepted += broker.readAllStandardOutput();
        return accepted.count("connection");
    };
    const qint64 residentBefore = memoryKiB(QCoreApplication::applicationPid(), "VmRSS");
    QElapsedTimer clock;
    clock.start();
    startStation(writeSettings({}, port));
    line.replace(QLatin1String("{port}"), QString::number(port));
    QTRY_VERIFY2_WITH_TIMEOUT(linesAsText().contains(line), qPrintable(linesAsText()), 10000);
    QVERIFY(!linesAsText().contains(QLatin1String("Success")));
    QVERIFY(!bridge()->isConnected());
    // Measured, not asserted (the bridge's start is in it too).
    qInfo("resident memory grew by %lld KiB",
          memoryKiB(QCoreApplication::applicationPid(), "VmRSS") - residentBefore);
    if (mode == QLatin1String("flap")) {
        // Welcomed and dropped over and over: tried again after 2, 4 s, not
        // every second (a welcome alone does not bring the fast tries back).
        QTest::qWait(int(8000 - clock.elapsed()));
        qInfo("%lld connections in %lld ms", qlonglong(connections()), clock.elapsed());
        QVERIFY(connections() <= 4);
        QVERIFY(connections() >= 2);
        // Said at most once per drop.
        QVERIFY(linesWith(line) <= connections());
    }
}

// "localhost" may give ::1 first, where the broker does not listen: each
// address is tried in turn.
void TestMqtt::hostNameIsLookedUp()
{
    startStation(writeSettings({QStringLiteral("host=localhost")}));
    QVERIFY2(waitOnline(), qPrintable(linesAsText()));
    QCOMPARE(
        linesWith(QStringLiteral("[Conectado al broker MQTT localhost:%1]").arg(m_broker.port())),
        1);
    QVERIFY(m_probe->publish(under(QStringLiteral("co/set")), "ON"));
    QVERIFY(lineCarries(2));
    QCOMPARE(m_cable->received(), QByteArray("co"));
}

QProcessEnvironment TestMqtt::programEnvironment() const
{
    QProcessEnvironment env = noDisplayEnvironment(m_dir.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

bool TestMqtt::startGuarded(MosquittoBroker &broker, const QString &password)
{
    const QString passwords = broker.filePath(QStringLiteral("passwords"));
    return runTool(QStringLiteral("/usr/bin/mosquitto_passwd"),
                   {QStringLiteral("-c"), QStringLiteral("-b"), passwords, QStringLiteral("casa"),
                    password})
        && broker.start({},
                        {QStringLiteral("allow_anonymous false"),
                         QStringLiteral("password_file ") + passwords});
}

void TestMqtt::startStationProcess(QProcess &station, const QString &settings, quint16 tcpPort,
                                   const QStringList &moreArguments, const QString &serialDevice)
{
    station.setProcessEnvironment(programEnvironment());
    station.start(QStringLiteral(LUMSTATION),
                  QStringList{QStringLiteral("--headless"), QStringLiteral("--settings"), settings,
                              QStringLiteral("--port"), QString::number(tcpPort),
                              QStringLiteral("--serial-port"),
                              serialDevice.isEmpty() ? m_cable->slaveName() : serialDevice}
                      + moreArguments);
}

bool TestMqtt::waitSaid(QProcess &station, QByteArray &errors, const char *text)
{
    // Bounds for a hang, not for speed: a station built with the sanitizers
    // starts in seconds on a loaded machine.
    return station.waitForStarted(ProgramBound)
        && QTest::qWaitFor(
               [&] {
                   errors += station.readAllStandardError();
                   return errors.contains(text);
               },
               ProgramBound);
}

bool TestMqtt::startConnectedStation(QProcess &station, const QString &settings, QByteArray &errors,
                                     const QStringList &moreArguments)
{
    startStationProcess(station, settings, freeTcpPort(QHostAddress::LocalHost), moreArguments);
    return waitSaid(station, errors, "[Conectado al broker MQTT 127.0.0.1:");
}

bool TestMqtt::terminate(QProcess &station)
{
    ::kill(pid_t(station.processId()), SIGTERM);
    return station.waitForFinished(ProgramBound) && station.exitCode() == 0;
}

QList<MqttMessage> TestMqtt::retainedUnder(const QString &filter)
{
    MqttProbe late;
    if (!late.connectTo(m_broker.port()) || !late.subscribe(filter))
        return {};
    // The broker hands the retained ones over at once, before anything newer.
    QTest::qWait(300);
    QList<MqttMessage> kept;
    for (const MqttMessage &message : late.messages())
        if (message.retained && !message.payload.isEmpty())
            kept << message;
    return kept;
}

void TestMqtt::restartKeepsRetainedOn()
{
    const QString store = m_dir.filePath(QStringLiteral("restart.sqlite"));
    const QString settings = writeSettings({});
    QProcess station;
    QByteArray errors;
    QVERIFY2(startConnectedStation(station, settings, errors, {"--store", store}),
             errors.constData());
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    for (const char *room : {"c1", "c3", "s"})
        QVERIFY(m_probe->publish(under(QLatin1String(room) + QStringLiteral("/set")), "ON"));
    QVERIFY(m_cable->waitForReceived(5, 5000));
    const Rooms lit{RoomId::cuarto1, RoomId::cuarto3, RoomId::sala};
    QVERIFY(retainedStatesAre(lit));
    QVERIFY(terminate(station));
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("offline"));

    m_cable->clearReceived();
    m_probe->clear();
    QProcess again;
    QVERIFY2(startConnectedStation(again, settings, errors, {"--store", store}),
             errors.constData());
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    // The ten states published again are the house as it was.
    for (const RoomEntry &row : RoomTable)
        QCOMPARE(m_probe->last(MqttTopics::stateTopic(Base, row.id)), stateOf(lit, row.id));
    QVERIFY(retainedStatesAre(lit));
    QTest::qWait(200);
    QCOMPARE(m_cable->received(), QByteArray()); // nothing told to the house
    QVERIFY(terminate(again));
    // A station with a store has an away mode: its switch's config, which
    // the next tests' stations without one do not announce, is not left.
    QVERIFY(m_probe->publish(MqttTopics::awaySwitchConfigTopic(u"homeassistant", Base), {}, true));
    // Back from the broker before the probe goes: a probe closed at once
    // may never send it.
    QTRY_COMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), RoomCount + 1);
}

void TestMqtt::twoHousesKeepSeparateEntities()
{
    MqttProbe homeAssistant;
    QVERIFY(homeAssistant.connectTo(m_broker.port()));
    QVERIFY(homeAssistant.subscribe(QStringLiteral("homeassistant/#")));
    QVERIFY(homeAssistant.subscribe(QStringLiteral("+/status")));
    QVERIFY(homeAssistant.subscribe(QStringLiteral("lum/casa/status")));
    // Two stations, two cables: lum/casa and lum_casa, same slug.
    startStation(writeSettings({QStringLiteral("name=Casa de Ana")}));
    QVERIFY(waitOnline());
    PtyPair otherCable;
    QVERIFY(otherCable.isValid());
    QStringList otherLines;
    QList<StationCore::LineKind> otherKinds;
    const QString otherSettings
        = writeSettings({QStringLiteral("topic=lum_casa"), QStringLiteral("name=Casa de Luis")});
    auto other
        = startLoggedCore(otherSettings, otherCable.slaveName(), this, otherLines, otherKinds);
    QString error;
    MqttBridge *otherBridge
        = MqttBridge::open(*other, MqttSettings::read(otherSettings, error), nullptr);
    QVERIFY(otherBridge);
    otherBridge->start();
    QTRY_VERIFY(otherBridge->isConnected());
    QTRY_COMPARE(homeAssistant.last(QStringLiteral("lum_casa/status")), QByteArray("online"));

    QTRY_COMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), 2 * (RoomCount + 1));
    QSet<QString> topics, uniqueIds, devices;
    QMap<QString, QString> deviceNames; // availability topic -> device name
    for (const MqttMessage &message : retainedUnder(QStringLiteral("homeassistant/#"))) {
        const QJsonObject config = QJsonDocument::fromJson(message.payload).object();
        topics << message.topic;
        uniqueIds << config.value("unique_id").toString();
        const QJsonObject device = config.value("device").toObject();
        devices << device.value("identifiers").toArray().first().toString();
        deviceNames.insert(availabilityTopics(config).value(0), device.value("name").toString());
    }
    QCOMPARE(topics.size(), 2 * (RoomCount + 1));
    QCOMPARE(uniqueIds.size(), 2 * (RoomCount + 1));
    QCOMPARE(devices.size(), 2);
    QCOMPARE(deviceNames.value("lum/casa/status"), QStringLiteral("Casa de Ana"));
    QCOMPARE(deviceNames.value("lum_casa/status"), QStringLiteral("Casa de Luis"));

    // Either stops: the other stays available, its entities its own.
    other.reset();
    QTRY_COMPARE(homeAssistant.last(QStringLiteral("lum_casa/status")), QByteArray("offline"));
    QCOMPARE(homeAssistant.last(QStringLiteral("lum/casa/status")), QByteArray("online"));
    QVERIFY(m_probe->publish(under(QStringLiteral("c2/set")), "ON"));
    QVERIFY(lineCarries(2));
    QCOMPARE(otherCable.received(), QByteArray());
    QCOMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), 2 * (RoomCount + 1));
    // Left as found for the next tests.
    for (const QString &topic : MqttTopics::configTopics(u"homeassistant", u"lum_casa"))
        QVERIFY(m_probe->publish(topic, {}, true));
    QTRY_COMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), RoomCount + 1);
}

void TestMqtt::birthMessageBringsConfigsBack()
{
    startStation(writeSettings({}));
    QVERIFY(waitOnline());
    const QStringList configs = MqttTopics::configTopics(u"homeassistant", Base);
    // The lights and the button: this core has no store, so no away mode's switch.
    const int announced = RoomCount + 1;
    QTRY_COMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), announced);
    // Deleted by hand, as from Home Assistant's MQTT settings.
    for (const QString &topic : configs)
        QVERIFY(m_probe->publish(topic, {}, true));
    QTRY_COMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), 0);
    m_probe->clear();
    QVERIFY(m_probe->publish(QStringLiteral("homeassistant/status"), "online"));
    QTRY_COMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), announced);
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    QCOMPARE(linesWith(QStringLiteral("Home Assistant ha vuelto")), 1);
    QCOMPARE(m_cable->received(), QByteArray());
}

void TestMqtt::topicChangeLeavesNoOldConfig()
{
    const QString store = m_dir.filePath(QStringLiteral("renamed.sqlite"));
    QProcess station;
    QByteArray errors;
    QVERIFY2(startConnectedStation(station, writeSettings({QStringLiteral("topic=lum/vieja")}),
                                   errors, {"--store", store}),
             errors.constData());
    // Only the old station's configs on the broker (earlier tests leave lum/casa's).
    for (const QString &topic : MqttTopics::configTopics(u"homeassistant", Base))
        QVERIFY(m_probe->publish(topic, {}, true));
    const QStringList oldConfigs = MqttTopics::configTopics(u"homeassistant", u"lum/vieja");
    QTRY_COMPARE(retainedUnder(QStringLiteral("homeassistant/#")).size(), oldConfigs.size());
    QVERIFY(terminate(station));

    errors.clear();
    QVERIFY2(startConnectedStation(station, writeSettings({}), errors, {"--store", store}),
             errors.constData());
    QTRY_VERIFY(errors.contains("se borran del broker"));
    QVERIFY2(errors.contains("«lum/vieja»"), errors.constData());
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    QSet<QString> left;
    for (const MqttMessage &message : retainedUnder(QStringLiteral("homeassistant/#")))
        left << message.topic;
    const QStringList newConfigs = MqttTopics::configTopics(u"homeassistant", Base);
    QCOMPARE(left, QSet<QString>(newConfigs.cbegin(), newConfigs.cend()));
    QCOMPARE(retainedUnder(QStringLiteral("lum/vieja/#")).size(), 0);
    QVERIFY(terminate(station));
}

void TestMqtt::endOfTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("brokerSaw"); // in the broker's own log
    QTest::newRow("SIGTERM: offline and a clean disconnect") << SIGTERM << "disconnected.";
    QTest::newRow("SIGKILL: the will says offline") << SIGKILL << "closed its connection.";
}

void TestMqtt::endOfTheProgram()
{
    QFETCH(int, signal);
    QFETCH(QString, brokerSaw);
    QProcess station;
    QByteArray errors;
    QVERIFY2(startConnectedStation(station, writeSettings({}), errors), errors.constData());
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    const QString clientId = QString::fromUtf8(MqttTopics::clientId(Base));
    QVERIFY(m_probe->publish(under(QStringLiteral("c1/set")), "ON"));
    QVERIFY(m_cable->waitForReceived(2, 5000));
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("c1/state"))), QByteArray("ON"));

    m_probe->clear();
    ::kill(pid_t(station.processId()), signal);
    QVERIFY(station.waitForFinished(ProgramBound));
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("offline"));
    QTRY_VERIFY2(m_broker.log().contains(QStringLiteral("Client %1 %2").arg(clientId, brokerSaw)),
                 qPrintable(m_broker.log().right(800)));
    if (signal == SIGTERM)
        QCOMPARE(station.exitCode(), 0);
    QVERIFY(retainedStatesAre({RoomId::cuarto1})); // the last state stays on the broker
}

void TestMqtt::secondStationLeavesTheFirstAlone_data()
{
    QTest::addColumn<bool>("samePort"); // else the same store
    QTest::newRow("the same TCP port") << true;
    QTest::newRow("the same store") << false;
}

void TestMqtt::secondStationLeavesTheFirstAlone()
{
    QFETCH(bool, samePort);
    const QString settings = writeSettings({});
    const QString store = m_dir.filePath(QStringLiteral("second-%1.sqlite").arg(samePort));
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    QProcess first;
    QByteArray errors;
    startStationProcess(first, settings, port, {"--store", store});
    QVERIFY2(waitSaid(first, errors, "[Conectado al broker MQTT 127.0.0.1:"), errors.constData());
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    const auto killFirst = qScopeGuard([&] {
        first.kill();
        first.waitForFinished(3000);
    });

    m_probe->clear();
    QProcess second;
    QByteArray secondErrors;
    startStationProcess(second, settings, samePort ? port : freeTcpPort(QHostAddress::LocalHost),
                        samePort ? QStringList{} : QStringList{"--store", store});
    QVERIFY2(waitSaid(second, secondErrors, "Sin MQTT: "), secondErrors.constData());
    QVERIFY2(secondErrors.contains(samePort ? "tiene el puerto TCP" : "graba en el almacén"),
             secondErrors.constData());
    QVERIFY2(secondErrors.contains("Cierre la otra estación"), secondErrors.constData());
    QVERIFY(terminate(second));
    secondErrors += second.readAllStandardError();
    QVERIFY2(!secondErrors.contains("Conectado al broker MQTT"), secondErrors.constData());

    // The first was never pushed off, and is still the house's voice.
    QTest::qWait(300);
    QVERIFY(!m_broker.log().contains(QStringLiteral("already connected")));
    for (const MqttMessage &message : m_probe->messages())
        QVERIFY2(message.topic != under(QStringLiteral("status")), message.payload.constData());
    QVERIFY(m_probe->publish(under(QStringLiteral("c2/set")), "ON"));
    QVERIFY(m_cable->waitForReceived(2, 5000));
    QVERIFY(terminate(first));
}

void TestMqtt::hungStationIsReplaced()
{
    const QString settings = writeSettings({});
    QProcess hung;
    QByteArray errors;
    QVERIFY2(startConnectedStation(hung, settings, errors,
                                   {"--store", m_dir.filePath(QStringLiteral("hung.sqlite"))}),
             errors.constData());
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    const auto killHung = qScopeGuard([&] {
        hung.kill();
        hung.waitForFinished(3000);
    });
    // Frozen with its connection open, as a station that hangs or whose
    // machine lost its power: the broker would publish its will only a
    // keep-alive and a half later (45 s).
    ::kill(pid_t(hung.processId()), SIGSTOP);

    // The new one takes the same session over, and the old connection is
    // closed now. On a port, a cable and a store of its own: the frozen one
    // still holds its own, as a machine that lost its power would not.
    m_probe->clear();
    PtyPair nextCable;
    QProcess next;
    QByteArray nextErrors;
    startStationProcess(next, settings, freeTcpPort(QHostAddress::LocalHost),
                        {"--store", m_dir.filePath(QStringLiteral("next.sqlite"))},
                        nextCable.slaveName());
    QVERIFY2(waitSaid(next, nextErrors, "[Conectado al broker MQTT 127.0.0.1:"),
             nextErrors.constData());
    const QString clientId = QString::fromUtf8(MqttTopics::clientId(Base));
    QTRY_VERIFY2(
        m_broker.log().contains(
            QStringLiteral("Client %1 already connected, closing old connection.").arg(clientId)),
        qPrintable(m_broker.log().right(800)));
    QTRY_COMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    // Whatever the old will said came before the new online, and no
    // keep-alive can end the old connection any more: it is gone.
    QTest::qWait(1500);
    QCOMPARE(m_probe->last(under(QStringLiteral("status"))), QByteArray("online"));
    MqttProbe late;
    QVERIFY(late.connectTo(m_broker.port()));
    QVERIFY(late.subscribe(under(QStringLiteral("status"))));
    QTRY_COMPARE(late.last(under(QStringLiteral("status"))), QByteArray("online"));
    QVERIFY(m_probe->publish(under(QStringLiteral("c2/set")), "ON"));
    QVERIFY(nextCable.waitForReceived(2, 5000));
    QVERIFY(terminate(next));
}

void TestMqtt::passwordFileReadableByOthers()
{
    LUM_REQUIRE_TOOL("/usr/bin/mosquitto_passwd");
    MosquittoBroker guarded;
    QVERIFY2(startGuarded(guarded, QStringLiteral("abierta-3")), qPrintable(guarded.log()));
    const QString passwordFile = m_dir.filePath(QStringLiteral("open-password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abierta-3\n");
    file.close();
    QFile::setPermissions(
        passwordFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    QProcess station;
    QByteArray errors;
    // Warned, and used all the same.
    QVERIFY2(startConnectedStation(station,
                                   writeSettings({QStringLiteral("username=casa"),
                                                  QStringLiteral("password_file=") + passwordFile},
                                                 guarded.port()),
                                   errors),
             errors.constData());
    station.terminate();
    QVERIFY(station.waitForFinished(ProgramBound));
    errors += station.readAllStandardError();
    QCOMPARE(errors.count("chmod 600 " + passwordFile.toUtf8()), 1);
    QVERIFY(!errors.contains("abierta-3"));
}

void TestMqtt::badSettingsEndTheProgram_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("named"); // in the message on standard error

    QTest::newRow("port 0") << QStringList{"port=0"} << "[mqtt] port: «0»";
    QTest::newRow("port text") << QStringList{"port=mqtt"} << "[mqtt] port: «mqtt»";
    QTest::newRow("empty topic") << QStringList{"topic="} << "[mqtt] topic";
    QTest::newRow("topic with #") << QStringList{"topic=lum/#"} << "[mqtt] topic: «lum/#»";
    QTest::newRow("topic with a tab")
        << QStringList{"topic=lum\tcasa"} << "[mqtt] topic: «lum\\tcasa»";
    QTest::newRow("topic with an empty level")
        << QStringList{"topic=lum//casa"} << "[mqtt] topic: «lum//casa»";
    QTest::newRow("empty name") << QStringList{"name="} << "[mqtt] name";
    QTest::newRow("prefix with +")
        << QStringList{"discovery_prefix=ha/+"} << "[mqtt] discovery_prefix: «ha/+»";
    QTest::newRow("user, no password file")
        << QStringList{"username=casa"} << "[mqtt] password_file";
    QTest::newRow("password file, no user")
        << QStringList{"password_file=/etc/hostname"} << "[mqtt] username";
    QTest::newRow("missing password file")
        << QStringList{"username=casa", "password_file=/nonexistent/clave"}
        << "«/nonexistent/clave» (%1, clave [mqtt] password_file)";
    QTest::newRow("missing ca_file") << QStringList{"ca_file=/nonexistent/ca.pem"}
                                     << "«/nonexistent/ca.pem» (%1, clave [mqtt] ca_file)";
    QTest::newRow("a password in the clear")
        << QStringList{"password=secreto"} << "[mqtt] password";
}

void TestMqtt::badSettingsEndTheProgram()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, named);
    const QString settings = writeSettings(lines);
    QProcess station;
    station.setProcessEnvironment(programEnvironment());
    station.start(QStringLiteral(LUMSTATION),
                  {QStringLiteral("--headless"), QStringLiteral("--settings"), settings,
                   QStringLiteral("--serial-port"), m_cable->slaveName()});
    QVERIFY(station.waitForFinished(ProgramBound));
    const QString errors = QString::fromUtf8(station.readAllStandardError());
    QCOMPARE(station.exitCode(), 2);
    QVERIFY2(errors.contains(named.contains(QLatin1String("%1")) ? named.arg(settings) : named),
             qPrintable(errors));
    QVERIFY(!errors.contains(QLatin1String("secreto")));
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
