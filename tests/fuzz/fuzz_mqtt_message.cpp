// What a broker hands the station: a topic and a payload, below a base
// topic taken from the settings. The input is "topic\npayload", or
// "base\ntopic\npayload" when it has a second line end. Only a room's set
// topic with ON or OFF, or the command topic with one of the table's codes,
// ever becomes a command; a payload shown in the log is its bytes, one
// character each, and short; a base the station accepts gives discovery
// configs that are JSON naming its own topics, with ids of [A-Za-z0-9_-].
#include "station/mqtt/mqtt_topics.h"
#include "tests/fuzz/fuzz_check.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool plainlyUsable(QStringView base)
{
    if (base.isEmpty() || base.size() > 200 || base.startsWith(u'$') || base.startsWith(u'/')
        || base.endsWith(u'/') || base.contains(u"//") || base.contains(u'+')
        || base.contains(u'#'))
        return false;
    // No half of a pair (toUcs4 makes it U+FFFD), no control character, no
    // non-character.
    const QList<uint> codes = base.toUcs4();
    if (QString::fromUcs4(reinterpret_cast<const char32_t *>(codes.constData()), codes.size())
        != base)
        return false;
    for (const uint code : codes)
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || (code >= 0xfdd0 && code <= 0xfdef)
            || (code & 0xfffe) == 0xfffe)
            return false;
    return true;
}

void checkCommand(QStringView base, QStringView topic, QByteArrayView payload)
{
    const std::optional<QString> command = MqttTopics::commandFor(base, topic, payload);
    if (!command)
        return;
    LUM_FUZZ_CHECK(payload.size() <= MqttTopics::MaxPayload);
    LUM_FUZZ_CHECK(ParseLightCommand(*command).kind != CommandKind::Unrecognized);
    if (topic == MqttTopics::commandTopic(base)) {
        LUM_FUZZ_CHECK(*command == QLatin1StringView(payload.data(), payload.size()));
        return;
    }
    bool found = false;
    for (const RoomEntry &row : RoomTable) {
        if (topic != MqttTopics::setTopic(base, row.id))
            continue;
        found = true;
        LUM_FUZZ_CHECK((payload == "ON" && *command == row.roomCode)
                       || (payload == "OFF" && *command == row.offCode));
    }
    LUM_FUZZ_CHECK(found);
}

void checkLogged(QByteArrayView payload)
{
    const QString shown = MqttTopics::payloadForLog(payload);
    LUM_FUZZ_CHECK(shown.size() <= 32 + 32);
    const qsizetype kept = std::min<qsizetype>(payload.size(), 32);
    LUM_FUZZ_CHECK(shown.left(kept) == QString::fromLatin1(payload.first(kept)));
}

void checkBase(QStringView base)
{
    LUM_FUZZ_CHECK(MqttTopics::isUsableBase(base) == plainlyUsable(base));
    if (!MqttTopics::isUsableBase(base))
        return;
    for (const RoomEntry &row : RoomTable) {
        LUM_FUZZ_CHECK(MqttTopics::commandFor(base, MqttTopics::setTopic(base, row.id), "ON")
                       == row.roomCode.toString());
        const QJsonDocument config
            = QJsonDocument::fromJson(MqttTopics::lightConfig(base, u"Casa", row.id));
        LUM_FUZZ_CHECK(config.isObject());
        LUM_FUZZ_CHECK(config.object().value(QStringLiteral("command_topic")).toString()
                       == MqttTopics::setTopic(base, row.id));
        const QString id = MqttTopics::lightId(base, row.id);
        for (QChar c : id)
            LUM_FUZZ_CHECK((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                           || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-');
    }
    const QJsonDocument button = QJsonDocument::fromJson(MqttTopics::buttonConfig(base, u"Casa"));
    LUM_FUZZ_CHECK(button.isObject());
    LUM_FUZZ_CHECK(button.object().value(QStringLiteral("command_topic")).toString()
                   == MqttTopics::commandTopic(base));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkLogged(bytes);
    QString base = QStringLiteral("lum/casa");
    qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd < 0)
        return 0;
    const qsizetype second = bytes.sliced(lineEnd + 1).indexOf('\n');
    if (second >= 0) {
        base = QString::fromUtf8(bytes.first(lineEnd));
        checkBase(base);
        bytes = bytes.sliced(lineEnd + 1);
        lineEnd = second;
    }
    checkCommand(base, QString::fromUtf8(bytes.first(lineEnd)), bytes.sliced(lineEnd + 1));
    return 0;
}
