#include "station/schedule/sun_times.h"

#include <QCoreApplication>

#include <libnova/transform.h>

#include <cmath>
#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SunTimes", text);
}

constexpr double UnixEpochJulianDay = 2440587.5;
constexpr double MsPerDay = 86400000.0;
// Sunrise and sunset are the moments the Sun's upper limb touches a flat
// horizon, seen through the standard refraction: its centre 0°50′ below.
constexpr double HorizonDegrees = -50.0 / 60.0;
// The Sun's height is looked at every few minutes of the day, and each
// crossing of the horizon found between two looks to a tenth of a second.
constexpr int StepMinutes = 10;
constexpr double Precision = 0.1 / 86400.0; // in days

double radians(double degrees)
{
    return degrees * M_PI / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / M_PI;
}

double julianDay(const QDateTime &moment)
{
    return UnixEpochJulianDay + double(moment.toMSecsSinceEpoch()) / MsPerDay;
}

QDateTime fromJulianDay(double jd)
{
    return QDateTime::fromMSecsSinceEpoch(std::llround((jd - UnixEpochJulianDay) * MsPerDay),
                                          Qt::UTC);
}

// The Sun's apparent place by Meeus' low-accuracy formulas (Astronomical
// Algorithms, chapter 25; those of NOAA's solar calculator), good to 0.01°
// now. libnova 0.16's own (ln_get_solar_equ_coords) lags 0.38° behind in
// 2026, which put every rise and set 1.5 minutes early; libnova still turns
// the place into a height above the horizon, with its sidereal time. The
// Julian day is Universal Time: the 70 s to Terrestrial Time move the Sun
// by 3″, a fifth of a second of its rise.
ln_equ_posn sunPlace(double jd)
{
    const double t = (jd - 2451545.0) / 36525.0;
    const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double meanAnomaly = radians(357.52911 + t * (35999.05029 - 0.0001537 * t));
    const double centre = std::sin(meanAnomaly) * (1.914602 - t * (0.004817 + 0.000014 * t))
        + std::sin(2 * meanAnomaly) * (0.019993 - 0.000101 * t)
        + std::sin(3 * meanAnomaly) * 0.000289;
    const double node = radians(125.04 - 1934.136 * t);
    const double longitude = radians(meanLongitude + centre - 0.00569 - 0.00478 * std::sin(node));
    const double obliquity = radians(
        23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0
        + 0.00256 * std::cos(node));
    ln_equ_posn place{};
    place.ra = degrees(std::atan2(std::cos(obliquity) * std::sin(longitude), std::cos(longitude)));
    if (place.ra < 0)
        place.ra += 360.0;
    place.dec = degrees(std::asin(std::sin(obliquity) * std::sin(longitude)));
    return place;
}

// How far the Sun's centre is above the horizon of sunrise and sunset.
double aboveHorizon(double jd, const SunPlace &house)
{
    ln_equ_posn sun = sunPlace(jd);
    ln_lnlat_posn observer{house.longitude, house.latitude};
    ln_hrz_posn seen{};
    ln_get_hrz_from_equ(&sun, &observer, jd, &seen);
    return seen.alt - HorizonDegrees;
}

// The moment between a and b where the height changes sign.
double crossing(double a, double b, const SunPlace &house)
{
    const bool upAtA = aboveHorizon(a, house) >= 0;
    while (b - a > Precision) {
        const double middle = (a + b) / 2;
        if ((aboveHorizon(middle, house) >= 0) == upAtA)
            a = middle;
        else
            b = middle;
    }
    return (a + b) / 2;
}

// The lowest (or highest) point between a and c around b, where the looks
// every few minutes may have stepped over a short dip below the horizon
// (or peek above it), as on the first nights after the midnight sun.
double extreme(double a, double c, const SunPlace &house, bool lowest)
{
    const double sign = lowest ? 1.0 : -1.0;
    while (c - a > Precision) {
        const double left = a + (c - a) / 3, right = c - (c - a) / 3;
        if (sign * aboveHorizon(left, house) < sign * aboveHorizon(right, house))
            c = right;
        else
            a = left;
    }
    return (a + c) / 2;
}

} // namespace

SunDay sunDay(const SunPlace &place, QDate localDate, const QTimeZone &zone)
{
    SunDay day;
    // The house's day, whatever its length (23 or 25 hours on the days the
    // clocks change).
    const double start = julianDay(QDateTime(localDate, QTime(0, 0), zone));
    const double end = julianDay(QDateTime(localDate.addDays(1), QTime(0, 0), zone));
    const int steps = int(std::ceil((end - start) * 24 * 60 / StepMinutes));
    const double step = (end - start) / steps;
    std::optional<double> rise, set;
    bool everUp = false, everDown = false;
    const auto note = [&](double from, double to, bool upAtFrom) {
        const double moment = crossing(from, to, place);
        if (upAtFrom && !set)
            set = moment;
        else if (!upAtFrom && !rise)
            rise = moment;
    };
    double previous = aboveHorizon(start, place), beforePrevious = previous;
    for (int i = 1; i <= steps; ++i) {
        const double at = start + i * step, from = at - step;
        const double height = aboveHorizon(at, place);
        everUp |= previous >= 0;
        everDown |= previous < 0;
        if ((previous >= 0) != (height >= 0)) {
            note(from, at, previous >= 0);
        } else if (i >= 2 && std::abs(previous) < 1.0
                   && (previous < beforePrevious) == (previous < height)) {
            // A turn near the horizon: the dip or peek may hide two crossings.
            const bool lowest = previous < height;
            const double turn = extreme(from - step, at, place, lowest);
            if ((aboveHorizon(turn, place) >= 0) != (previous >= 0)) {
                everUp = everDown = true;
                note(from - step, turn, previous >= 0);
                note(turn, at, previous < 0);
            }
        }
        beforePrevious = previous;
        previous = height;
    }
    everUp |= previous >= 0;
    everDown |= previous < 0;
    if (rise)
        day.sunrise = fromJulianDay(*rise);
    if (set)
        day.sunset = fromJulianDay(*set);

    const QString date = localDate.toString(u"dd/MM/yyyy");
    if (!everDown)
        day.reason = tr("el %1 el sol no se pone (sol de medianoche): no hay amanecer ni "
                        "anochecer ese día")
                         .arg(date);
    else if (!everUp)
        day.reason = tr("el %1 el sol no sale (noche polar): no hay amanecer ni anochecer ese día")
                         .arg(date);
    else if (!rise || !set)
        day.reason
            = tr("el %1 el sol no %2 en la casa").arg(date, rise ? tr("se pone") : tr("sale"));
    return day;
}
