#include "station/schedule/schedule_settings.h"

#include "shared/core/program_options.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ScheduleSettings", text);
}

const QString LatitudeKey = QStringLiteral("house/latitude");
const QString LongitudeKey = QStringLiteral("house/longitude");

} // namespace

ScheduleSettings ScheduleSettings::read(const ProgramOptions &options, QString &error)
{
    error.clear();
    const QSettings settings(options.settingsFile, QSettings::IniFormat);
    const auto wrong = [&](const QString &key, const QString &value, const QString &why) {
        error = tr("valor no válido en %1, clave [house] %2: «%3» (%4)")
                    .arg(options.settingsFile, key.section(u'/', 1), value, why);
        return ScheduleSettings{};
    };
    const bool hasLatitude = settings.contains(LatitudeKey);
    const bool hasLongitude = settings.contains(LongitudeKey);
    if (!hasLatitude && !hasLongitude)
        return {};
    if (hasLatitude != hasLongitude) {
        const QString missing = hasLatitude ? LongitudeKey : LatitudeKey;
        error = tr("falta %1 en el grupo [house] de %2: escriba latitude= y longitude= juntas, o "
                   "ninguna")
                    .arg(missing.section(u'/', 1), options.settingsFile);
        return {};
    }
    SunPlace place;
    const QString latitude = settings.value(LatitudeKey).toString().trimmed();
    const QString longitude = settings.value(LongitudeKey).toString().trimmed();
    bool isNumber = false;
    place.latitude = latitude.toDouble(&isNumber);
    if (!isNumber || !(place.latitude >= -90 && place.latitude <= 90))
        return wrong(LatitudeKey, latitude, tr("grados, de -90 a 90, norte positivo, como 40.42"));
    place.longitude = longitude.toDouble(&isNumber);
    if (!isNumber || !(place.longitude >= -180 && place.longitude <= 180))
        return wrong(LongitudeKey, longitude,
                     tr("grados, de -180 a 180, este positivo, como -3.70"));
    return ScheduleSettings{place};
}

QStringList ScheduleSettings::keys()
{
    return {LatitudeKey, LongitudeKey};
}
