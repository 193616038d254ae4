#include "station/schedule/schedule_days.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString dayText(QDate day)
{
    return day.toString(Qt::ISODate);
}

// Prepared, bound and run; false, the reason in the query's lastError(),
// when any step fails (a table missing shows at the prepare).
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

ScheduleDays::ScheduleDays() = default;

ScheduleDays::ScheduleDays(const QString &storePath)
    : m_path(storePath)
{ }

ScheduleDays::~ScheduleDays() = default;

bool ScheduleDays::ready()
{
    if (!stored())
        return false;
    if (!m_connection.isAdded() && !m_connection.open(m_path)) {
        fail(QObject::tr("no se puede abrir"), m_connection.errorString());
        return false;
    }
    if (m_failing && m_sinceFailure.isValid() && m_sinceFailure.elapsed() < RetryMs)
        return false;
    return m_connection.isOpen();
}

void ScheduleDays::fail(const QString &what, const QString &why)
{
    m_sinceFailure.start();
    // Said once until the store answers again.
    if (m_failing)
        return;
    m_failing = true;
    m_problem = QObject::tr("el almacén de la casa %1 %2 el azar y las ejecuciones de cada día "
                            "de los horarios (%3): se llevan en memoria, y al arrancar de nuevo "
                            "la estación podrían cambiar; compruebe los permisos del almacén y "
                            "que quede espacio en el disco")
                    .arg(QDir::toNativeSeparators(m_path), what, why);
}

QString ScheduleDays::takeProblem()
{
    QString problem;
    problem.swap(m_problem);
    return problem;
}

void ScheduleDays::forget()
{
    // In memory there is nothing else to read from.
    if (!stored())
        return;
    m_draws.clear();
    m_lastRun.clear();
}

int ScheduleDays::spread(const ScheduleEntry &entry, QDate day)
{
    if (entry.spreadMinutes <= 0)
        return 0;
    const auto within = [&entry](int minutes) {
        return qBound(-entry.spreadMinutes, minutes, entry.spreadMinutes);
    };
    QHash<qint64, int> &draws = m_draws[entry.name];
    if (const auto kept = draws.constFind(day.toJulianDay()); kept != draws.cend())
        return within(*kept);
    int minutes
        = QRandomGenerator::global()->bounded(-entry.spreadMinutes, entry.spreadMinutes + 1);
    if (ready()) {
        // The first draw stored is the day's: another process may have
        // made it already, and then this one is dropped.
        QSqlQuery query(m_connection.database());
        bool done = run(query,
                        QStringLiteral("INSERT OR IGNORE INTO schedule_days (entry, day, spread) "
                                       "SELECT id, ?, ? FROM schedules WHERE name = ?"),
                        {dayText(day), minutes, entry.name});
        done = done
            && run(query,
                   QStringLiteral("SELECT d.spread FROM schedule_days d JOIN schedules s ON "
                                  "s.id = d.entry WHERE s.name = ? AND d.day = ?"),
                   {entry.name, dayText(day)});
        if (done && query.next())
            minutes = query.value(0).toInt();
        if (done)
            m_failing = false;
        else
            fail(QObject::tr("no guarda"), SqliteConnection::errorText(query.lastError()));
    }
    draws.insert(day.toJulianDay(), minutes);
    return within(minutes);
}

QDate ScheduleDays::lastRunDay(const ScheduleEntry &entry)
{
    if (const auto kept = m_lastRun.constFind(entry.name); kept != m_lastRun.cend())
        return *kept;
    QDate last;
    if (ready()) {
        QSqlQuery query(m_connection.database());
        if (!run(query,
                 QStringLiteral("SELECT MAX(d.day) FROM schedule_days d JOIN schedules s ON "
                                "s.id = d.entry WHERE s.name = ? AND d.ran_utc_ms IS NOT NULL"),
                 {entry.name})) {
            fail(QObject::tr("no deja leer"), SqliteConnection::errorText(query.lastError()));
            return last; // read again next time
        }
        m_failing = false;
        if (query.next() && !query.isNull(0))
            last = QDate::fromString(query.value(0).toString(), Qt::ISODate);
    }
    m_lastRun.insert(entry.name, last);
    return last;
}

void ScheduleDays::setRan(const ScheduleEntry &entry, QDate day, const QDateTime &at)
{
    QDate &last = m_lastRun[entry.name];
    if (!last.isValid() || day > last)
        last = day;
    if (!ready())
        return;
    QSqlQuery query(m_connection.database());
    bool done = run(query,
                    QStringLiteral("INSERT INTO schedule_days (entry, day, spread, ran_utc_ms) "
                                   "SELECT id, ?, ?, ? FROM schedules WHERE name = ? "
                                   "ON CONFLICT (entry, day) DO UPDATE SET ran_utc_ms = "
                                   "excluded.ran_utc_ms"),
                    {dayText(day), m_draws.value(entry.name).value(day.toJulianDay(), 0),
                     at.toMSecsSinceEpoch(), entry.name});
    done = done
        && run(query, QStringLiteral("DELETE FROM schedule_days WHERE day < ?"),
               {dayText(day.addDays(-KeptDays))});
    if (done)
        m_failing = false;
    else
        fail(QObject::tr("no guarda"), SqliteConnection::errorText(query.lastError()));
}
