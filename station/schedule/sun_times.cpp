#include "station/schedule/sun_times.h"

#include <QCoreApplication>

#include <libnova/solar.h>

#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SunTimes", text);
}

constexpr double UnixEpochJulianDay = 2440587.5;
constexpr double MsPerDay = 86400000.0;

QDateTime fromJulianDay(double jd)
{
    return QDateTime::fromMSecsSinceEpoch(std::llround((jd - UnixEpochJulianDay) * MsPerDay),
                                          Qt::UTC);
}

} // namespace

SunDay sunDay(const SunPlace &place, QDate localDate, const QTimeZone &zone)
{
    SunDay day;
    ln_lnlat_posn observer{place.longitude, place.latitude};
    int polar = 0;
    // libnova answers for a day of Universal Time; the house's day may
    // straddle two of them, so the events are looked for on the UT days
    // around it and kept when they fall on the house's date.
    for (qint64 offset = -1; offset <= 1; ++offset) {
        const QDate utcDate = localDate.addDays(offset);
        // QDate's Julian day number is that day's noon; libnova wants 0h UT.
        const double midnight = double(utcDate.toJulianDay()) - 0.5;
        ln_rst_time rst{};
        const int result = ln_get_solar_rst(midnight, &observer, &rst);
        if (result != 0) {
            if (offset == 0)
                polar = result;
            continue;
        }
        const QDateTime rise = fromJulianDay(rst.rise);
        const QDateTime set = fromJulianDay(rst.set);
        if (!day.sunrise.isValid() && rise.toTimeZone(zone).date() == localDate)
            day.sunrise = rise;
        if (!day.sunset.isValid() && set.toTimeZone(zone).date() == localDate)
            day.sunset = set;
    }
    const QString date = localDate.toString(u"dd/MM/yyyy");
    if (polar > 0)
        day.reason = tr("el %1 el sol no se pone (sol de medianoche): no hay amanecer ni "
                        "anochecer ese día")
                         .arg(date);
    else if (polar < 0)
        day.reason = tr("el %1 el sol no sale (noche polar): no hay amanecer ni anochecer ese día")
                         .arg(date);
    else if (!day.sunrise.isValid() || !day.sunset.isValid())
        day.reason = tr("el %1 el sol no %2 en la casa")
                         .arg(date, day.sunrise.isValid() ? tr("se pone") : tr("sale"));
    if (polar != 0) {
        day.sunrise = QDateTime();
        day.sunset = QDateTime();
    }
    return day;
}
