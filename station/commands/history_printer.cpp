#include "station/commands/history_printer.h"

#include "shared/core/problem_report.h"
#include "station/core/station_options.h"
#include "station/store/house_history.h"
#include "station/store/house_settings.h"
#include "station/store/house_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <cstdio>

int printHistory(const StationOptions &options, const HouseSettings &house)
{
    QString error;
    const std::optional<HistoryFilter> filter = readHistoryFilter(
        options.historySince, options.historyUntil, options.historyRoom, options.historyFormat,
        false, u"--", QDateTime::currentMSecsSinceEpoch(), error);
    if (!filter) {
        reportOnStderr(error);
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
    // Page by page: a year of a busy house is never held whole.
    HouseChangesCursor cursor = filter->cursor();
    HistoryText text = filter->textOf(store.litBefore(filter->sinceUtcMs));
    const auto print = [](const QByteArray &bytes) {
        return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout)
            == size_t(bytes.size());
    };
    bool printed = print(text.head());
    QVector<HouseChange> page;
    while (printed && !cursor.done) {
        if (!store.nextChanges(cursor, HistoryPageRows, page)) {
            std::fflush(stdout);
            reportOnStderr(
                QObject::tr("No se puede leer el historial de %1: %2; lo escrito "
                            "hasta aquí está incompleto")
                    .arg(QDir::toNativeSeparators(house.storePath), store.errorString()));
            return 1;
        }
        printed = print(text.rows(page));
    }
    printed = printed && print(text.tail()) && std::fflush(stdout) == 0;
    if (!printed) {
        reportOnStderr(QObject::tr("No se puede escribir el historial en la salida estándar: "
                                   "lo escrito está incompleto"));
        return 1;
    }
    return 0;
}
