#include "station/commands/schedule_command.h"

#include "shared/core/problem_report.h"
#include "station/core/station_options.h"
#include "station/schedule/next_run.h"
#include "station/schedule/schedule_book.h"
#include "station/store/house_store.h"

#include <QTextStream>

#include <cstdio>

namespace {

// One line an entry: its fields, then its next run in local time, with
// the day's draw of its spread kept in the store as the station keeps it.
void printEntries(const QVector<ScheduleEntry> &entries, const std::optional<SunPlace> &place,
                  ScheduleDays &days)
{
    QTextStream out(stdout);
    out << QObject::tr("nombre\tcuándo\tdías\tazar\torden\tactivo\tpróxima vez") << '\n';
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const ScheduleEntry &entry : entries) {
        const ScheduleFields fields = ScheduleFields::of(entry);
        const QString next = entry.enabled
            ? nextRunText(nextRun(entry, place, zone, now, days), zone)
            : QObject::tr("—");
        out << QStringList{fields.name,    fields.when,    fields.days, fields.spread,
                           fields.command, fields.enabled, next}
                   .join(u'\t')
            << '\n';
    }
}

} // namespace

int runScheduleCommand(const StationOptions &options, const HouseSettings &house)
{
    const QString &action = options.scheduleAction;
    if (action != QLatin1String("list") && options.scheduleName.isEmpty()) {
        reportOnStderr(
            QObject::tr("--schedule %1 necesita el nombre del horario: --name NOMBRE").arg(action));
        return 2;
    }
    if (action == QLatin1String("add")) {
        // Named here as missing, rather than refused as an empty value.
        QStringList missing;
        if (options.scheduleWhen.isEmpty())
            missing << QObject::tr("cuándo: --when HH:MM, amanecer o anochecer (anochecer+30, …)");
        if (options.scheduleCommand.isEmpty())
            missing << QObject::tr("la orden: --command ORDEN (c1, ac1, …, apagar)");
        if (!missing.isEmpty()) {
            reportOnStderr(QObject::tr("--schedule add necesita %1").arg(missing.join(u"; y ")));
            return 2;
        }
    }
    if (!house.hasStore()) {
        reportOnStderr(QObject::tr("Los horarios se guardan en el almacén de la casa, y no hay "
                                   "ninguno: indíquelo con --store o [house] store."));
        return 1;
    }
    // Made ready as the station makes it; when a station records there, it
    // already is, and this one only reads through HouseStore.
    HouseStore store(house.storePath);
    const HouseStore::Opened opened = store.open();
    if (opened == HouseStore::Opened::Refused || opened == HouseStore::Opened::Failed) {
        reportOnStderr(store.message());
        return 1;
    }
    if (opened == HouseStore::Opened::Recording && !store.message().isEmpty())
        reportOnStderr(store.message()); // a damaged file set aside

    ScheduleBook book(house.storePath);
    if (!book.open()) {
        reportOnStderr(book.errorString());
        return 1;
    }
    if (action == QLatin1String("list")) {
        const std::optional<QVector<ScheduleEntry>> entries = book.entries();
        if (!book.errorString().isEmpty())
            reportOnStderr(book.errorString());
        if (!entries)
            return 1;
        ScheduleDays days(house.storePath);
        printEntries(*entries, house.place, days);
        if (const QString problem = days.takeProblem(); !problem.isEmpty())
            reportOnStderr(problem);
        return 0;
    }
    bool done = false;
    QString said;
    if (action == QLatin1String("add")) {
        QString error;
        const std::optional<ScheduleEntry> entry
            = parseScheduleEntry({options.scheduleName, options.scheduleWhen, options.scheduleDays,
                                  options.scheduleSpread, options.scheduleCommand, QString()},
                                 house.place.has_value(), error);
        if (!entry) {
            reportOnStderr(error);
            return 2;
        }
        done = book.add(*entry);
        said = QObject::tr("Horario «%1» añadido.");
    } else if (action == QLatin1String("remove")) {
        done = book.remove(options.scheduleName);
        said = QObject::tr("Horario «%1» borrado.");
    } else {
        const bool enable = action == QLatin1String("enable");
        done = book.setEnabled(options.scheduleName, enable);
        said = enable ? QObject::tr("Horario «%1» activado.")
                      : QObject::tr("Horario «%1» desactivado.");
    }
    if (!done) {
        reportOnStderr(book.errorString());
        return 1;
    }
    QTextStream(stdout) << said.arg(options.scheduleName) << '\n';
    return 0;
}
