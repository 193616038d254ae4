#include "station/ways_in.h"

#include "shared/core/problem_report.h"
#include "station/api/local_commands.h"
#include "station/api/station_status.h"
#include "station/core/station_core.h"
#include "station/mqtt/mqtt_bridge.h"
#include "station/schedule/schedule_book.h"
#include "station/schedule/schedule_runner.h"
#include "station/schedule/station_away.h"
#include "station/store/house_store.h"
#include "station/web/web_remote.h"

std::unique_ptr<HouseStore> openHouseStore(const HouseSettings &settings, bool &refused)
{
    refused = false;
    if (!settings.hasStore())
        return {};
    auto store = std::make_unique<HouseStore>(settings.storePath);
    if (store->open() != HouseStore::Opened::Refused)
        return store; // failed or read-only: the core says why, in its log too
    refused = true;
    reportOnStderr(store->message());
    return {};
}

namespace {

// Why another station serves this house rather than this one: it listens
// on the client's port, or records in the house's store. Empty when none does.
QString anotherStationServes(const StationCore &core, const HouseStore *store)
{
    if (core.portTaken())
        return QObject::tr("Sin MQTT: otro programa (¿otra estación?) tiene el puerto TCP %1 y "
                           "esta estación no habla por la casa en el broker. Cierre la otra "
                           "estación y arranque esta de nuevo, o, si es de otra casa, dele otro "
                           "puerto (--port) y otro tema ([mqtt] topic)")
            .arg(core.port());
    if (store && store->heldByAnotherStation())
        return QObject::tr("Sin MQTT: otra estación graba en el almacén de la casa %1 y esta no "
                           "habla por la casa en el broker. Cierre la otra estación y arranque "
                           "esta de nuevo, o, si es de otra casa, dele otro almacén (--store) y "
                           "otro tema ([mqtt] topic)")
            .arg(store->path());
    return {};
}

} // namespace

StationParts openWaysIn(StationCore &core, const StationSettings &settings, HouseStore *store)
{
    StationParts parts;
    core.useStore(store, settings.house);
    // The schedule goes through the core as every way in; its entries live
    // in the store, so one that cannot be written (another station records
    // there) runs none.
    if (store && store->isRecording()) {
        parts.schedule = new ScheduleRunner(nullptr, QTimeZone::systemTimeZone(), &core);
        parts.schedule->setPlace(settings.house.place);
        runSchedules(core, *parts.schedule);
        parts.scheduleBook = new ScheduleBookFollower(core, *parts.schedule, store->path());
        parts.away = StationAway::open(core, *store); // replays the week before from the store
    }
    // A station that another one keeps from its port or its store does not
    // speak for the house on the broker: it would push the other off (the
    // same client id) and leave the house offline when it ends.
    // None while [mqtt] host is empty.
    const QString anotherServes = anotherStationServes(core, store);
    if (anotherServes.isEmpty())
        parts.mqtt = MqttBridge::open(core, settings.mqtt, parts.away);
    parts.status = new StationStatus(core, parts.mqtt);
    parts.localCommands = new LocalCommandServer(core, *parts.status, parts.away);
    if (settings.web.enabled())
        parts.web
            = new WebRemote(core, settings.web, *parts.status, parts.scheduleBook, parts.away);
    // The bridge connects once the other ways in are open: what it says at
    // once comes after them in the log.
    if (settings.mqtt.enabled() && !anotherServes.isEmpty())
        core.reportProblem(anotherServes);
    else if (parts.mqtt)
        parts.mqtt->start();
    return parts;
}
