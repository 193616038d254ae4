#include "station/core/command_source.h"

QStringView wayWord(WayIn way)
{
    switch (way) {
    case WayIn::Panel:
        return u"panel";
    case WayIn::Client:
        return u"cliente";
    case WayIn::Web:
        return u"web";
    case WayIn::Api:
        return u"api";
    case WayIn::Mqtt:
        return u"mqtt";
    case WayIn::Local:
        return u"local";
    case WayIn::Schedule:
        return u"horario";
    case WayIn::Away:
        return u"ausente";
    case WayIn::Start:
        return u"arranque";
    }
    return {};
}

QString CommandSource::text() const
{
    const QString word = wayWord(way).toString();
    switch (way) {
    case WayIn::Client:
    case WayIn::Web:
    case WayIn::Api:
    case WayIn::Schedule:
        return word + QLatin1Char(' ') + detail;
    default:
        return word;
    }
}
