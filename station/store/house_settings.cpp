#include "station/store/house_settings.h"

#include "station/core/station_options.h"
#include "station/store/house_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("HouseSettings", text);
}

const QString StoreKey = QStringLiteral("house/store");
const QString ResendKey = QStringLiteral("house/resend_on_start");
const QString HistoryDaysKey = QStringLiteral("house/history_days");
const QString WattsKey = QStringLiteral("house/watts");
const QString LatitudeKey = QStringLiteral("house/latitude");
const QString LongitudeKey = QStringLiteral("house/longitude");

} // namespace

bool HouseSettings::hasWatts() const
{
    return std::any_of(watts.begin(), watts.end(), [](int w) { return w > 0; });
}

HouseSettings HouseSettings::read(const StationOptions &options, QString &error)
{
    error.clear();
    HouseSettings house;
    const QSettings settings(options.settingsFile, QSettings::IniFormat);
    const QString inFile = tr("%1, clave %2").arg(options.settingsFile);
    const auto wrong = [&](const QString &key, const QString &value, const QString &why) {
        error = tr("valor no válido en %1: «%2» (%3)")
                    .arg(inFile.arg(QStringLiteral("[house] ") + key.section(u'/', 1)), value, why);
        return HouseSettings{};
    };

    if (options.storePath) {
        house.storePath = options.storePath->isEmpty()
            ? QString()
            : QFileInfo(*options.storePath).absoluteFilePath();
    } else if (settings.contains(StoreKey)) {
        const QString value = settings.value(StoreKey).toString();
        house.storePath = value.isEmpty()
            ? QString()
            : QDir::cleanPath(
                QFileInfo(options.settingsFile).absoluteDir().absoluteFilePath(value));
    } else {
        house.storePath = HouseStore::defaultPath();
    }

    const QString resend = settings.value(ResendKey, QStringLiteral("false")).toString().trimmed();
    if (resend == u"true")
        house.resendOnStart = true;
    else if (resend != u"false")
        return wrong(ResendKey, resend, tr("true o false"));

    const QString days
        = settings.value(HistoryDaysKey, QString::number(DefaultHistoryDays)).toString().trimmed();
    bool isNumber = false;
    house.historyDays = days.toInt(&isNumber);
    if (!isNumber || house.historyDays < 1 || house.historyDays > MaxHistoryDays)
        return wrong(HistoryDaysKey, days, tr("días, de 1 a %1").arg(MaxHistoryDays));

    for (const QString &entry : settings.value(WattsKey).toStringList()) {
        if (entry.trimmed().isEmpty())
            continue;
        const QString code = entry.section(u':', 0, 0).trimmed();
        const QString number = entry.section(u':', 1).trimmed();
        const std::optional<RoomId> room = roomOfCode(code);
        const int value = number.toInt(&isNumber);
        if (!room || !isNumber || value < 1 || value > MaxWatts)
            return wrong(WattsKey, entry.trimmed(),
                         tr("código de habitación y vatios, de 1 a %1, como ba:60").arg(MaxWatts));
        house.watts[static_cast<int>(*room)] = value;
    }

    const bool hasLatitude = settings.contains(LatitudeKey);
    const bool hasLongitude = settings.contains(LongitudeKey);
    if (hasLatitude != hasLongitude) {
        const QString missing = hasLatitude ? LongitudeKey : LatitudeKey;
        error = tr("falta %1 en el grupo [house] de %2: escriba latitude= y longitude= juntas, o "
                   "ninguna")
                    .arg(missing.section(u'/', 1), options.settingsFile);
        return {};
    }
    if (hasLatitude) {
        HousePlace place;
        const QString latitude = settings.value(LatitudeKey).toString().trimmed();
        const QString longitude = settings.value(LongitudeKey).toString().trimmed();
        place.latitude = latitude.toDouble(&isNumber);
        if (!isNumber || !(place.latitude >= -90 && place.latitude <= 90))
            return wrong(LatitudeKey, latitude,
                         tr("grados, de -90 a 90, norte positivo, como 40.42"));
        place.longitude = longitude.toDouble(&isNumber);
        if (!isNumber || !(place.longitude >= -180 && place.longitude <= 180))
            return wrong(LongitudeKey, longitude,
                         tr("grados, de -180 a 180, este positivo, como -3.70"));
        house.place = place;
    }
    return house;
}

QStringList HouseSettings::keys()
{
    return {StoreKey, ResendKey, HistoryDaysKey, WattsKey, LatitudeKey, LongitudeKey};
}
