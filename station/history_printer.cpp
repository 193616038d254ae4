#include "station/history_printer.h"

#include "shared/core/problem_report.h"
#include "shared/core/program_options.h"
#include "station/store/house_history.h"
#include "station/store/house_settings.h"
#include "station/store/house_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <cstdio>

namespace {

constexpr qint64 DefaultSpanMs = 7LL * 24 * 60 * 60 * 1000;

std::optional<qint64> timeOption(const QString &value, const QString &name, qint64 fallback)
{
    if (value.isEmpty())
        return fallback;
    const std::optional<qint64> time = readHistoryTime(value);
    if (!time)
        reportOnStderr(QObject::tr("--%1 %2 no es una fecha: escriba AAAA-MM-DD (la medianoche "
                                   "local de ese día) u hora ISO 8601, como 2026-03-29T08:00:00")
                           .arg(name, value));
    return time;
}

} // namespace

int printHistory(const ProgramOptions &options, const HouseSettings &house)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::optional<qint64> since
        = timeOption(options.historySince, QStringLiteral("since"), now - DefaultSpanMs);
    const std::optional<qint64> until
        = timeOption(options.historyUntil, QStringLiteral("until"), now);
    if (!since || !until)
        return 2;
    if (*since >= *until) {
        reportOnStderr(QObject::tr("--since debe ser anterior a --until: %1 no es anterior a %2")
                           .arg(historyTimeText(*since), historyTimeText(*until)));
        return 2;
    }
    std::optional<RoomId> room;
    if (!options.historyRoom.isEmpty()) {
        const LightCommand command = ParseLightCommand(QStringView(options.historyRoom));
        if (command.kind != CommandKind::RoomOn) {
            QStringList codes;
            for (const RoomEntry &entry : RoomTable)
                codes << entry.roomCode.toString();
            reportOnStderr(
                QObject::tr("--room %1 no es una habitación: use uno de estos códigos: %2")
                    .arg(options.historyRoom, codes.join(QStringLiteral(", "))));
            return 2;
        }
        room = command.room;
    }
    const QString format
        = options.historyFormat.isEmpty() ? QStringLiteral("csv") : options.historyFormat;
    if (format != QLatin1String("csv") && format != QLatin1String("json")) {
        reportOnStderr(
            QObject::tr("--format %1 no se conoce: use csv o json").arg(options.historyFormat));
        return 2;
    }
    if (!house.hasStore()) {
        reportOnStderr(QObject::tr("La estación no guarda historial: [house] store está vacío; "
                                   "dé el almacén con --store RUTA"));
        return 2;
    }
    if (!QFileInfo(house.storePath).isFile()) {
        reportOnStderr(QObject::tr("No hay historial todavía: el almacén %1 no existe (lo crea la "
                                   "estación al arrancar; otro, con --store RUTA)")
                           .arg(QDir::toNativeSeparators(house.storePath)));
        return 1;
    }
    HouseStore store(house.storePath);
    switch (store.open(HouseStore::Access::ReadOnly)) {
    case HouseStore::Opened::Refused:
        reportOnStderr(store.message());
        return 2;
    case HouseStore::Opened::Failed:
        reportOnStderr(store.message());
        return 1;
    case HouseStore::Opened::Recording:
    case HouseStore::Opened::ReadOnly:
        break;
    }
    const HouseHistory history = store.changes(*since, *until, room);
    const QByteArray text = format == QLatin1String("json") ? historyJson(history, *since, *until)
                                                            : historyCsv(history);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}
