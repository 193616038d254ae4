// The MQTT bridge on a link with no broker behind it: what the house's
// topics carry to the core and from it, the serial line one end of a
// pseudo-terminal pair.
#include "station/core/station_core.h"
#include "station/mqtt/mqtt_bridge.h"
#include "station/mqtt/mqtt_link.h"
#include "station/mqtt/mqtt_topics.h"
#include "station/schedule/station_away.h"
#include "station/store/house_settings.h"
#include "station/store/house_store.h"
#include "tests/mqtt/logged_core.h"
#include "tests/support/pty_pair.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString Base = QStringLiteral("lum/casa");

// What the bridge publishes and subscribes is kept; the test says when the
// broker welcomes the link, drops it or brings a message.
class LoopbackLink : public MqttLink
{
public:
    struct Publication
    {
        QString topic;
        QByteArray payload;
        bool retain = false;
    };

    bool isConnected() const override { return m_up; }
    void publish(const QString &topic, const QByteArray &payload, bool retain) override
    {
        publications.append({topic, payload, retain});
    }
    void subscribe(const QString &filter) override { subscriptions << filter; }

    void welcome()
    {
        m_up = true;
        emit connected();
    }
    void drop()
    {
        m_up = false;
        emit disconnected();
    }
    void bring(const QString &topic, const QByteArray &payload, bool retained = false)
    {
        emit messageReceived(topic, payload, retained);
    }

    QList<Publication> publications;
    QStringList subscriptions;

private:
    bool m_up = false;
};

} // namespace

class TestMqttBridge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void welcomeSubscribesAndAnnounces();
    void messages_data();
    void messages();
    void roomChangePublishesItsState();
    void offlineThenOnlineAgain();
    void linkFaultsReachTheLog();
    void birthMessageAnnouncesAgain_data();
    void birthMessageAnnouncesAgain();
    void refusalsCountedPerWindow();
    void earlierTopicCleared_data();
    void earlierTopicCleared();
    void awaySwitch();
    void serialLineFollowed();
    void offlineFromElsewhereAnswered_data();
    void offlineFromElsewhereAnswered();

private:
    QString under(const QString &leaf) const { return Base + QLatin1Char('/') + leaf; }
    QStringList linesWith(const QString &part) const { return m_lines.filter(part); }

    QTemporaryDir m_dir;
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<StationCore> m_core;
    LoopbackLink *m_link = nullptr; // the bridge's
    MqttBridge *m_bridge = nullptr;
    std::unique_ptr<HouseStore> m_store; // outlives the core that uses it
    QStringList m_lines;
    QList<StationCore::LineKind> m_kinds;
};

void TestMqttBridge::init()
{
    QVERIFY(m_dir.isValid());
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_core = startLoggedCore(m_dir.filePath(QStringLiteral("station.ini")), m_cable->slaveName(),
                             this, m_lines, m_kinds);
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    m_link = new LoopbackLink;
    m_bridge = new MqttBridge(*m_core, settings, m_link);
}

void TestMqttBridge::cleanup()
{
    const QPointer<MqttLink> link = m_link;
    m_core.reset();
    QVERIFY(!link); // the link went with the bridge, and the bridge with the core
    m_store.reset();
    m_cable.reset();
    m_lines.clear();
    m_kinds.clear();
}

void TestMqttBridge::welcomeSubscribesAndAnnounces()
{
    QSignalSpy changes(m_bridge, &MqttBridge::connectedChanged);
    QVERIFY(!m_bridge->isConnected());
    m_link->welcome();
    QVERIFY(m_bridge->isConnected());
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toBool(), true);
    QCOMPARE(m_link->subscriptions,
             (QStringList{MqttTopics::setFilter(Base), MqttTopics::commandTopic(Base),
                          QStringLiteral("homeassistant/status"), MqttTopics::statusTopic(Base)}));

    // Ten lights and a button for Home Assistant, the ten states, the
    // serial line's availability, the away switch cleared (no away mode
    // here), then online: all retained.
    const QList<LoopbackLink::Publication> &sent = m_link->publications;
    QCOMPARE(sent.size(), 2 * RoomCount + 4);
    for (const LoopbackLink::Publication &publication : sent)
        QVERIFY2(publication.retain, qPrintable(publication.topic));
    QCOMPARE(sent[RoomCount].topic,
             MqttTopics::buttonConfigTopic(QStringLiteral("homeassistant"), Base));
    for (int i = 0; i < RoomCount; ++i) {
        const RoomId room = RoomTable[i].id;
        QCOMPARE(sent[i].topic,
                 MqttTopics::lightConfigTopic(QStringLiteral("homeassistant"), Base, room));
        QCOMPARE(sent[RoomCount + 1 + i].topic, MqttTopics::stateTopic(Base, room));
        QCOMPARE(sent[RoomCount + 1 + i].payload, MqttTopics::statePayload(false));
    }
    QCOMPARE(sent[2 * RoomCount + 1].topic, MqttTopics::serialTopic(Base));
    QCOMPARE(sent[2 * RoomCount + 1].payload, QByteArray(MqttTopics::Online));
    QCOMPARE(sent[2 * RoomCount + 2].topic,
             MqttTopics::awaySwitchConfigTopic(QStringLiteral("homeassistant"), Base));
    QVERIFY(sent[2 * RoomCount + 2].payload.isEmpty());
    QCOMPARE(sent.last().topic, MqttTopics::statusTopic(Base));
    QCOMPARE(sent.last().payload, QByteArray(MqttTopics::Online));

    // No store: nothing remembered, nothing cleared, said once.
    QCOMPARE(linesWith(QStringLiteral("sin almacén de la casa que grabe")).size(), 1);
    m_link->drop();
    m_link->welcome();
    QCOMPARE(linesWith(QStringLiteral("sin almacén de la casa que grabe")).size(), 1);
}

void TestMqttBridge::messages_data()
{
    QTest::addColumn<QString>("leaf");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<QByteArray>("line"); // what reaches the serial line
    QTest::addColumn<QString>("logged");

    QTest::newRow("a room on") << "c1/set" << QByteArray("ON") << false << QByteArray("c1")
                               << "[mqtt] c1";
    QTest::newRow("a command") << "command" << QByteArray("apagar") << false << QByteArray("apagar")
                               << "[mqtt] apagar";
    QTest::newRow("retained: an old command")
        << "c1/set" << QByteArray("ON") << true << QByteArray()
        << "[Se descarta una orden MQTT retenida en lum/casa/c1/set: «ON»]";
    QTest::newRow("no command") << "c1/set" << QByteArray("MAYBE") << false << QByteArray()
                                << "[Se descarta un mensaje MQTT en lum/casa/c1/set: «MAYBE» no es "
                                   "una orden válida; los siguientes en ese tema se cuentan y se "
                                   "anotan una vez por minuto]";
    QTest::newRow("a line end, raw for the log to escape")
        << "c1/set" << QByteArray("ON\n") << false << QByteArray()
        << "[Se descarta un mensaje MQTT en lum/casa/c1/set: «ON\n» no es";
}

void TestMqttBridge::messages()
{
    QFETCH(QString, leaf);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(QByteArray, line);
    QFETCH(QString, logged);
    m_link->welcome();
    // Twice: a command is obeyed each time, a dropped message told once.
    m_link->bring(under(leaf), payload, retained);
    m_link->bring(under(leaf), payload, retained);
    if (!line.isEmpty()) {
        // The event loop runs meanwhile: the line is paced on it.
        QTRY_COMPARE_WITH_TIMEOUT(m_cable->received(), line + line, 5000);
        QTRY_COMPARE(linesWith(logged).size(), 2);
    } else {
        QTest::qWait(200);
        QCOMPARE(m_cable->received(), QByteArray());
        QCOMPARE(linesWith(logged).size(), 1);
    }
}

void TestMqttBridge::roomChangePublishesItsState()
{
    m_link->welcome();
    m_link->publications.clear();
    m_link->bring(under(QStringLiteral("s/set")), "ON");
    QTRY_COMPARE(m_cable->received(), QByteArray("s"));
    QTRY_COMPARE(m_link->publications.size(), 1);
    const LoopbackLink::Publication state = m_link->publications.first();
    QCOMPARE(state.topic, MqttTopics::stateTopic(Base, RoomId::sala));
    QCOMPARE(state.payload, MqttTopics::statePayload(true));
    QVERIFY(state.retain);
}

void TestMqttBridge::offlineThenOnlineAgain()
{
    QSignalSpy changes(m_bridge, &MqttBridge::connectedChanged);
    m_link->welcome();
    m_link->drop();
    QVERIFY(!m_bridge->isConnected());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toBool(), false);

    // The house changes while the broker is away: nothing is published
    // then, and the announcement on the return carries it.
    m_link->publications.clear();
    m_link->subscriptions.clear();
    m_core->obey({WayIn::Api, QStringLiteral("prueba")}, ParseLightCommand(u"g"));
    QTRY_COMPARE(m_cable->received(), QByteArray("g"));
    QTRY_VERIFY(m_core->house().isLit(RoomId::garage));
    QCOMPARE(m_link->publications.size(), 0);

    m_link->welcome();
    QCOMPARE(changes.last().first().toBool(), true);
    QCOMPARE(m_link->subscriptions.size(), 4);
    bool garageOn = false;
    for (const LoopbackLink::Publication &publication : std::as_const(m_link->publications))
        garageOn = garageOn
            || (publication.topic == MqttTopics::stateTopic(Base, RoomId::garage)
                && publication.payload == MqttTopics::statePayload(true));
    QVERIFY(garageOn);
    QCOMPARE(m_link->publications.last().payload, QByteArray(MqttTopics::Online));
}

void TestMqttBridge::linkFaultsReachTheLog()
{
    emit m_link->problem(QStringLiteral("No se puede conectar con el broker MQTT x:1883"));
    emit m_link->noted(QStringLiteral("[Conectado al broker MQTT x:1883]"));
    const qsizetype problem
        = m_lines.indexOf(QStringLiteral("[No se puede conectar con el broker MQTT x:1883]"));
    const qsizetype note = m_lines.indexOf(QStringLiteral("[Conectado al broker MQTT x:1883]"));
    QVERIFY2(problem >= 0 && note > problem, qPrintable(m_lines.join(QLatin1Char('\n'))));
    QCOMPARE(m_kinds[problem], StationCore::LineKind::Problem);
    QCOMPARE(m_kinds[note], StationCore::LineKind::Plain);
}

void TestMqttBridge::birthMessageAnnouncesAgain_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<bool>("announced");
    QTest::newRow("online") << "homeassistant/status" << QByteArray("online") << false << true;
    QTest::newRow("retained online: an old birth")
        << "homeassistant/status" << QByteArray("online") << true << false;
    QTest::newRow("offline") << "homeassistant/status" << QByteArray("offline") << false << false;
    QTest::newRow("another prefix") << "otro/status" << QByteArray("online") << false << false;
}

void TestMqttBridge::birthMessageAnnouncesAgain()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(bool, announced);
    m_link->welcome();
    const QList<LoopbackLink::Publication> first = m_link->publications;
    m_link->publications.clear();
    m_link->bring(topic, payload, retained);
    if (!announced) {
        QCOMPARE(m_link->publications.size(), 0);
        return;
    }
    // The same configs, states and online as at the connect.
    QCOMPARE(m_link->publications.size(), first.size());
    for (qsizetype i = 0; i < first.size(); ++i) {
        QCOMPARE(m_link->publications[i].topic, first[i].topic);
        QCOMPARE(m_link->publications[i].payload, first[i].payload);
    }
    QCOMPARE(linesWith(QStringLiteral("Home Assistant ha vuelto")).size(), 1);
    QCOMPARE(m_cable->received(), QByteArray());
}

void TestMqttBridge::refusalsCountedPerWindow()
{
    // A minute in the station; a short window here.
    constexpr int WindowMs = 300;
    m_bridge->setRefusalWindowMs(WindowMs);
    m_link->welcome();
    for (int i = 0; i < 11; ++i)
        m_link->bring(under(QStringLiteral("c1/set")), "MAYBE");
    m_link->bring(under(QStringLiteral("c1/set")), "ON\n");
    m_link->bring(under(QStringLiteral("c2/set")), "MAYBE");
    // Each topic's first at once, the rest counted.
    QCOMPARE(linesWith(QStringLiteral("Se descarta un mensaje MQTT en lum/casa/c1/set")).size(), 1);
    QCOMPARE(linesWith(QStringLiteral("Se descarta un mensaje MQTT en lum/casa/c2/set")).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(QStringLiteral("mensajes rechazados")).size(), 1,
                              10 * WindowMs);
    QCOMPARE(linesWith(QStringLiteral("mensajes rechazados")),
             QStringList{QStringLiteral("[MQTT: 12 mensajes rechazados en lum/casa/c1/set en el "
                                        "último minuto; el último: «ON\n»]")});
    // A new window: the next one is said at once again, and a lone one
    // is not counted.
    m_link->bring(under(QStringLiteral("c1/set")), "MAYBE");
    QCOMPARE(linesWith(QStringLiteral("Se descarta un mensaje MQTT en lum/casa/c1/set")).size(), 2);
    QTest::qWait(3 * WindowMs);
    QCOMPARE(linesWith(QStringLiteral("mensajes rechazados")).size(), 1);

    // Past the bound of topics, the rest are one count.
    for (int i = 0; i < 150; ++i)
        m_link->bring(under(QStringLiteral("x%1/set").arg(i)), "ON");
    QCOMPARE(linesWith(QStringLiteral("Se descarta un mensaje MQTT en lum/casa/x")).size(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(
        linesWith(QStringLiteral("[MQTT: 50 mensajes rechazados en otros temas en el último "
                                 "minuto]"))
            .size(),
        1, 10 * WindowMs);
    QCOMPARE(m_cable->received(), QByteArray());
}

void TestMqttBridge::earlierTopicCleared_data()
{
    QTest::addColumn<QString>("earlierTopic"); // empty: none remembered
    QTest::addColumn<QString>("earlierPrefix");
    QTest::addColumn<QStringList>("cleared");
    const QString prefix = QStringLiteral("homeassistant");
    QStringList oldStates;
    for (const RoomEntry &row : RoomTable)
        oldStates << MqttTopics::stateTopic(u"lum/vieja", row.id);
    QTest::newRow("nothing remembered: the slug-only configs of an upgrade")
        << QString() << QString() << MqttTopics::slugOnlyConfigTopics(prefix, Base);
    QTest::newRow("same topic and prefix: nothing") << Base << prefix << QStringList();
    QTest::newRow("another topic") << "lum/vieja" << prefix
                                   << MqttTopics::configTopics(prefix, u"lum/vieja") + oldStates
            + QStringList{QStringLiteral("lum/vieja/away"), QStringLiteral("lum/vieja/serial"),
                          QStringLiteral("lum/vieja/status")};
    QTest::newRow("another prefix") << Base << "ha" << MqttTopics::configTopics(u"ha", Base);
}

void TestMqttBridge::earlierTopicCleared()
{
    QFETCH(QString, earlierTopic);
    QFETCH(QString, earlierPrefix);
    QFETCH(QStringList, cleared);
    static int stores = 0;
    const QString path = m_dir.filePath(QStringLiteral("casa-%1.sqlite").arg(++stores));
    {
        HouseStore earlier(path);
        QCOMPARE(earlier.open(), HouseStore::Opened::Recording);
        if (!earlierTopic.isEmpty()) {
            earlier.remember(QStringLiteral("mqtt/topic"), earlierTopic);
            earlier.remember(QStringLiteral("mqtt/discovery_prefix"), earlierPrefix);
        }
    }
    m_store = std::make_unique<HouseStore>(path);
    HouseStore &store = *m_store;
    QCOMPARE(store.open(), HouseStore::Opened::Recording);
    m_core->useStore(&store, HouseSettings());
    m_link->welcome();
    // The clearing: empty retained messages, before the announce.
    QStringList clearedNow;
    for (const LoopbackLink::Publication &publication : std::as_const(m_link->publications)) {
        if (!publication.payload.isEmpty())
            break;
        QVERIFY(publication.retain);
        clearedNow << publication.topic;
    }
    QCOMPARE(clearedNow, cleared);
    QCOMPARE(m_link->publications.size(), cleared.size() + 2 * RoomCount + 4);
    QCOMPARE(linesWith(QStringLiteral("se borran del broker")).size(),
             !earlierTopic.isEmpty() && !cleared.isEmpty() ? 1 : 0);
    // What was announced is remembered; a reconnect clears nothing more.
    QTRY_COMPARE(store.remembered(QStringLiteral("mqtt/topic")), Base);
    QTRY_COMPARE(store.remembered(QStringLiteral("mqtt/discovery_prefix")),
                 QStringLiteral("homeassistant"));
    m_link->drop();
    m_link->publications.clear();
    m_link->welcome();
    QCOMPARE(m_link->publications.size(), 2 * RoomCount + 4);
}

void TestMqttBridge::awaySwitch()
{
    // A station with no store has no away mode: its switch cleared (an
    // earlier run's), its messages refused.
    m_link->welcome();
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    const QString configTopic = MqttTopics::awaySwitchConfigTopic(settings.discoveryPrefix, Base);
    for (const auto &publication : std::as_const(m_link->publications)) {
        QVERIFY(publication.topic != under("away"));
        if (publication.topic == configTopic)
            QVERIFY(publication.payload.isEmpty() && publication.retain);
    }
    m_link->bring(under("away/set"), "ON");
    QCOMPARE(linesWith("no tiene modo ausente").size(), 1);

    m_store = std::make_unique<HouseStore>(m_dir.filePath(QStringLiteral("casa-ausente.sqlite")));
    QCOMPARE(m_store->open(), HouseStore::Opened::Recording);
    StationAway *away = StationAway::open(*m_core, *m_store);
    auto *link = new LoopbackLink;
    new MqttBridge(*m_core, settings, link, away);
    link->welcome();
    // Announced with the rest: the switch's config and its state, retained.
    const auto published = [&](const QString &topic) {
        QList<LoopbackLink::Publication> found;
        for (const auto &publication : std::as_const(link->publications))
            if (publication.topic == topic)
                found << publication;
        return found;
    };
    const auto configs = published(configTopic);
    QCOMPARE(configs.size(), 1);
    QVERIFY(configs[0].retain);
    const QJsonObject config = QJsonDocument::fromJson(configs[0].payload).object();
    QCOMPARE(config.value("name").toString(), QStringLiteral("Modo ausente"));
    QCOMPARE(config.value("command_topic").toString(), under("away/set"));
    QCOMPARE(config.value("state_topic").toString(), under("away"));
    QCOMPARE(published(under("away")).size(), 1);
    QCOMPARE(published(under("away"))[0].payload, QByteArray("OFF"));
    QVERIFY(published(under("away"))[0].retain);

    // ON with no rooms ever chosen: all ten; the state follows.
    link->publications.clear();
    link->bring(under("away/set"), "ON");
    QVERIFY(away->isOn());
    QCOMPARE(away->rooms().size(), RoomCount);
    QCOMPARE(published(under("away")).size(), 1);
    QCOMPARE(published(under("away"))[0].payload, QByteArray("ON"));
    QVERIFY(published(under("away"))[0].retain);
    link->bring(under("away/set"), "OFF");
    QVERIFY(!away->isOn());
    QCOMPARE(published(under("away")).last().payload, QByteArray("OFF"));

    // ON again: the rooms last chosen.
    away->start({RoomId::cuarto1, RoomId::sala});
    away->stop();
    link->bring(under("away/set"), "ON");
    QCOMPARE(away->rooms(), (QVector<RoomId>{RoomId::cuarto1, RoomId::sala}));

    // Neither ON nor OFF, or retained: refused, the mode as it was (the
    // second on that topic is counted, not logged, as every refusal).
    link->bring(under("away/set"), "on");
    link->bring(under("away/set"), "OFF", true);
    QVERIFY(away->isOn());
    QCOMPARE(linesWith("no es ON ni OFF").size(), 1);
}

void TestMqttBridge::serialLineFollowed()
{
    m_link->welcome();
    m_link->publications.clear();
    const auto serialSaid = [this] {
        QList<QByteArray> said;
        for (const LoopbackLink::Publication &publication : std::as_const(m_link->publications))
            if (publication.topic == MqttTopics::serialTopic(Base)) {
                if (!publication.retain)
                    return QList<QByteArray>{"not retained"};
                said << publication.payload;
            }
        return said;
    };
    // The far end goes: said at once, retained.
    m_cable->close();
    QTRY_COMPARE(serialSaid(), QList<QByteArray>{MqttTopics::Offline});
    // Not while the broker is away; the next announce carries it.
    m_link->drop();
    m_link->publications.clear();
    m_link->welcome();
    QCOMPARE(serialSaid(), QList<QByteArray>{MqttTopics::Offline});
    QCOMPARE(m_link->publications.last().payload, QByteArray(MqttTopics::Online));
}

void TestMqttBridge::offlineFromElsewhereAnswered_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<bool>("dropped"); // the connection goes at once
    QTest::addColumn<bool>("answered");
    QTest::newRow("offline now: an old connection's will")
        << QByteArray("offline") << false << false << true;
    QTest::newRow("offline, then the connection goes: a broker shutting down")
        << QByteArray("offline") << false << true << false;
    QTest::newRow("offline kept from before the connect")
        << QByteArray("offline") << true << false << false;
    QTest::newRow("its own online coming back") << QByteArray("online") << false << false << false;
}

void TestMqttBridge::offlineFromElsewhereAnswered()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(bool, dropped);
    QFETCH(bool, answered);
    m_link->welcome();
    m_link->publications.clear();
    m_link->bring(MqttTopics::statusTopic(Base), payload, retained);
    QCOMPARE(m_link->publications.size(), 0); // not at once
    if (dropped)
        m_link->drop();
    QTest::qWait(MqttBridge::AnswerOfflineMs + 200);
    QCOMPARE(m_link->publications.size(), answered ? 1 : 0);
    if (answered) {
        QCOMPARE(m_link->publications.first().topic, MqttTopics::statusTopic(Base));
        QCOMPARE(m_link->publications.first().payload, QByteArray(MqttTopics::Online));
        QVERIFY(m_link->publications.first().retain);
        QCOMPARE(linesWith(QStringLiteral("se dice «online» de nuevo")).size(), 1);
    }
    QCOMPARE(linesWith(QStringLiteral("Se descarta")).size(), 0);
    QCOMPARE(m_cable->received(), QByteArray());
}

QTEST_GUILESS_MAIN(TestMqttBridge)
#include "tst_mqtt_bridge.moc"
