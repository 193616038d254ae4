#include "station/mqtt/mqtt_topics.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace MqttTopics {

namespace {

QString joined(std::initializer_list<QStringView> parts)
{
    QString text;
    for (QStringView part : parts)
        text += part;
    return text;
}

QString roomTopic(QStringView base, RoomId room, QStringView leaf)
{
    return joined({base, u"/", roomEntry(room).roomCode, u"/", leaf});
}

// Home Assistant wants ids of letters, digits, '_' and '-' only.
QString idPart(QStringView text)
{
    QString id;
    id.reserve(text.size());
    for (QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        id += plain ? c : QChar(u'_');
    }
    return id;
}

// What a discovery object is named with: the slug alone (versions before
// the hash) or the slug and the hash.
QString topicHash(QStringView base)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

QString objectBase(QStringView base, bool hashed)
{
    if (!hashed)
        return idPart(base);
    return joined({idPart(base), u"_", topicHash(base)});
}

QStringList houseConfigTopics(QStringView prefix, QStringView base, bool hashed)
{
    const QString object = objectBase(base, hashed);
    QStringList topics;
    for (const RoomEntry &row : RoomTable)
        topics << joined({prefix, u"/light/", object, u"_", row.roomCode, u"/config"});
    topics << joined({prefix, u"/button/", object, u"_", AllOffCode, u"/config"});
    return topics;
}

QJsonObject deviceBlock(QStringView base, QStringView name)
{
    return {
        {QStringLiteral("identifiers"), QJsonArray{deviceId(base)}},
        {QStringLiteral("name"), name.toString()},
        {QStringLiteral("manufacturer"), QStringLiteral("Taller de Luces de la casa")},
        {QStringLiteral("model"), QStringLiteral("Estación de control lumstation")},
        {QStringLiteral("sw_version"), QStringLiteral(PROJECT_VERSION)},
    };
}

// Which program announced the entity: Home Assistant logs it.
QJsonObject originBlock()
{
    return {
        {QStringLiteral("name"), QStringLiteral("lumstation")},
        // No support_url: the project has no public address to give.
        {QStringLiteral("sw_version"), QStringLiteral(PROJECT_VERSION)},
    };
}

void addAvailability(QJsonObject &config, QStringView base)
{
    config.insert(QStringLiteral("availability_topic"), statusTopic(base));
    config.insert(QStringLiteral("payload_available"), QLatin1String(Online));
    config.insert(QStringLiteral("payload_not_available"), QLatin1String(Offline));
}

// The station's status and the serial line's, both needed. Home Assistant
// takes availability_topic or this list, never both.
void addLineAvailability(QJsonObject &config, QStringView base)
{
    QJsonArray topics;
    for (const QString &topic : {statusTopic(base), serialTopic(base)})
        topics.append(QJsonObject{
            {QStringLiteral("topic"), topic},
            {QStringLiteral("payload_available"), QLatin1String(Online)},
            {QStringLiteral("payload_not_available"), QLatin1String(Offline)},
        });
    config.insert(QStringLiteral("availability"), topics);
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
}

} // namespace

bool isUsableBase(QStringView base)
{
    if (base.isEmpty() || base.size() > 200 || base.startsWith(u'$') || base.startsWith(u'/')
        || base.endsWith(u'/') || base.contains(u"//"))
        return false;
    for (qsizetype i = 0; i < base.size(); ++i) {
        const char16_t c = base[i].unicode();
        if (c == u'+' || c == u'#' || c < 0x20 || (c >= 0x7f && c <= 0x9f)
            || (c >= 0xfdd0 && c <= 0xfdef))
            return false;
        char32_t code = c;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= base.size() || !base[i + 1].isLowSurrogate())
                return false;
            code = QChar::surrogateToUcs4(c, base[++i].unicode());
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
        if ((code & 0xfffe) == 0xfffe)
            return false;
    }
    return true;
}

bool isUsableName(QStringView name)
{
    if (name.trimmed().isEmpty() || name.size() > 100)
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
    });
}

QString stateTopic(QStringView base, RoomId room)
{
    return roomTopic(base, room, u"state");
}

QString setTopic(QStringView base, RoomId room)
{
    return roomTopic(base, room, u"set");
}

QString commandTopic(QStringView base)
{
    return joined({base, u"/command"});
}

QString statusTopic(QStringView base)
{
    return joined({base, u"/status"});
}

QString serialTopic(QStringView base)
{
    return joined({base, u"/serial"});
}

QString setFilter(QStringView base)
{
    return joined({base, u"/+/set"});
}

QByteArray statePayload(bool lit)
{
    return lit ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF");
}

std::optional<QString> commandFor(QStringView base, QStringView topic, QByteArrayView payload)
{
    if (payload.size() > MaxPayload || !topic.startsWith(base)
        || !topic.mid(base.size()).startsWith(u'/'))
        return std::nullopt;
    const QStringView rest = topic.mid(base.size() + 1);
    if (rest == u"command") {
        // Bytes as the wire carries them, one character each.
        const QLatin1StringView text(payload.data(), payload.size());
        if (ParseLightCommand(text).kind == CommandKind::Unrecognized)
            return std::nullopt;
        return QString(text);
    }
    if (!rest.endsWith(u"/set"))
        return std::nullopt;
    const QStringView code = rest.chopped(4);
    for (const RoomEntry &row : RoomTable) {
        if (code != row.roomCode)
            continue;
        if (payload == "ON")
            return row.roomCode.toString();
        if (payload == "OFF")
            return row.offCode.toString();
        return std::nullopt;
    }
    return std::nullopt;
}

QString payloadForLog(QByteArrayView payload)
{
    constexpr qsizetype Shown = 32;
    QString text = QString::fromLatin1(payload.first(std::min(payload.size(), Shown)));
    if (payload.size() > Shown)
        text += QStringLiteral("… (%1 bytes)").arg(payload.size());
    return text;
}

QString deviceId(QStringView base)
{
    return objectBase(base, true);
}

QByteArray clientId(QStringView base)
{
    return joined({u"lumstation-", idPart(base).left(40), u"_", topicHash(base)}).toUtf8();
}

QString lightId(QStringView base, RoomId room)
{
    return joined({deviceId(base), u"_", roomEntry(room).roomCode});
}

QString buttonId(QStringView base)
{
    return joined({deviceId(base), u"_", AllOffCode});
}

QStringList configTopics(QStringView prefix, QStringView base)
{
    // Versions before the hash had no away mode: its switch is here only.
    return houseConfigTopics(prefix, base, true) << awaySwitchConfigTopic(prefix, base);
}

QString awayStateTopic(QStringView base)
{
    return joined({base, u"/away"});
}

QString awaySetTopic(QStringView base)
{
    return joined({base, u"/away/set"});
}

QString awaySwitchConfigTopic(QStringView prefix, QStringView base)
{
    return joined({prefix, u"/switch/", deviceId(base), u"/away/config"});
}

QStringList slugOnlyConfigTopics(QStringView prefix, QStringView base)
{
    return houseConfigTopics(prefix, base, false);
}

QString lightConfigTopic(QStringView prefix, QStringView base, RoomId room)
{
    return joined({prefix, u"/light/", lightId(base, room), u"/config"});
}

QString buttonConfigTopic(QStringView prefix, QStringView base)
{
    return joined({prefix, u"/button/", buttonId(base), u"/config"});
}

// A light's or a switch's: ON and OFF on its command topic, its state on
// another.
static QByteArray onOffConfig(QStringView base, QStringView deviceName, const QString &name,
                              const QString &uniqueId, const QString &command, const QString &state,
                              bool needsLine)
{
    QJsonObject config{
        {QStringLiteral("name"), name},
        {QStringLiteral("unique_id"), uniqueId},
        {QStringLiteral("command_topic"), command},
        {QStringLiteral("state_topic"), state},
        {QStringLiteral("payload_on"), QStringLiteral("ON")},
        {QStringLiteral("payload_off"), QStringLiteral("OFF")},
        {QStringLiteral("retain"), false},
        {QStringLiteral("device"), deviceBlock(base, deviceName)},
        {QStringLiteral("origin"), originBlock()},
    };
    if (needsLine)
        addLineAvailability(config, base);
    else
        addAvailability(config, base);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray lightConfig(QStringView base, QStringView deviceName, RoomId room)
{
    return onOffConfig(base, deviceName, roomEntry(room).planCaption.toString(),
                       lightId(base, room), setTopic(base, room), stateTopic(base, room), true);
}

QByteArray buttonConfig(QStringView base, QStringView deviceName)
{
    QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Apagado General")},
        {QStringLiteral("unique_id"), buttonId(base)},
        {QStringLiteral("command_topic"), commandTopic(base)},
        {QStringLiteral("payload_press"), AllOffCode.toString()},
        {QStringLiteral("retain"), false},
        {QStringLiteral("device"), deviceBlock(base, deviceName)},
        {QStringLiteral("origin"), originBlock()},
    };
    addLineAvailability(config, base);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray awaySwitchConfig(QStringView base, QStringView deviceName)
{
    return onOffConfig(base, deviceName, QStringLiteral("Modo ausente"),
                       joined({deviceId(base), u"_away"}), awaySetTopic(base), awayStateTopic(base),
                       false);
}

} // namespace MqttTopics
