// What the history's views make of the house's store, in Madrid's time
// zone: the spans of a day, the time lit per local day across both
// daylight-saving changes (days of 23 and 25 hours), the energy, and the
// CSV and JSON forms.
#include "station/store/house_history.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>
#include <utility>

namespace {

constexpr qint64 HourMs = 60 * 60 * 1000;

// A local time in the test's zone, as written (2026-03-29T08:00).
qint64 at(const QString &local)
{
    const QDateTime time = QDateTime::fromString(local, Qt::ISODate);
    Q_ASSERT(time.isValid() && time.timeSpec() == Qt::LocalTime);
    return time.toMSecsSinceEpoch();
}

RoomId roomOf(const QString &code)
{
    return ParseLightCommand(QStringView(code)).room;
}

// "c1 08:00 1" lights c1 at 08:00 of the day's date; "gap 08:00" is a gap.
QVector<HouseChange> changesOf(const QDate &day, const QStringList &rows)
{
    QVector<HouseChange> changes;
    for (const QString &row : rows) {
        const QStringList words = row.split(QLatin1Char(' '));
        const qint64 time = at(day.toString(Qt::ISODate) + QLatin1Char('T') + words.at(1));
        if (words.at(0) == QLatin1String("gap"))
            changes.append({time, RoomId::bano, false, GapSource.toString()});
        else
            changes.append({time, roomOf(words.at(0)), words.at(2) == QLatin1String("1"),
                            QStringLiteral("panel")});
    }
    return changes;
}

QString clock(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("HH:mm"));
}

// A store in the folder holding the changes, written and closed.
QString storeWith(const QTemporaryDir &folder, const QVector<HouseChange> &changes)
{
    const QString path = folder.filePath(QStringLiteral("casa.sqlite"));
    HouseStore store(path);
    if (store.open() != HouseStore::Opened::Recording)
        return {};
    for (const HouseChange &change : changes)
        store.record(change);
    return path; // the destructor writes the queue
}

} // namespace

Q_DECLARE_METATYPE(HouseHistory)

class HouseHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void spansOfADay_data();
    void spansOfADay();
    void litPerLocalDay_data();
    void litPerLocalDay();
    void roomsNotTakingTurns();
    void aMonthAsItsSpans();
    void energy();
    void timesInLocalTimeWithOffset();
    void readsTimesAsWritten_data();
    void readsTimesAsWritten();
    void csvRows();
    void jsonRows();
    void timeTextAsQtWritesIt_data();
    void timeTextAsQtWritesIt();
    void piecesAreTheWholeText_data();
    void piecesAreTheWholeText();
};

void HouseHistoryTest::initTestCase()
{
    qputenv("TZ", "Europe/Madrid");
    tzset();
    QCOMPARE(QDateTime(QDate(2026, 3, 29), QTime(12, 0)).offsetFromUtc(), 2 * 3600);
}

void HouseHistoryTest::spansOfADay_data()
{
    QTest::addColumn<QStringList>("litBefore");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("spans");

    QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("one span") << QStringList{} << QStringList{"s 08:00 1", "s 09:30 0"}
                              << QStringList{"s 08:00-09:30"};
    QTest::newRow("lit from before, till the day's end")
        << QStringList{"c1"} << QStringList{"c1 07:15 0", "c1 22:00 1"}
        << QStringList{"c1 00:00-07:15", "c1 22:00-00:00"};
    QTest::newRow("rooms in their order, a repeated light ignored")
        << QStringList{}
        << QStringList{"s 10:00 1", "ba 11:00 1", "s 10:30 1", "s 12:00 0", "ba 11:30 0"}
        << QStringList{"ba 11:00-11:30", "s 10:00-12:00"};
    QTest::newRow("a gap ends nothing")
        << QStringList{} << QStringList{"co 08:00 1", "gap 09:00", "co 10:00 0"}
        << QStringList{"co 08:00-10:00"};
    QTest::newRow("darkened twice")
        << QStringList{} << QStringList{"j 08:00 1", "j 09:00 0", "j 10:00 0"}
        << QStringList{"j 08:00-09:00"};
}

void HouseHistoryTest::spansOfADay()
{
    QFETCH(QStringList, litBefore);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, spans);
    const QDate day(2026, 5, 12);
    QVector<HouseChange> stored;
    for (const QString &code : litBefore)
        stored.append({at(QStringLiteral("2026-05-11T20:00")), roomOf(code), true, "panel"});
    stored += changesOf(day, changes);
    QTemporaryDir folder;
    const QString path = storeWith(folder, stored);
    QVERIFY(!path.isEmpty());
    HouseStore store(path);
    QCOMPARE(store.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);

    const qint64 from = localMidnightUtcMs(day);
    const qint64 to = localMidnightUtcMs(day.addDays(1));
    QStringList found;
    for (const LitSpan &span : litSpans(store.changes(from, to), from, to))
        found << QStringLiteral("%1 %2-%3")
                     .arg(roomEntry(span.room).roomCode.toString(), clock(span.fromUtcMs),
                          clock(span.toUtcMs));
    QCOMPARE(found, spans);
}

void HouseHistoryTest::litPerLocalDay_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QStringList>("changes"); // local times of the day
    QTest::addColumn<double>("hoursLit");     // on the day, of sala

    // Lit since the day before: the whole day, however long it is.
    QTest::newRow("ordinary day") << QDate(2026, 3, 28) << QStringList{} << 24.0;
    QTest::newRow("spring forward: 23 h") << QDate(2026, 3, 29) << QStringList{} << 23.0;
    QTest::newRow("fall back: 25 h") << QDate(2026, 10, 25) << QStringList{} << 25.0;
    // 01:30 (+01:00) to 03:30 (+02:00) is one hour of real time.
    QTest::newRow("across the skipped hour")
        << QDate(2026, 3, 29) << QStringList{"s 00:00 0", "s 01:30 1", "s 03:30 0"} << 1.0;
    // 01:30 (+02:00) to 03:30 (+01:00): the repeated hour counts twice.
    QTest::newRow("across the repeated hour")
        << QDate(2026, 10, 25) << QStringList{"s 00:00 0", "s 01:30 1", "s 03:30 0"} << 3.0;
    QTest::newRow("lit past midnight")
        << QDate(2026, 6, 1) << QStringList{"s 00:00 0", "s 23:00 1"} << 1.0;
}

void HouseHistoryTest::litPerLocalDay()
{
    QFETCH(QDate, day);
    QFETCH(QStringList, changes);
    QFETCH(double, hoursLit);
    // Summed from the rows' turns, and span by span when a gap is there.
    for (const bool withGap : {false, true}) {
        // Sala lit two days before, a room dark all along, another room's
        // changes that must not count; sala lit past the next midnight.
        QVector<HouseChange> stored{
            {localMidnightUtcMs(day.addDays(-2)), RoomId::sala, true, "panel"},
            {localMidnightUtcMs(day.addDays(-2)), RoomId::cocina, false, "panel"},
            {localMidnightUtcMs(day) + HourMs, RoomId::jardin, true, "panel"},
        };
        if (withGap)
            stored.append(
                {localMidnightUtcMs(day) + HourMs / 2, RoomId::bano, true, GapSource.toString()});
        stored += changesOf(day, changes);
        stored.append(
            {localMidnightUtcMs(day.addDays(1)) + 2 * HourMs, RoomId::sala, false, "panel"});
        QTemporaryDir folder;
        const QString path = storeWith(folder, stored);
        QVERIFY(!path.isEmpty());

        HouseHistoryReader reader(path);
        QVERIFY2(reader.open(), qPrintable(reader.errorString()));
        const QVector<LocalDay> days = localDays(day.addDays(-1), day.addDays(1));
        const QVector<RoomMilliseconds> lit = reader.litPerDay(days, days.back().endUtcMs);
        QVERIFY2(reader.errorString().isEmpty(), qPrintable(reader.errorString()));
        QCOMPARE(lit.size(), 3);
        QCOMPARE(lit[1][int(RoomId::sala)], qint64(hoursLit * HourMs));
        QCOMPARE(lit[0][int(RoomId::sala)], days[0].endUtcMs - days[0].startUtcMs);
        QCOMPARE(lit[1][int(RoomId::cocina)], 0);
        QCOMPARE(lit[1][int(RoomId::bano)], 0);
        QCOMPARE(lit[1][int(RoomId::jardin)], days[1].endUtcMs - days[1].startUtcMs - HourMs);

        // The same sums as the day's spans, found without SQL.
        HouseStore store(path);
        QCOMPARE(store.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);
        RoomMilliseconds fromSpans{};
        for (const LitSpan &span : litSpans(store.changes(days[1].startUtcMs, days[1].endUtcMs),
                                            days[1].startUtcMs, days[1].endUtcMs))
            fromSpans[int(span.room)] += span.toUtcMs - span.fromUtcMs;
        QCOMPARE(fromSpans, lit[1]);

        // Spans end at the time given (now, for today).
        const qint64 until = days[2].startUtcMs + HourMs;
        const QVector<RoomMilliseconds> untilThen = reader.litPerDay(days, until);
        QCOMPARE(untilThen[2][int(RoomId::jardin)], HourMs);
        QCOMPARE(untilThen[1], lit[1]);
    }
}

void HouseHistoryTest::roomsNotTakingTurns()
{
    // Changes lost (the gap says so) leave two lightings and two
    // darkenings in a row: the second of each ends nothing. A gap the day
    // before, after sala's last change then, counts as well; and a clock
    // set back puts a darkening before its lighting.
    const QDate day(2026, 6, 2);
    const QStringList turnsLost{"s 08:00 1", "gap 08:30", "s 09:00 1", "s 10:00 0",
                                "s 11:00 0", "s 12:00 1", "s 13:00 0"};
    QStringList lostBefore = turnsLost;
    lostBefore.removeAt(1);
    QVector<HouseChange> gapBefore{
        {localMidnightUtcMs(day) - 2 * HourMs, RoomId::sala, false, "panel"},
        {localMidnightUtcMs(day) - HourMs, RoomId::cocina, false, GapSource.toString()}};
    gapBefore += changesOf(day, lostBefore);
    const QVector<std::pair<QVector<HouseChange>, int>> cases{
        {changesOf(day, turnsLost), 3},
        {gapBefore, 3},
        {changesOf(day, {"c1 08:00 1", "c1 07:00 0", "c1 09:00 0"}), 1},
    };
    for (const auto &[changes, hours] : cases) {
        QTemporaryDir folder;
        const QString path = storeWith(folder, changes);
        HouseHistoryReader reader(path);
        QVERIFY(reader.open());
        const QVector<LocalDay> days = localDays(day, day);
        const RoomMilliseconds lit = reader.litPerDay(days, days.back().endUtcMs)[0];
        QCOMPARE(lit[int(RoomId::sala)] + lit[int(RoomId::cuarto1)], hours * HourMs);
    }
}

void HouseHistoryTest::aMonthAsItsSpans()
{
    // A month of every room taking turns at odd times, across the autumn
    // change: each day's sums equal its spans' lengths.
    const QDate first(2026, 10, 10);
    const QVector<LocalDay> days = localDays(first, first.addDays(29));
    QVector<HouseChange> changes;
    std::array<bool, RoomCount> lit{};
    quint32 seed = 25;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (qint64 at = days.front().startUtcMs - HourMs; at < days.back().endUtcMs;
         at += 1 + next() % (90 * 60 * 1000)) {
        const int room = int(next() % RoomCount);
        lit[room] = !lit[room];
        changes.append({at, RoomId(room), lit[room], "panel"});
    }
    QTemporaryDir folder;
    const QString path = storeWith(folder, changes);
    HouseHistoryReader reader(path);
    QVERIFY(reader.open());
    const QVector<RoomMilliseconds> sums = reader.litPerDay(days, days.back().endUtcMs);
    HouseStore store(path);
    QCOMPARE(store.open(HouseStore::Access::ReadOnly), HouseStore::Opened::ReadOnly);
    for (int day = 0; day < days.size(); ++day) {
        RoomMilliseconds fromSpans{};
        const qint64 from = days[day].startUtcMs;
        const qint64 to = days[day].endUtcMs;
        for (const LitSpan &span : litSpans(store.changes(from, to), from, to))
            fromSpans[int(span.room)] += span.toUtcMs - span.fromUtcMs;
        QCOMPARE(sums[day], fromSpans);
    }
}

void HouseHistoryTest::energy()
{
    QCOMPARE(kilowattHours(60, 5 * HourMs / 2), 0.15);
    QCOMPARE(kilowattHours(100, 25 * HourMs), 2.5);
    QCOMPARE(kilowattHours(0, HourMs), 0.0);
}

void HouseHistoryTest::timesInLocalTimeWithOffset()
{
    const qint64 summer = QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    QCOMPARE(historyTimeText(summer), QStringLiteral("2026-03-29T03:00:00.000+02:00"));
    QCOMPARE(historyTimeText(summer - 1), QStringLiteral("2026-03-29T01:59:59.999+01:00"));
}

void HouseHistoryTest::readsTimesAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("utcMs"); // -1: refused

    const auto utc = [](int day, int hour, int minute = 0) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::UTC).toMSecsSinceEpoch();
    };
    QTest::newRow("local midnight") << "2026-03-29" << utc(28, 23);
    QTest::newRow("local time") << "2026-03-29T08:30" << utc(29, 6, 30);
    QTest::newRow("with offset") << "2026-03-29T08:30:00.000+02:00" << utc(29, 6, 30);
    QTest::newRow("utc") << "2026-03-29T06:30:00Z" << utc(29, 6, 30);
    QTest::newRow("as written") << historyTimeText(utc(29, 1)) << utc(29, 1);
    QTest::newRow("no such day") << "2026-02-30" << qint64(-1);
    QTest::newRow("day first") << "29/03/2026" << qint64(-1);
    QTest::newRow("words") << "ayer" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("bad hour") << "2026-03-29T25:00" << qint64(-1);
}

void HouseHistoryTest::readsTimesAsWritten()
{
    QFETCH(QString, text);
    QFETCH(qint64, utcMs);
    const std::optional<qint64> read = readHistoryTime(text);
    QCOMPARE(read.value_or(-1), utcMs);
}

HouseHistory withGap()
{
    const QDate day(2026, 10, 25);
    HouseHistory history;
    history.litAtStart[int(RoomId::sala)] = true;
    history.changes = changesOf(day, {"ba 01:00 1", "gap 03:30", "s 04:00 0"});
    history.changes[0].source = QStringLiteral("web ana, \"la de casa\"");
    return history;
}

void HouseHistoryTest::csvRows()
{
    QCOMPARE(QString::fromUtf8(historyCsv(withGap())),
             QStringLiteral("hora,codigo,cuarto,encendido,origen\r\n"
                            "2026-10-25T01:00:00.000+02:00,ba,Baño,1,\"web ana, \"\"la de "
                            "casa\"\"\"\r\n"
                            "2026-10-25T03:30:00.000+01:00,,,,gap\r\n"
                            "2026-10-25T04:00:00.000+01:00,s,Sala,0,panel\r\n"));
    QCOMPARE(historyCsv({}), QByteArray("hora,codigo,cuarto,encendido,origen\r\n"));
}

void HouseHistoryTest::jsonRows()
{
    const qint64 from = localMidnightUtcMs(QDate(2026, 10, 25));
    const QJsonObject document
        = QJsonDocument::fromJson(historyJson(withGap(), from, from + 25 * HourMs)).object();
    QCOMPARE(document.value("desde").toString(), QStringLiteral("2026-10-25T00:00:00.000+02:00"));
    QCOMPARE(document.value("hasta").toString(), QStringLiteral("2026-10-26T00:00:00.000+01:00"));
    QCOMPARE(document.value("encendidasAlInicio").toArray(), QJsonArray{"s"});
    const QJsonArray changes = document.value("cambios").toArray();
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes[0].toObject(),
             (QJsonObject{{"hora", "2026-10-25T01:00:00.000+02:00"},
                          {"codigo", "ba"},
                          {"cuarto", "Baño"},
                          {"encendido", true},
                          {"origen", "web ana, \"la de casa\""}}));
    QCOMPARE(changes[1].toObject(),
             (QJsonObject{
                 {"hora", "2026-10-25T03:30:00.000+01:00"}, {"hueco", true}, {"origen", "gap"}}));
    QCOMPARE(changes[2].toObject().value("encendido"), QJsonValue(false));
}

// The whole document as QJsonDocument writes it, and the CSV as a list of
// fields joined: what the history gave before it was written in pieces.
QByteArray wholeJson(const HouseHistory &history, qint64 from, qint64 to)
{
    QJsonArray lit;
    for (const RoomEntry &entry : RoomTable)
        if (history.litAtStart[int(entry.id)])
            lit.append(entry.roomCode.toString());
    QJsonArray changes;
    for (const HouseChange &change : history.changes) {
        QJsonObject row{{"hora", historyTimeText(change.atUtcMs)}, {"origen", change.source}};
        if (change.isGap()) {
            row.insert("hueco", true);
        } else {
            row.insert("codigo", roomEntry(change.room).roomCode.toString());
            row.insert("cuarto", roomEntry(change.room).planCaption.toString());
            row.insert("encendido", change.lit);
        }
        changes.append(row);
    }
    return QJsonDocument(QJsonObject{{"desde", historyTimeText(from)},
                                     {"hasta", historyTimeText(to)},
                                     {"encendidasAlInicio", lit},
                                     {"cambios", changes}})
        .toJson(QJsonDocument::Indented);
}

QByteArray wholeCsv(const HouseHistory &history)
{
    QString csv = QStringLiteral("hora,codigo,cuarto,encendido,origen\r\n");
    for (const HouseChange &change : history.changes) {
        const bool gap = change.isGap();
        QString source = change.source;
        if (source.contains(QRegularExpression(QStringLiteral("[\",\r\n]"))))
            source = '"' + source.replace('"', QStringLiteral("\"\"")) + '"';
        csv += QStringList{historyTimeText(change.atUtcMs),
                           gap ? QString() : roomEntry(change.room).roomCode.toString(),
                           gap ? QString() : roomEntry(change.room).planCaption.toString(),
                           gap ? QString() : QString::number(change.lit ? 1 : 0), source}
                   .join(',')
            + QStringLiteral("\r\n");
    }
    return csv.toUtf8();
}

void HouseHistoryTest::timeTextAsQtWritesIt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("Madrid") << QByteArray("Europe/Madrid");
    QTest::newRow("half an hour of summer time") << QByteArray("Australia/Lord_Howe");
    QTest::newRow("three and a half hours behind") << QByteArray("America/St_Johns");
    QTest::newRow("five hours and 45 minutes ahead") << QByteArray("Asia/Kathmandu");
    QTest::newRow("UTC") << QByteArray("UTC");
}

void HouseHistoryTest::timeTextAsQtWritesIt()
{
    QFETCH(QByteArray, zone);
    qputenv("TZ", zone);
    tzset();
    const auto restore = qScopeGuard([] {
        qputenv("TZ", "Europe/Madrid");
        tzset();
    });
    const auto asQt = [](qint64 utcMs) {
        const int offset = QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
        return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(offset)).toString(Qt::ISODateWithMs);
    };
    // Two years in odd steps, and each millisecond around every change of
    // offset in them.
    const qint64 from = QDateTime(QDate(2025, 12, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 to = from + 2 * 366 * 24 * HourMs;
    for (qint64 t = from; t < to; t += 7'919'123)
        QCOMPARE(historyTimeText(t), asQt(t));
    // The offset each quarter of an hour, each read once: where it changes,
    // the text's does.
    const auto offsetAt
        = [](qint64 utcMs) { return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc(); };
    int changes = 0;
    int offset = offsetAt(from);
    for (qint64 t = from; t < to; t += 15 * 60 * 1000) {
        const int next = offsetAt(t + 15 * 60 * 1000);
        if (std::exchange(offset, next) == next)
            continue;
        ++changes;
        for (qint64 edge = t; edge <= t + 15 * 60 * 1000; edge += 997)
            QCOMPARE(historyTimeText(edge), asQt(edge));
    }
    if (zone != "UTC" && zone != "Asia/Kathmandu")
        QVERIFY(changes >= 4);
    QCOMPARE(historyTimeText(-1), asQt(-1)); // before 1970
}

void HouseHistoryTest::piecesAreTheWholeText_data()
{
    QTest::addColumn<HouseHistory>("history");
    QTest::addColumn<int>("pageRows");

    const QDate day(2026, 10, 25);
    HouseHistory awkward;
    awkward.changes = changesOf(day,
                                {"ba 01:00 1", "gap 02:30", "c1 02:45 1", "s 04:00 0", "co 05:00 1",
                                 "j 06:00 0", "g 07:00 1"});
    const QStringList sources{QStringLiteral("web ana, \"la de casa\""),
                              QStringLiteral("barra \\ y tab\tfin"),
                              QStringLiteral("línea\r\notra \u0001\u001f\u007f"),
                              QStringLiteral("ñandú € \U0001F600"),
                              QString(),
                              QStringLiteral("cliente ::1")};
    for (int i = 0; i < sources.size(); ++i)
        if (!awkward.changes[i + (i > 0)].isGap())
            awkward.changes[i + (i > 0)].source = sources[i];
    awkward.litAtStart[int(RoomId::sala)] = true;
    awkward.litAtStart[int(RoomId::bano)] = true;
    for (const int rows : {1, 2, 3, 100})
        QTest::addRow("awkward sources, %d a page", rows) << awkward << rows;
    HouseHistory onlyGap;
    onlyGap.changes = changesOf(day, {"gap 03:00"});
    QTest::newRow("only a gap") << onlyGap << 1;
    HouseHistory nothing;
    QTest::newRow("no change, nothing lit") << nothing << 1;
    nothing.litAtStart[int(RoomId::patio)] = true;
    QTest::newRow("no change, one lit") << nothing << 1;
}

void HouseHistoryTest::piecesAreTheWholeText()
{
    QFETCH(HouseHistory, history);
    QFETCH(int, pageRows);
    const qint64 from = localMidnightUtcMs(QDate(2026, 10, 25));
    const qint64 to = from + 25 * HourMs;
    for (const bool json : {false, true}) {
        HistoryText text(json, from, to, history.litAtStart);
        QByteArray pieces = text.head();
        for (qsizetype i = 0; i < history.changes.size(); i += pageRows)
            pieces += text.rows(history.changes.mid(i, pageRows));
        pieces += text.rows({}); // an empty page (rows of rooms not asked) adds nothing
        pieces += text.tail();
        QCOMPARE(pieces, json ? wholeJson(history, from, to) : wholeCsv(history));
        QCOMPARE(json ? historyJson(history, from, to) : historyCsv(history), pieces);
    }
}

QTEST_GUILESS_MAIN(HouseHistoryTest)
#include "tst_house_history.moc"
