// The schedule's rules with no timer running: entries read from text and
// refused with the field and the reason, the house's position in the
// settings, sunrise and sunset against published tables, each entry's next
// run across the days the clocks change, the daily spread, and the away
// mode's plan.
#include "station/core/station_options.h"
#include "station/schedule/away_planner.h"
#include "station/schedule/next_run.h"
#include "station/schedule/schedule_entry.h"
#include "station/schedule/sun_times.h"
#include "station/store/house_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(ScheduleFields)
Q_DECLARE_METATYPE(ScheduleEntry)
Q_DECLARE_METATYPE(SunPlace)

namespace {

const SunPlace Madrid{40.4168, -3.7038};
const SunPlace Tromso{69.6492, 18.9553};

QTimeZone madridZone()
{
    return QTimeZone("Europe/Madrid");
}

// A moment written as the house's clock shows it, with its offset.
QDateTime at(const QString &isoWithOffset)
{
    return QDateTime::fromString(isoWithOffset, Qt::ISODate).toUTC();
}

ScheduleEntry entryOf(const QString &when, const QString &days = QString(),
                      const QString &spread = QString(), const QString &command = "c1")
{
    QString error;
    const std::optional<ScheduleEntry> entry
        = parseScheduleEntry({"prueba", when, days, spread, command, QString()}, true, error);
    if (!entry)
        qFatal("%s", qPrintable(error));
    return *entry;
}

} // namespace

class ScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    void readsFields_data();
    void readsFields();
    void refusesFields_data();
    void refusesFields();
    void boundsTheSet();
    void readsThePlace_data();
    void readsThePlace();
    void sunAgainstPublishedTables_data();
    void sunAgainstPublishedTables();
    void polarDayAndNight_data();
    void polarDayAndNight();
    void nextRun_data();
    void nextRun();
    void runsOnceOnTheDaysClocksChange_data();
    void runsOnceOnTheDaysClocksChange();
    void sunEntryPassesOverPolarDays();
    void spreadStaysWithinAndChangesByDay();
    void awayPlanReplaysTheChosenRooms_data();
    void awayPlanReplaysTheChosenRooms();
    void awayPlanSaysWhyItIsEmpty();
};

void ScheduleTest::readsFields_data()
{
    QTest::addColumn<ScheduleFields>("fields");
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("days");
    QTest::addColumn<int>("spread");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("clock, every day")
        << ScheduleFields{"pasillo", "7:00", "", "", "pa", ""} << "07:00"
        << "todos" << 0 << "pa" << true;
    QTest::newRow("sunset and an offset")
        << ScheduleFields{"jardín al anochecer", "Anochecer + 30", "todos", "10", "j", "sí"}
        << "anochecer+30"
        << "todos" << 10 << "j" << true;
    QTest::newRow("sunrise before")
        << ScheduleFields{"  patio  ", "amanecer-15", "laborables", "0", "ap", "no"}
        << "amanecer-15"
        << "laborables" << 0 << "ap" << false;
    QTest::newRow("weekend, apagar")
        << ScheduleFields{"todo", "23:30", "sa,do", "", "apagar", "true"} << "23:30"
        << "fin de semana" << 0 << "apagar" << true;
    QTest::newRow("a list and a range")
        << ScheduleFields{"sala", "00:05", "lu, mi-jueves, sabado", "120", "as", "false"} << "00:05"
        << "lu,mi,ju,sa" << 120 << "as" << false;
    QTest::newRow("a range round the week's end")
        << ScheduleFields{"cocina", "23:59", "vi-lu", "", "co", ""} << "23:59"
        << "lu,vi,sa,do" << 0 << "co" << true;
}

void ScheduleTest::readsFields()
{
    QFETCH(ScheduleFields, fields);
    QString error;
    const std::optional<ScheduleEntry> entry = parseScheduleEntry(fields, true, error);
    QVERIFY2(entry, qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(entry->name, fields.name.trimmed());
    QTEST(entry->whenText(), "when");
    QTEST(entry->daysText(), "days");
    QTEST(entry->spreadMinutes, "spread");
    QTEST(entry->commandText(), "command");
    QTEST(entry->enabled, "enabled");
    // What the fields read back is read as the same entry.
    const std::optional<ScheduleEntry> again
        = parseScheduleEntry(ScheduleFields::of(*entry), true, error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(*again, *entry);
}

void ScheduleTest::refusesFields_data()
{
    QTest::addColumn<ScheduleFields>("fields");
    QTest::addColumn<bool>("hasPlace");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("why");

    const ScheduleFields good{"jardín", "21:00", "todos", "0", "j", "sí"};
    const auto with = [&good](auto member, const QString &value) {
        ScheduleFields fields = good;
        fields.*member = value;
        return fields;
    };
    QTest::newRow("no name") << with(&ScheduleFields::name, "  ") << true << "«nombre»"
                             << "vacío";
    QTest::newRow("long name") << with(&ScheduleFields::name, QString(41, u'x')) << true
                               << "«nombre»"
                               << "como mucho 40";
    QTest::newRow("control in name") << with(&ScheduleFields::name, "a\nb") << true << "«nombre»"
                                     << "control";
    QTest::newRow("hour 25") << with(&ScheduleFields::when, "25:00") << true << "«cuándo»"
                             << "HH:MM";
    QTest::newRow("minute 60") << with(&ScheduleFields::when, "07:60") << true << "«cuándo»"
                               << "HH:MM";
    QTest::newRow("no minutes") << with(&ScheduleFields::when, "7") << true << "«cuándo»"
                                << "HH:MM";
    QTest::newRow("a word") << with(&ScheduleFields::when, "mediodía") << true << "«cuándo»"
                            << "amanecer o anochecer";
    QTest::newRow("offset too far")
        << with(&ScheduleFields::when, "anochecer+241") << true << "«cuándo»"
        << "240 minutos";
    QTest::newRow("sun with no place")
        << with(&ScheduleFields::when, "amanecer") << false << "«cuándo»"
        << "latitude= y longitude=";
    QTest::newRow("a day unknown") << with(&ScheduleFields::days, "lu,xx") << true << "«días»"
                                   << "lu ma mi ju vi sa do";
    QTest::newRow("a range of three") << with(&ScheduleFields::days, "lu-mi-vi") << true << "«días»"
                                      << "lu-vi";
    QTest::newRow("negative spread") << with(&ScheduleFields::spread, "-1") << true << "«azar»"
                                     << "de 0 a 120";
    QTest::newRow("spread too wide") << with(&ScheduleFields::spread, "121") << true << "«azar»"
                                     << "de 0 a 120";
    QTest::newRow("spread a word") << with(&ScheduleFields::spread, "diez") << true << "«azar»"
                                   << "minutos";
    QTest::newRow("not a command") << with(&ScheduleFields::command, "hola") << true << "«orden»"
                                   << "no es una orden de luz";
    QTest::newRow("a blank after") << with(&ScheduleFields::command, "c1 ") << true << "«orden»"
                                   << "no es una orden de luz";
    QTest::newRow("capitals") << with(&ScheduleFields::command, "C1") << true << "«orden»"
                              << "no es una orden de luz";
    QTest::newRow("no command") << with(&ScheduleFields::command, "") << true << "«orden»"
                                << "no es una orden de luz";
    QTest::newRow("enabled unclear")
        << with(&ScheduleFields::enabled, "quizá") << true << "«activo»"
        << "sí o no";
}

void ScheduleTest::refusesFields()
{
    QFETCH(ScheduleFields, fields);
    QFETCH(bool, hasPlace);
    QFETCH(QString, field);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!parseScheduleEntry(fields, hasPlace, error));
    QVERIFY2(error.startsWith(field + u':'), qPrintable(error));
    QVERIFY2(error.contains(why), qPrintable(error));
}

void ScheduleTest::boundsTheSet()
{
    QVector<ScheduleEntry> entries;
    for (int i = 0; i < ScheduleEntry::MaxEntries; ++i) {
        ScheduleEntry entry = entryOf("07:00");
        entry.name = QString("horario %1").arg(i);
        entries << entry;
    }
    QString error;
    QVERIFY2(checkScheduleSet(entries, error), qPrintable(error));

    QVector<ScheduleEntry> tooMany = entries;
    tooMany << entryOf("08:00");
    QVERIFY(!checkScheduleSet(tooMany, error));
    QVERIFY2(error.contains("como mucho 200"), qPrintable(error));

    QVector<ScheduleEntry> twice = entries.mid(0, 3);
    twice[2].name = "HORARIO 1";
    QVERIFY(!checkScheduleSet(twice, error));
    QVERIFY2(error.contains("«HORARIO 1» ya existe"), qPrintable(error));
}

void ScheduleTest::readsThePlace_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<bool>("hasPlace");
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << QByteArray("store=\n") << false << "";
    QTest::newRow("Madrid") << QByteArray("latitude=40.42\nlongitude=-3.70\n") << true << "";
    QTest::newRow("only latitude") << QByteArray("latitude=40.42\n") << false << "falta longitude";
    QTest::newRow("latitude past the pole")
        << QByteArray("latitude=91\nlongitude=0\n") << false << "[house] latitude: «91»";
    QTest::newRow("longitude a word")
        << QByteArray("latitude=40\nlongitude=oeste\n") << false << "[house] longitude: «oeste»";
}

void ScheduleTest::readsThePlace()
{
    QFETCH(QByteArray, group);
    QFETCH(bool, hasPlace);
    QFETCH(QString, error);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    StationOptions options;
    options.settingsFile = folder.filePath("lumstation.ini");
    QFile file(options.settingsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[house]\n" + group);
    file.close();

    QString message;
    const HouseSettings settings = HouseSettings::read(options, message);
    QCOMPARE(settings.place.has_value(), hasPlace);
    if (error.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
    } else {
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(message.contains(options.settingsFile), qPrintable(message));
    }
    if (hasPlace) {
        QCOMPARE(settings.place->latitude, 40.42);
        QCOMPARE(settings.place->longitude, -3.70);
    }
}

void ScheduleTest::sunAgainstPublishedTables_data()
{
    QTest::addColumn<SunPlace>("place");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QDateTime>("sunrise");
    QTest::addColumn<QDateTime>("sunset");
    QTest::addColumn<int>("roundedTo"); // seconds the table rounds to

    // The standard rise and set: the upper limb on a flat horizon with the
    // standard refraction, the centre 0°50′ below. The times are PyEphem's
    // (Debian's python3-ephem 4.1: horizon -0:34 for the refraction, the
    // limb kept, no atmosphere of its own), a computation apart from this
    // one that agrees with NOAA's within 3 s; and the US Naval
    // Observatory's "Sun and Moon Data for One Day" for Tromsø (E19.0
    // N69.5, Universal Time + 1h), to the minute.
    const SunPlace reykjavik{64.1466, -21.9426};
    const SunPlace sydney{-33.8688, 151.2093};
    const auto row = [](const char *name, SunPlace place, const char *zone, QDate date,
                        const char *rise, const char *set, int roundedTo = 0) {
        QTest::newRow(name) << place << zone << date << at(rise) << at(set) << roundedTo;
    };
    row("Madrid, March equinox", Madrid, "Europe/Madrid", {2026, 3, 20},
        "2026-03-20T07:18:25+01:00", "2026-03-20T19:26:45+01:00");
    row("Madrid, June solstice", Madrid, "Europe/Madrid", {2026, 6, 21},
        "2026-06-21T06:44:47+02:00", "2026-06-21T21:48:29+02:00");
    row("Madrid, September equinox", Madrid, "Europe/Madrid", {2026, 9, 23},
        "2026-09-23T08:03:15+02:00", "2026-09-23T20:10:27+02:00");
    row("Madrid, 14 December", Madrid, "Europe/Madrid", {2026, 12, 14}, "2026-12-14T08:29:57+01:00",
        "2026-12-14T17:48:53+01:00");
    row("Reykjavík, March equinox", reykjavik, "Atlantic/Reykjavik", {2026, 3, 20},
        "2026-03-20T07:28:37Z", "2026-03-20T19:43:25Z");
    row("Reykjavík, 20 May", reykjavik, "Atlantic/Reykjavik", {2026, 5, 20}, "2026-05-20T03:57:19Z",
        "2026-05-20T22:53:47Z");
    row("Reykjavík, September equinox", reykjavik, "Atlantic/Reykjavik", {2026, 9, 23},
        "2026-09-23T07:13:33Z", "2026-09-23T19:25:04Z");
    row("Reykjavík, December solstice", reykjavik, "Atlantic/Reykjavik", {2026, 12, 21},
        "2026-12-21T11:22:16Z", "2026-12-21T15:29:27Z");
    row("Sydney, March equinox", sydney, "Australia/Sydney", {2026, 3, 20},
        "2026-03-20T06:57:57+11:00", "2026-03-20T19:06:57+11:00");
    row("Sydney, June solstice", sydney, "Australia/Sydney", {2026, 6, 21},
        "2026-06-21T06:59:59+10:00", "2026-06-21T16:53:47+10:00");
    row("Sydney, September equinox", sydney, "Australia/Sydney", {2026, 9, 23},
        "2026-09-23T05:43:58+10:00", "2026-09-23T17:51:56+10:00");
    row("Sydney, December solstice", sydney, "Australia/Sydney", {2026, 12, 21},
        "2026-12-21T05:40:38+11:00", "2026-12-21T20:05:26+11:00");
    row("Tromsø, 1 April 2014 (USNO)", SunPlace{69.5, 19.0}, "UTC+01:00", {2014, 4, 1},
        "2014-04-01T04:50:00+01:00", "2014-04-01T18:49:00+01:00", 60);
}

void ScheduleTest::sunAgainstPublishedTables()
{
    QFETCH(SunPlace, place);
    QFETCH(QString, zone);
    QFETCH(QDate, date);
    QFETCH(QDateTime, sunrise);
    QFETCH(QDateTime, sunset);
    QFETCH(int, roundedTo);
    const SunDay day = sunDay(place, date, QTimeZone(zone.toLatin1()));
    QVERIFY2(day.reason.isEmpty(), qPrintable(day.reason));
    const QString got
        = day.sunrise.toString(Qt::ISODate) + " - " + day.sunset.toString(Qt::ISODate);
    // Within 30 s of the standard, besides the table's own rounding.
    const int tolerance = 30 + roundedTo / 2;
    QVERIFY2(std::abs(day.sunrise.secsTo(sunrise)) <= tolerance, qPrintable(got));
    QVERIFY2(std::abs(day.sunset.secsTo(sunset)) <= tolerance, qPrintable(got));
}

void ScheduleTest::polarDayAndNight_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QDateTime>("sunrise");
    QTest::addColumn<QDateTime>("sunset");

    // Tromsø's year of 2026 at the edges of the midnight sun and the polar
    // night, as PyEphem has them (see above). A day may hold a set and no
    // rise: the sun sets after midnight and rises again the next day.
    const auto row = [](const char *name, QDate date, const char *reason, const char *rise,
                        const char *set) {
        QTest::newRow(name) << date << QString::fromUtf8(reason) << (*rise ? at(rise) : QDateTime())
                            << (*set ? at(set) : QDateTime());
    };
    row("last nights before the midnight sun", {2026, 5, 18}, "", "2026-05-18T00:52:50+02:00",
        "2026-05-18T00:27:28+02:00");
    row("midnight sun begins", {2026, 5, 19}, "sol de medianoche", "", "");
    row("midnight sun", {2026, 6, 21}, "sol de medianoche", "", "");
    row("last day of the midnight sun", {2026, 7, 25}, "sol de medianoche", "", "");
    row("first sunset after it", {2026, 7, 26}, "", "2026-07-26T01:06:05+02:00",
        "2026-07-26T00:36:16+02:00");
    row("last sunrise before the polar night", {2026, 11, 27}, "", "2026-11-27T11:20:17+01:00",
        "2026-11-27T11:42:31+01:00");
    row("polar night", {2026, 12, 21}, "noche polar", "", "");
    row("last day of the polar night", {2026, 1, 14}, "noche polar", "", "");
    row("first sunrise after it", {2026, 1, 15}, "", "2026-01-15T11:29:05+01:00",
        "2026-01-15T12:18:45+01:00");
}

void ScheduleTest::polarDayAndNight()
{
    QFETCH(QDate, date);
    QFETCH(QString, reason);
    QFETCH(QDateTime, sunrise);
    QFETCH(QDateTime, sunset);
    const SunDay day = sunDay(Tromso, date, QTimeZone("Europe/Oslo"));
    const QString got
        = day.sunrise.toString(Qt::ISODate) + " - " + day.sunset.toString(Qt::ISODate);
    QCOMPARE(day.sunrise.isValid(), sunrise.isValid());
    QCOMPARE(day.sunset.isValid(), sunset.isValid());
    // The sun grazes the horizon on these days: a hundredth of a degree
    // moves its crossing by a minute. What counts is the day.
    constexpr int Grazing = 120;
    if (sunrise.isValid())
        QVERIFY2(std::abs(day.sunrise.secsTo(sunrise)) <= Grazing, qPrintable(got));
    if (sunset.isValid())
        QVERIFY2(std::abs(day.sunset.secsTo(sunset)) <= Grazing, qPrintable(got));
    if (reason.isEmpty()) {
        QVERIFY2(day.reason.isEmpty(), qPrintable(day.reason));
    } else {
        QVERIFY2(day.reason.contains(reason), qPrintable(day.reason));
        QVERIFY2(day.reason.contains(date.toString("dd/MM/yyyy")), qPrintable(day.reason));
    }
}

void ScheduleTest::nextRun_data()
{
    QTest::addColumn<ScheduleEntry>("entry");
    QTest::addColumn<QDateTime>("after");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("later the same day")
        << entryOf("07:00") << at("2026-05-12T06:00:00+02:00") << at("2026-05-12T07:00:00+02:00");
    QTest::newRow("at its minute: the next day")
        << entryOf("07:00") << at("2026-05-12T07:00:00+02:00") << at("2026-05-13T07:00:00+02:00");
    QTest::newRow("a moment before its minute")
        << entryOf("07:00") << at("2026-05-12T06:59:59+02:00") << at("2026-05-12T07:00:00+02:00");
    QTest::newRow("weekdays: Friday to Monday")
        << entryOf("07:00", "laborables") << at("2026-05-15T08:00:00+02:00")
        << at("2026-05-18T07:00:00+02:00");
    QTest::newRow("one day a week") << entryOf("23:30", "mi") << at("2026-05-14T00:00:00+02:00")
                                    << at("2026-05-20T23:30:00+02:00");
    QTest::newRow("winter time") << entryOf("23:30") << at("2026-01-10T12:00:00+01:00")
                                 << at("2026-01-10T23:30:00+01:00");
    ScheduleEntry sunset = entryOf("anochecer+30");
    const SunDay solstice = sunDay(Madrid, QDate(2026, 6, 21), madridZone());
    QTest::newRow("half an hour after sunset")
        << sunset << at("2026-06-21T12:00:00+02:00") << solstice.sunset.addSecs(30 * 60);
    ScheduleEntry disabled = entryOf("07:00");
    disabled.enabled = false;
    QTest::newRow("disabled: never") << disabled << at("2026-05-12T06:00:00+02:00") << QDateTime();
}

void ScheduleTest::nextRun()
{
    QFETCH(ScheduleEntry, entry);
    QFETCH(QDateTime, after);
    QFETCH(QDateTime, expected);
    const NextRun next = ::nextRun(entry, Madrid, madridZone(), after);
    QCOMPARE(next.at, expected);
    QCOMPARE(next.note.isEmpty(), expected.isValid());
}

void ScheduleTest::runsOnceOnTheDaysClocksChange_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QDateTime>("dayStart");
    QTest::addColumn<QDateTime>("run");
    QTest::addColumn<QDateTime>("nextDay");

    // 29 March 2026: 02:00 becomes 03:00.
    QTest::newRow("forward: in the missing hour, at its end")
        << "02:30" << at("2026-03-29T00:00:00+01:00") << at("2026-03-29T03:00:00+02:00")
        << at("2026-03-30T02:30:00+02:00");
    QTest::newRow("forward: just before the skip")
        << "01:59" << at("2026-03-29T00:00:00+01:00") << at("2026-03-29T01:59:00+01:00")
        << at("2026-03-30T01:59:00+02:00");
    QTest::newRow("forward: just after the skip")
        << "03:00" << at("2026-03-29T00:00:00+01:00") << at("2026-03-29T03:00:00+02:00")
        << at("2026-03-30T03:00:00+02:00");
    // 25 October 2026: 03:00 becomes 02:00 again.
    QTest::newRow("back: in the repeated hour, once")
        << "02:30" << at("2026-10-25T00:00:00+02:00") << at("2026-10-25T02:30:00+02:00")
        << at("2026-10-26T02:30:00+01:00");
    QTest::newRow("back: after the repeated hour")
        << "03:30" << at("2026-10-25T00:00:00+02:00") << at("2026-10-25T03:30:00+01:00")
        << at("2026-10-26T03:30:00+01:00");
}

void ScheduleTest::runsOnceOnTheDaysClocksChange()
{
    QFETCH(QString, when);
    QFETCH(QDateTime, dayStart);
    QFETCH(QDateTime, run);
    QFETCH(QDateTime, nextDay);
    const ScheduleEntry entry = entryOf(when);
    QCOMPARE(::nextRun(entry, std::nullopt, madridZone(), dayStart).at, run);
    // After its run, the next is the next day's, at any moment of the day.
    for (qint64 minutes = 0; minutes <= 120; minutes += 30)
        QCOMPARE(::nextRun(entry, std::nullopt, madridZone(), run.addSecs(minutes * 60)).at,
                 nextDay);
}

void ScheduleTest::sunEntryPassesOverPolarDays()
{
    const ScheduleEntry entry = entryOf("amanecer");
    const NextRun next
        = ::nextRun(entry, Tromso, QTimeZone("Europe/Oslo"), at("2026-06-21T12:00:00+02:00"));
    QVERIFY2(next.note.contains("sol de medianoche"), qPrintable(next.note));
    // The midnight sun at Tromsø lasts until late July.
    QVERIFY2(next.at > at("2026-07-20T00:00:00+02:00"), qPrintable(next.at.toString(Qt::ISODate)));
    QVERIFY2(next.at < at("2026-07-31T00:00:00+02:00"), qPrintable(next.at.toString(Qt::ISODate)));

    const NextRun nowhere = ::nextRun(entry, std::nullopt, madridZone(), next.at);
    QVERIFY(!nowhere.at.isValid());
    QVERIFY2(nowhere.note.contains("latitude="), qPrintable(nowhere.note));
}

void ScheduleTest::spreadStaysWithinAndChangesByDay()
{
    const ScheduleEntry entry = entryOf("07:00", "", "10");
    ScheduleDays days;
    QSet<int> drawn;
    QDateTime after = at("2026-05-01T00:00:00+02:00");
    for (int day = 0; day < 60; ++day) {
        const QDate date = QDate(2026, 5, 1).addDays(day);
        const int spread = days.spread(entry, date);
        QVERIFY(spread >= -10 && spread <= 10);
        QCOMPARE(days.spread(entry, date), spread);
        drawn << spread;

        const NextRun run = ::nextRun(entry, std::nullopt, madridZone(), after, days);
        QCOMPARE(run.at, QDateTime(date, QTime(7, 0), madridZone()).addSecs(spread * 60).toUTC());
        QCOMPARE(run.day, date);
        // Computed again from any moment before it, the run stays put.
        QCOMPARE(::nextRun(entry, std::nullopt, madridZone(), run.at.addSecs(-3600), days).at,
                 run.at);
        QCOMPARE(::nextRun(entry, std::nullopt, madridZone(), run.at.addMSecs(-1), days).at,
                 run.at);
        // Once made, the day is never made again, even from before its time.
        days.setRan(entry, run.day, run.at);
        const NextRun again
            = ::nextRun(entry, std::nullopt, madridZone(), run.at.addSecs(-60), days);
        QCOMPARE(again.day, date.addDays(1));
        QVERIFY2(again.note.contains("ya se hizo"), qPrintable(again.note));
        after = run.at;
    }
    QVERIFY2(drawn.size() > 5, "the spread should change from day to day");
    // A narrower spread brings a kept draw within it.
    ScheduleEntry narrower = entry;
    narrower.spreadMinutes = 1;
    for (int day = 0; day < 60; ++day)
        QVERIFY(qAbs(days.spread(narrower, QDate(2026, 5, 1).addDays(day))) <= 1);
}

void ScheduleTest::awayPlanReplaysTheChosenRooms_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 77u, 4096u, 123456789u})
        QTest::addRow("seed %u", seed) << seed;
}

void ScheduleTest::awayPlanReplaysTheChosenRooms()
{
    QFETCH(quint32, seed);
    const QTimeZone zone = madridZone();
    const QDate today(2026, 5, 12);
    const auto [from, to] = awayHistorySpan(today, zone);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(from, Qt::UTC), at("2026-05-05T00:00:00+02:00"));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(to, Qt::UTC), at("2026-05-06T00:00:00+02:00"));

    const auto change = [](const QString &when, RoomId room, bool lit) {
        return HouseChange{at(when).toMSecsSinceEpoch(), room, lit, "panel"};
    };
    HouseHistory week;
    week.litAtStart[int(RoomId::sala)] = true;
    week.changes = {
        change("2026-05-05T07:00:00+02:00", RoomId::cuarto1, true),
        change("2026-05-05T07:05:00+02:00", RoomId::cuarto1, false),
        change("2026-05-05T08:00:00+02:00", RoomId::jardin, true),
        change("2026-05-05T09:00:00+02:00", RoomId::sala, false),
        HouseChange{at("2026-05-05T10:00:00+02:00").toMSecsSinceEpoch(), RoomId::bano, false,
                    GapSource.toString()},
        change("2026-05-05T21:00:00+02:00", RoomId::sala, true),
        change("2026-05-05T21:01:00+02:00", RoomId::cuarto1, true),
        change("2026-05-05T23:50:00+02:00", RoomId::cuarto1, false),
    };
    const QVector<RoomId> rooms{RoomId::cuarto1, RoomId::sala};
    const AwayPlan plan = planAway(week, today, zone, rooms, seed);
    QVERIFY2(plan.reason.isEmpty(), qPrintable(plan.reason));

    QCOMPARE(plan.atStart.size(), 2);
    for (const AwayChange &start : plan.atStart)
        QCOMPARE(start.lit, start.room == RoomId::sala);

    // Each chosen room's changes, in their order, each within ± 15 minutes
    // of the same time today; nothing of the garden, no gap.
    const QVector<std::tuple<QString, RoomId, bool>> expected{
        {"2026-05-12T07:00:00+02:00", RoomId::cuarto1, true},
        {"2026-05-12T07:05:00+02:00", RoomId::cuarto1, false},
        {"2026-05-12T09:00:00+02:00", RoomId::sala, false},
        {"2026-05-12T21:00:00+02:00", RoomId::sala, true},
        {"2026-05-12T21:01:00+02:00", RoomId::cuarto1, true},
        {"2026-05-12T23:50:00+02:00", RoomId::cuarto1, false},
    };
    QCOMPARE(plan.changes.size(), expected.size());
    QSet<qint64> shifts;
    for (RoomId room : rooms) {
        QVector<AwayChange> planned;
        for (const AwayChange &c : plan.changes)
            if (c.room == room)
                planned << c;
        int index = 0;
        for (const auto &[when, expectedRoom, lit] : expected) {
            if (expectedRoom != room)
                continue;
            const AwayChange &c = planned.at(index++);
            QCOMPARE(c.lit, lit);
            QVERIFY2(std::abs(c.at.secsTo(at(when))) <= 15 * 60,
                     qPrintable(c.at.toString(Qt::ISODate) + " for " + when));
            shifts << at(when).secsTo(c.at);
        }
        QCOMPARE(index, planned.size());
    }
    for (int i = 1; i < plan.changes.size(); ++i)
        QVERIFY(plan.changes[i - 1].at <= plan.changes[i].at);
    QVERIFY2(shifts.size() > 1, "each change is moved by a draw of its own");
    // The same seed, the same plan.
    const AwayPlan again = planAway(week, today, zone, rooms, seed);
    for (int i = 0; i < plan.changes.size(); ++i)
        QCOMPARE(again.changes[i].at, plan.changes[i].at);
}

void ScheduleTest::awayPlanSaysWhyItIsEmpty()
{
    const QDate today(2026, 5, 12);
    HouseHistory week;
    week.changes = {HouseChange{at("2026-05-05T08:00:00+02:00").toMSecsSinceEpoch(), RoomId::jardin,
                                true, "panel"}};
    const AwayPlan otherRooms = planAway(week, today, madridZone(), {RoomId::sala}, 1);
    QVERIFY(otherRooms.changes.isEmpty());
    QVERIFY2(otherRooms.reason.contains("05/05/2026"), qPrintable(otherRooms.reason));
    QVERIFY2(otherRooms.reason.contains("no enciende nada"), qPrintable(otherRooms.reason));

    const AwayPlan empty = planAway(HouseHistory{}, today, madridZone(), {RoomId::sala}, 1);
    QVERIFY(empty.changes.isEmpty());
    QVERIFY(!empty.reason.isEmpty());

    const AwayPlan noRooms = planAway(week, today, madridZone(), {}, 1);
    QVERIFY(noRooms.changes.isEmpty());
    QVERIFY2(noRooms.reason.contains("habitaciones"), qPrintable(noRooms.reason));
}

QTEST_GUILESS_MAIN(ScheduleTest)
#include "tst_schedule.moc"
