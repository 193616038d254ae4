// What the MQTT bridge makes of its topics, payloads and settings, with no
// broker: the pure functions that outside input reaches, and the [mqtt]
// settings as the station reads them at start.
#include "shared/core/settings_file.h"
#include "station/mqtt/mqtt_settings.h"
#include "station/mqtt/mqtt_topics.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace MqttTopics;

class TestMqttTopics : public QObject
{
    Q_OBJECT

private slots:
    void topics();
    void commandFor_data();
    void commandFor();
    void usableBase_data();
    void usableBase();
    void ids_data();
    void ids();
    void longClientId();
    void lightConfigs();
    void buttonConfig();
    void payloadForLog_data();
    void payloadForLog();
    void homeAssistantTakesEveryConfig_data();
    void homeAssistantTakesEveryConfig();

    void settings_data();
    void settings();
    void password_data();
    void password();
    void secretFileWarning_data();
    void secretFileWarning();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    QTemporaryDir m_dir;
};

QString TestMqttTopics::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    return path;
}

void TestMqttTopics::topics()
{
    QCOMPARE(stateTopic(u"lum/casa", RoomId::cuarto1), QStringLiteral("lum/casa/c1/state"));
    QCOMPARE(setTopic(u"lum/casa", RoomId::sala), QStringLiteral("lum/casa/s/set"));
    QCOMPARE(commandTopic(u"lum/casa"), QStringLiteral("lum/casa/command"));
    QCOMPARE(statusTopic(u"casa"), QStringLiteral("casa/status"));
    QCOMPARE(serialTopic(u"lum/casa"), QStringLiteral("lum/casa/serial"));
    QCOMPARE(setFilter(u"lum/casa"), QStringLiteral("lum/casa/+/set"));
    QCOMPARE(statePayload(true), QByteArray("ON"));
    QCOMPARE(statePayload(false), QByteArray("OFF"));
    QCOMPARE(lightConfigTopic(u"homeassistant", u"lum/casa", RoomId::bano),
             QStringLiteral("homeassistant/light/lum_casa_5d9202c3_ba/config"));
    QCOMPARE(buttonConfigTopic(u"ha", u"lum/casa"),
             QStringLiteral("ha/button/lum_casa_5d9202c3_apagar/config"));
    QCOMPARE(awayStateTopic(u"lum/casa"), QStringLiteral("lum/casa/away"));
    QCOMPARE(awaySetTopic(u"lum/casa"), QStringLiteral("lum/casa/away/set"));
    QCOMPARE(awaySwitchConfigTopic(u"ha", u"lum/casa"),
             QStringLiteral("ha/switch/lum_casa_5d9202c3/away/config"));
    const QStringList all = configTopics(u"ha", u"lum/casa");
    QCOMPARE(all.size(), RoomCount + 2);
    QCOMPARE(all.first(), lightConfigTopic(u"ha", u"lum/casa", RoomTable[0].id));
    QCOMPARE(all[RoomCount], buttonConfigTopic(u"ha", u"lum/casa"));
    QCOMPARE(all.last(), awaySwitchConfigTopic(u"ha", u"lum/casa"));
    // The away mode's set topic is no room's.
    QVERIFY(!MqttTopics::commandFor(u"lum/casa", awaySetTopic(u"lum/casa"), "ON"));
    // What versions before the hash announced, to be cleared after an upgrade.
    const QStringList slugOnly = slugOnlyConfigTopics(u"ha", u"lum/casa");
    QCOMPARE(slugOnly.size(), RoomCount + 1);
    QCOMPARE(slugOnly.last(), QStringLiteral("ha/button/lum_casa_apagar/config"));
}

void TestMqttTopics::commandFor_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("command"); // null: dropped

    for (const RoomEntry &row : RoomTable) {
        const QString set = QStringLiteral("lum/casa/%1/set").arg(row.roomCode);
        QTest::addRow("%s ON", qPrintable(row.roomCode.toString()))
            << "lum/casa" << set << QByteArray("ON") << row.roomCode.toString();
        QTest::addRow("%s OFF", qPrintable(row.roomCode.toString()))
            << "lum/casa" << set << QByteArray("OFF") << row.offCode.toString();
        QTest::addRow("command %s", qPrintable(row.roomCode.toString()))
            << "lum/casa"
            << "lum/casa/command" << row.roomCode.toLatin1() << row.roomCode.toString();
        QTest::addRow("command %s", qPrintable(row.offCode.toString()))
            << "lum/casa"
            << "lum/casa/command" << row.offCode.toLatin1() << row.offCode.toString();
    }
    QTest::newRow("apagar") << "lum/casa"
                            << "lum/casa/command" << QByteArray("apagar") << "apagar";
    QTest::newRow("another base") << "a/b/c"
                                  << "a/b/c/g/set" << QByteArray("ON") << "g";
    QTest::newRow("accented base") << "casa/baño"
                                   << "casa/baño/ba/set" << QByteArray("OFF") << "aba";

    const QString none;
    QTest::newRow("on") << "lum/casa"
                        << "lum/casa/c1/set" << QByteArray("on") << none;
    QTest::newRow("On") << "lum/casa"
                        << "lum/casa/c1/set" << QByteArray("On") << none;
    QTest::newRow("ON and a line end") << "lum/casa"
                                       << "lum/casa/c1/set" << QByteArray("ON\r\n") << none;
    QTest::newRow("empty set") << "lum/casa"
                               << "lum/casa/c1/set" << QByteArray() << none;
    QTest::newRow("ON NUL") << "lum/casa"
                            << "lum/casa/c1/set" << QByteArray("ON\0", 3) << none;
    QTest::newRow("1") << "lum/casa"
                       << "lum/casa/c1/set" << QByteArray("1") << none;
    QTest::newRow("a code on set") << "lum/casa"
                                   << "lum/casa/c1/set" << QByteArray("c1") << none;
    QTest::newRow("off code as a room") << "lum/casa"
                                        << "lum/casa/ac1/set" << QByteArray("ON") << none;
    QTest::newRow("apagar as a room") << "lum/casa"
                                      << "lum/casa/apagar/set" << QByteArray("ON") << none;
    QTest::newRow("unknown room") << "lum/casa"
                                  << "lum/casa/xx/set" << QByteArray("ON") << none;
    QTest::newRow("C1 room") << "lum/casa"
                             << "lum/casa/C1/set" << QByteArray("ON") << none;
    QTest::newRow("empty room") << "lum/casa"
                                << "lum/casa//set" << QByteArray("ON") << none;
    QTest::newRow("state topic") << "lum/casa"
                                 << "lum/casa/c1/state" << QByteArray("ON") << none;
    QTest::newRow("deeper") << "lum/casa"
                            << "lum/casa/c1/set/x" << QByteArray("ON") << none;
    QTest::newRow("status") << "lum/casa"
                            << "lum/casa/status" << QByteArray("online") << none;
    QTest::newRow("other base") << "lum/casa"
                                << "lum/casa2/c1/set" << QByteArray("ON") << none;
    QTest::newRow("shorter base") << "lum/casa"
                                  << "lum/c1/set" << QByteArray("ON") << none;
    QTest::newRow("base alone") << "lum/casa"
                                << "lum/casa" << QByteArray("c1") << none;
    QTest::newRow("command below") << "lum/casa"
                                   << "lum/casa/command/x" << QByteArray("c1") << none;
    QTest::newRow("C1") << "lum/casa"
                        << "lum/casa/command" << QByteArray("C1") << none;
    QTest::newRow("blank") << "lum/casa"
                           << "lum/casa/command" << QByteArray(" c1") << none;
    QTest::newRow("apagar!") << "lum/casa"
                             << "lum/casa/command" << QByteArray("apagar!") << none;
    QTest::newRow("ON command") << "lum/casa"
                                << "lum/casa/command" << QByteArray("ON") << none;
    QTest::newRow("empty command") << "lum/casa"
                                   << "lum/casa/command" << QByteArray() << none;
    QTest::newRow("NUL inside") << "lum/casa"
                                << "lum/casa/command" << QByteArray("c\0", 2) << none;
    QTest::newRow("Latin-1") << "lum/casa"
                             << "lum/casa/command" << QByteArray("ba\xf1o") << none;
    QTest::newRow("257 bytes") << "lum/casa"
                               << "lum/casa/command" << QByteArray("apagar") + QByteArray(251, ' ')
                               << none;
    QTest::newRow("1 MiB") << "lum/casa"
                           << "lum/casa/command" << QByteArray(1 << 20, 'c') << none;
}

void TestMqttTopics::commandFor()
{
    QFETCH(QString, base);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, command);
    const std::optional<QString> result = MqttTopics::commandFor(base, topic, payload);
    QCOMPARE(result.has_value(), !command.isNull());
    if (result) {
        QCOMPARE(*result, command);
        QVERIFY(ParseLightCommand(*result).kind != CommandKind::Unrecognized);
    }
}

void TestMqttTopics::usableBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("usable");
    QTest::newRow("default") << "lum/casa" << true;
    QTest::newRow("one level") << "casa" << true;
    QTest::newRow("accents and blanks") << "casa de Ana/baño" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("+") << "lum/+/casa" << false;
    QTest::newRow("#") << "lum/#" << false;
    QTest::newRow("$SYS") << "$SYS/casa" << false;
    QTest::newRow("leading /") << "/lum/casa" << false;
    QTest::newRow("trailing /") << "lum/casa/" << false;
    QTest::newRow("NUL") << QString::fromLatin1("lum\0casa", 8) << false;
    QTest::newRow("tab") << "lum\tcasa" << false;
    QTest::newRow("line end") << "lum/casa\n" << false;
    QTest::newRow("DEL") << "lum\x7f" << false;
    QTest::newRow("C1 control") << QStringLiteral("lum\u0085casa") << false;
    QTest::newRow("non-character") << QStringLiteral("lum\ufffe") << false;
    QTest::newRow("non-character U+FDD0") << QStringLiteral("lum\ufdd0") << false;
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + "casa" << false;
    QTest::newRow("emoji") << QStringLiteral("casa\U0001F4A1") << true;
    QTest::newRow("empty level") << "lum//casa" << false;
    QTest::newRow("200 characters") << QString(200, u'a') << true;
    QTest::newRow("201 characters") << QString(201, u'a') << false;
}

void TestMqttTopics::usableBase()
{
    QFETCH(QString, base);
    QFETCH(bool, usable);
    QCOMPARE(isUsableBase(base), usable);
}

void TestMqttTopics::ids_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("device");
    QTest::newRow("default") << "lum/casa"
                             << "lum_casa_5d9202c3";
    QTest::newRow("same slug, other topic") << "lum_casa"
                                            << "lum_casa_516f6e84";
    QTest::newRow("plain") << "Casa-2_b"
                           << "Casa-2_b_3123bfae";
    QTest::newRow("blanks and accents") << "casa de Ana/baño"
                                        << "casa_de_Ana_ba_o_d075a8c8";
}

void TestMqttTopics::ids()
{
    QFETCH(QString, base);
    QFETCH(QString, device);
    QCOMPARE(deviceId(base), device);
    // The client id: the same at every start, one per base topic.
    QCOMPARE(clientId(base), QByteArray("lumstation-") + device.toUtf8());
    QCOMPARE(lightId(base, RoomId::cuarto2), device + QStringLiteral("_c2"));
    QCOMPARE(buttonId(base), device + QStringLiteral("_apagar"));
}

void TestMqttTopics::longClientId()
{
    // A long topic's slug is cut; its hash keeps two such topics apart.
    const QString base = QString(200, u'a');
    const QString other = QString(199, u'a') + u'b';
    QCOMPARE(clientId(base).size(), 11 + 40 + 1 + 8);
    QVERIFY(clientId(base).startsWith("lumstation-" + QByteArray(40, 'a') + '_'));
    QVERIFY(clientId(base) != clientId(other));
}

// Both availabilities, the station's and the serial line's, both needed.
static void checkLineAvailability(const QJsonObject &config, const QString &base)
{
    QVERIFY(!config.contains("availability_topic"));
    QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
    const QJsonArray availability = config.value("availability").toArray();
    QCOMPARE(availability.size(), 2);
    QStringList topics;
    for (const QJsonValue &entry : availability) {
        QCOMPARE(entry.toObject().value("payload_available").toString(), QStringLiteral("online"));
        QCOMPARE(entry.toObject().value("payload_not_available").toString(),
                 QStringLiteral("offline"));
        topics << entry.toObject().value("topic").toString();
    }
    QCOMPARE(topics, (QStringList{base + "/status", base + "/serial"}));
}

void TestMqttTopics::lightConfigs()
{
    QSet<QString> ids;
    for (const RoomEntry &row : RoomTable) {
        QJsonParseError error;
        const QJsonObject config
            = QJsonDocument::fromJson(lightConfig(u"lum/casa", u"Casa de Ana", row.id), &error)
                  .object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(config.value("name").toString(), row.planCaption.toString());
        QCOMPARE(config.value("unique_id").toString(), lightId(u"lum/casa", row.id));
        QCOMPARE(config.value("command_topic").toString(), setTopic(u"lum/casa", row.id));
        QCOMPARE(config.value("state_topic").toString(), stateTopic(u"lum/casa", row.id));
        checkLineAvailability(config, QStringLiteral("lum/casa"));
        QCOMPARE(config.value("payload_on").toString(), QStringLiteral("ON"));
        QCOMPARE(config.value("payload_off").toString(), QStringLiteral("OFF"));
        const QJsonObject device = config.value("device").toObject();
        QCOMPARE(device.value("name").toString(), QStringLiteral("Casa de Ana"));
        QCOMPARE(device.value("identifiers").toArray(),
                 QJsonArray{QStringLiteral("lum_casa_5d9202c3")});
        const QJsonObject origin = config.value("origin").toObject();
        QCOMPARE(origin.value("name").toString(), QStringLiteral("lumstation"));
        QVERIFY(!origin.value("sw_version").toString().isEmpty());
        QCOMPARE(origin.keys(), (QStringList{"name", "sw_version"}));
        QVERIFY(!device.value("manufacturer").toString().isEmpty());
        QVERIFY(!device.value("model").toString().isEmpty());
        ids << config.value("unique_id").toString();
    }
    QCOMPARE(ids.size(), RoomCount);
    // Quotes and backslashes in a base topic stay inside their strings.
    QCOMPARE(QJsonDocument::fromJson(lightConfig(u"a\"b\\c", u"x", RoomId::sala))
                 .object()
                 .value("state_topic")
                 .toString(),
             QStringLiteral("a\"b\\c/s/state"));
}

void TestMqttTopics::buttonConfig()
{
    const QJsonObject config
        = QJsonDocument::fromJson(MqttTopics::buttonConfig(u"lum/casa", u"Casa")).object();
    QCOMPARE(config.value("name").toString(), QStringLiteral("Apagado General"));
    QCOMPARE(config.value("unique_id").toString(), QStringLiteral("lum_casa_5d9202c3_apagar"));
    QCOMPARE(config.value("command_topic").toString(), QStringLiteral("lum/casa/command"));
    QCOMPARE(config.value("payload_press").toString(), QStringLiteral("apagar"));
    checkLineAvailability(config, QStringLiteral("lum/casa"));
    // The away mode needs no line: the station's status alone.
    const QJsonObject away
        = QJsonDocument::fromJson(awaySwitchConfig(u"lum/casa", u"Casa")).object();
    QCOMPARE(away.value("availability_topic").toString(), QStringLiteral("lum/casa/status"));
    QVERIFY(!away.contains("availability"));
    QCOMPARE(config.value("device").toObject(),
             QJsonDocument::fromJson(lightConfig(u"lum/casa", u"Casa", RoomId::bano))
                 .object()
                 .value("device")
                 .toObject());
}

void TestMqttTopics::payloadForLog_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("on") << "on";
    // Left to the log, which escapes every line alike.
    QTest::newRow("controls") << QByteArray("ON\r\n\0", 5) << QString::fromLatin1("ON\r\n\0", 5);
    QTest::newRow("backslash") << QByteArray("a\\b") << "a\\b";
    QTest::newRow("UTF-8 bytes, one character each") << QByteArray("\xc3\x93N") << "\u00c3\u0093N";
    QTest::newRow("long") << QByteArray(300, 'x') << QString(32, u'x') + "… (300 bytes)";
}

void TestMqttTopics::payloadForLog()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    QCOMPARE(MqttTopics::payloadForLog(payload), shown);
}

// Home Assistant's own checks on a discovery config, as its documentation
// gives them for the basic light schema and the button: each row a key, the
// components it applies to, and the rule. A config must pass them all, and
// carry no key outside its component's list (unknown keys are dropped).
void TestMqttTopics::homeAssistantTakesEveryConfig_data()
{
    QTest::addColumn<QString>("base");
    for (const char *base : {"lum/casa", "lum_casa", "casa de Ana/baño", "a\"b\\c"})
        QTest::newRow(base) << QString::fromUtf8(base);
}

void TestMqttTopics::homeAssistantTakesEveryConfig()
{
    QFETCH(QString, base);
    enum class Rule {
        PublishTopic,
        SubscribeTopic,
        Text,
        Flag,
        Device,
        Origin,
        Availability,
        AvailabilityMode
    };
    struct KeyRule
    {
        const char *key;
        bool required;
        Rule rule;
    };
    // Keys the light, the button and the switch share: entity, availability,
    // device, origin.
    const QList<KeyRule> common{
        {"name", false, Rule::Text},
        {"unique_id", true, Rule::Text}, // required with a device block
        {"command_topic", true, Rule::PublishTopic},
        {"retain", false, Rule::Flag},
        {"availability_topic", false, Rule::SubscribeTopic},
        {"payload_available", false, Rule::Text},
        {"payload_not_available", false, Rule::Text},
        {"availability", false, Rule::Availability},
        {"availability_mode", false, Rule::AvailabilityMode},
        {"device", false, Rule::Device},
        {"origin", false, Rule::Origin},
    };
    const QList<KeyRule> light = common
        + QList<KeyRule>{{"state_topic", false, Rule::SubscribeTopic},
                         {"payload_on", false, Rule::Text},
                         {"payload_off", false, Rule::Text}};
    const QList<KeyRule> button = common + QList<KeyRule>{{"payload_press", false, Rule::Text}};
    const QList<KeyRule> switchRules = light; // the same keys

    // Its topic check: UTF-8, no NUL, no control character, no non-character.
    const auto validTopic = [](const QString &topic) {
        static const QRegularExpression bad(QStringLiteral(
            "[\\x{0000}-\\x{001F}\\x{007F}-\\x{009F}\\x{FDD0}-\\x{FDEF}\\x{FFFE}\\x{FFFF}]"));
        return !topic.isEmpty() && topic.toUtf8().size() <= 65535 && !topic.contains(bad);
    };
    const auto validSubscribe = [&](const QString &topic) {
        if (!validTopic(topic))
            return false;
        for (const QString &level : topic.split(u'/')) {
            if ((level.contains(u'+') || level.contains(u'#')) && level.size() > 1)
                return false;
        }
        return !topic.contains(u'#') || topic.endsWith(u'#');
    };
    const auto breach = [&](const KeyRule &rule, const QJsonValue &value) -> QString {
        switch (rule.rule) {
        case Rule::PublishTopic:
            return value.isString() && validTopic(value.toString())
                    && !value.toString().contains(QRegularExpression("[+#]"))
                ? QString()
                : QStringLiteral("not a topic to publish on");
        case Rule::SubscribeTopic:
            return value.isString() && validSubscribe(value.toString())
                ? QString()
                : QStringLiteral("not a topic to subscribe to");
        case Rule::Text:
            return value.isString() ? QString() : QStringLiteral("not a string");
        case Rule::Flag:
            return value.isBool() ? QString() : QStringLiteral("not a boolean");
        case Rule::Device: {
            const QJsonObject device = value.toObject();
            const QJsonArray ids = device.value("identifiers").toArray();
            if (ids.isEmpty() || !std::all_of(ids.begin(), ids.end(), [](const QJsonValue &id) {
                    return id.isString() && !id.toString().isEmpty();
                }))
                return QStringLiteral("a device needs identifiers");
            for (const char *text : {"name", "manufacturer", "model", "sw_version"})
                if (device.contains(text) && !device.value(text).isString())
                    return QStringLiteral("device %1 not a string").arg(text);
            return {};
        }
        case Rule::Availability: {
            // A list of {topic (required), payload_available,
            // payload_not_available, value_template}.
            const QJsonArray list = value.toArray();
            if (!value.isArray() || list.isEmpty())
                return QStringLiteral("availability not a list");
            for (const QJsonValue &entry : list) {
                const QJsonObject item = entry.toObject();
                if (!item.value("topic").isString()
                    || !validSubscribe(item.value("topic").toString()))
                    return QStringLiteral("availability topic not a topic to subscribe to");
                for (const QString &key : item.keys())
                    if (!QStringList{"topic", "payload_available", "payload_not_available",
                                     "value_template"}
                             .contains(key)
                        || !item.value(key).isString())
                        return QStringLiteral("availability key %1 not known or not a string")
                            .arg(key);
            }
            return {};
        }
        case Rule::AvailabilityMode:
            return QStringList{"all", "any", "latest"}.contains(value.toString())
                ? QString()
                : QStringLiteral("availability_mode not all, any or latest");
        case Rule::Origin: {
            const QJsonObject origin = value.toObject();
            if (!origin.value("name").isString() || origin.value("name").toString().isEmpty())
                return QStringLiteral("an origin needs a name");
            const QUrl support(origin.value("support_url").toString());
            if (origin.contains("support_url")
                && (!support.isValid() || !support.scheme().startsWith("http")))
                return QStringLiteral("support_url not a URL");
            return {};
        }
        }
        return QStringLiteral("no such rule");
    };
    const auto check
        = [&](const QString &topic, const QByteArray &json, const QList<KeyRule> &rules) {
              // <prefix>/<component>/[<node_id>/]<object_id>/config, the ids of
              // [a-zA-Z0-9_-].
              static const QRegularExpression discovery(QStringLiteral(
                  "^homeassistant/(light|button|switch)/([a-zA-Z0-9_-]+/)?[a-zA-Z0-9_-]+/config$"));
              QVERIFY2(discovery.match(topic).hasMatch(), qPrintable(topic));
              QJsonParseError error;
              const QJsonObject config = QJsonDocument::fromJson(json, &error).object();
              QCOMPARE(error.error, QJsonParseError::NoError);
              QSet<QString> known;
              for (const KeyRule &rule : rules) {
                  known << QLatin1String(rule.key);
                  if (!config.contains(rule.key)) {
                      QVERIFY2(!rule.required, qPrintable(topic + ": no " + rule.key));
                      continue;
                  }
                  const QString problem = breach(rule, config.value(rule.key));
                  QVERIFY2(problem.isEmpty(), qPrintable(topic + ": " + rule.key + ": " + problem));
              }
              for (const QString &key : config.keys())
                  QVERIFY2(known.contains(key), qPrintable(topic + ": unknown key " + key));
              // Availability in one of its two forms, never both.
              QVERIFY(!(config.contains("availability") && config.contains("availability_topic")));
          };
    for (const RoomEntry &row : RoomTable)
        check(lightConfigTopic(u"homeassistant", base, row.id), lightConfig(base, u"Casa", row.id),
              light);
    check(buttonConfigTopic(u"homeassistant", base), MqttTopics::buttonConfig(base, u"Casa"),
          button);
    check(awaySwitchConfigTopic(u"homeassistant", base), awaySwitchConfig(base, u"Casa"),
          switchRules);
}

void TestMqttTopics::settings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("error");    // a part of it; empty: read
    QTest::addColumn<QStringList>("read"); // host, port, topic, prefix, user, password file, CA

    const QString password = writeFile(QStringLiteral("password"), "clave\n");
    const QString empty = writeFile(QStringLiteral("empty"), "");
    QFile::setPermissions(password, QFile::ReadOwner | QFile::WriteOwner);

    QTest::newRow("no file, no group")
        << QByteArray() << QString()
        << QStringList{"", "1883", "lum/casa", "homeassistant", "", "", ""};
    QTest::newRow("host only")
        << QByteArray("[mqtt]\nhost=broker.casa\n") << QString()
        << QStringList{"broker.casa", "1883", "lum/casa", "homeassistant", "", "", ""};
    QTest::newRow("everything")
        << ("[mqtt]\nhost= 10.0.0.2 \nport=8883\ntopic=casa/luces\ndiscovery_prefix=ha\n"
            "username=ana\npassword_file="
            + password.toUtf8() + "\nca_file=" + password.toUtf8() + "\n")
        << QString()
        << QStringList{"10.0.0.2", "8883", "casa/luces", "ha", "ana", password, password};
    QTest::newRow("a name") << QByteArray("[mqtt]\nhost=h\nname=Casa de Ana\n") << QString()
                            << QStringList{"h", "1883", "lum/casa", "homeassistant", "", "", ""};
    QTest::newRow("a topic with commas")
        << QByteArray("[mqtt]\nhost=h\ntopic=casa,luces\n") << QString()
        << QStringList{"h", "1883", "casa,luces", "homeassistant", "", "", ""};
    // While off, files are not looked at; values still are.
    QTest::newRow("off, missing file")
        << QByteArray("[mqtt]\nca_file=/nonexistent\n") << QString()
        << QStringList{"", "1883", "lum/casa", "homeassistant", "", "", "/nonexistent"};
    QTest::newRow("off, bad port") << QByteArray("[mqtt]\nport=99999\n")
                                   << "[mqtt] port: «99999» (de 1 a 65535)" << QStringList();
    QTest::newRow("port 1883.5") << QByteArray("[mqtt]\nhost=h\nport=1883.5\n") << "[mqtt] port"
                                 << QStringList();
    QTest::newRow("blank in host")
        << QByteArray("[mqtt]\nhost=bro ker\n") << "[mqtt] host: «bro ker»" << QStringList();
    QTest::newRow("empty topic") << QByteArray("[mqtt]\nhost=h\ntopic=\n") << "falta el tema en"
                                 << QStringList();
    QTest::newRow("tab in topic") << QByteArray("[mqtt]\nhost=h\ntopic=lum\tcasa\n")
                                  << "[mqtt] topic: «lum\\tcasa»" << QStringList();
    QTest::newRow("empty level") << QByteArray("[mqtt]\nhost=h\ntopic=lum//casa\n")
                                 << "[mqtt] topic: «lum//casa»" << QStringList();
    QTest::newRow("topic is the prefix") << QByteArray("[mqtt]\nhost=h\ntopic=homeassistant\n")
                                         << "[mqtt] discovery_prefix" << QStringList();
    QTest::newRow("empty name") << QByteArray("[mqtt]\nhost=h\nname=\n") << "[mqtt] name"
                                << QStringList();
    QTest::newRow("name with a tab") << QByteArray("[mqtt]\nhost=h\nname=Casa\tAna\n")
                                     << "[mqtt] name: «Casa\\tAna»" << QStringList();
    QTest::newRow("wildcard topic")
        << QByteArray("[mqtt]\nhost=h\ntopic=lum/+\n") << "[mqtt] topic: «lum/+»" << QStringList();
    QTest::newRow("empty prefix") << QByteArray("[mqtt]\nhost=h\ndiscovery_prefix=\n")
                                  << "[mqtt] discovery_prefix" << QStringList();
    QTest::newRow("user alone") << QByteArray("[mqtt]\nhost=h\nusername=ana\n")
                                << "[mqtt] password_file" << QStringList();
    QTest::newRow("password file alone")
        << ("[mqtt]\nhost=h\npassword_file=" + password.toUtf8() + "\n") << "[mqtt] username"
        << QStringList();
    QTest::newRow("empty password file")
        << ("[mqtt]\nhost=h\nusername=ana\npassword_file=" + empty.toUtf8() + "\n") << "está vacío"
        << QStringList();
    QTest::newRow("password file is a folder")
        << ("[mqtt]\nhost=h\nusername=ana\npassword_file=" + m_dir.path().toUtf8() + "\n")
        << "es una carpeta" << QStringList();
    QTest::newRow("missing CA") << QByteArray("[mqtt]\nhost=h\nca_file=/nonexistent/ca.pem\n")
                                << "no existe el fichero «/nonexistent/ca.pem»" << QStringList();
    QTest::newRow("password in the clear")
        << QByteArray("[mqtt]\npassword=x\n") << "[mqtt] password" << QStringList();
}

void TestMqttTopics::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, error);
    QFETCH(QStringList, read);
    // A new file each row: QSettings caches a file by its name, and a rewrite
    // of the same size in the same millisecond would read as the old one.
    static int rows = 0;
    const QString file = ini.isEmpty()
        ? m_dir.filePath(QStringLiteral("missing.ini"))
        : writeFile(QStringLiteral("station-%1.ini").arg(++rows), ini);
    QString problem = QStringLiteral("stale");
    const MqttSettings mqtt = MqttSettings::read(file, problem);
    if (!error.isEmpty()) {
        QVERIFY2(problem.contains(error), qPrintable(problem));
        QVERIFY(problem.contains(file));
        QVERIFY(!mqtt.enabled());
        return;
    }
    QCOMPARE(problem, QString());
    QCOMPARE((QStringList{mqtt.host, QString::number(mqtt.port), mqtt.topic, mqtt.discoveryPrefix,
                          mqtt.username, mqtt.passwordFile, mqtt.caFile}),
             read);
    QCOMPARE(mqtt.enabled(), !read[0].isEmpty());
    QCOMPARE(mqtt.deviceName,
             ini.contains("\nname=") ? QStringLiteral("Casa de Ana")
                                     : QStringLiteral("Luces de la casa"));
    // The password is read with the rest, while the bridge is on.
    QCOMPARE(mqtt.password,
             mqtt.enabled() && !mqtt.passwordFile.isEmpty() ? QByteArray("clave") : QByteArray());
}

void TestMqttTopics::password_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("password"); // empty: refused
    QTest::newRow("a line") << QByteArray("clave\n") << QByteArray("clave");
    QTest::newRow("no line end") << QByteArray("clave") << QByteArray("clave");
    QTest::newRow("CRLF, a second line") << QByteArray("clave\r\notra\n") << QByteArray("clave");
    QTest::newRow("blanks kept") << QByteArray(" c l \n") << QByteArray(" c l ");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("empty line") << QByteArray("\nclave\n") << QByteArray();
}

void TestMqttTopics::password()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, password);
    QString error;
    QCOMPARE(readMqttPassword(writeFile(QStringLiteral("secret"), content), error), password);
    QCOMPARE(error.isEmpty(), !password.isEmpty());
    QVERIFY(!error.contains(QLatin1String("clave")));
}

void TestMqttTopics::secretFileWarning_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("warned");
    const int owner = QFile::ReadOwner | QFile::WriteOwner;
    QTest::newRow("600") << owner << false;
    QTest::newRow("400") << int(QFile::ReadOwner) << false;
    QTest::newRow("640") << (owner | QFile::ReadGroup) << true;
    QTest::newRow("604") << (owner | QFile::ReadOther) << true;
}

void TestMqttTopics::secretFileWarning()
{
    QFETCH(int, permissions);
    QFETCH(bool, warned);
    const QString path = writeFile(QStringLiteral("mode"), "clave\n");
    QVERIFY(QFile::setPermissions(path, QFile::Permissions(permissions)));
    const QString warning = readableByOthersWarning(path, QStringLiteral("El fichero"));
    QCOMPARE(!warning.isEmpty(), warned);
    if (warned)
        QVERIFY(warning.contains(QStringLiteral("chmod 600 ") + path));
}

QTEST_GUILESS_MAIN(TestMqttTopics)
#include "tst_mqtt_topics.moc"
