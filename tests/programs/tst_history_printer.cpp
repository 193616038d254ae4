// lumstation --history as a script runs it: a store made in a temporary
// folder, the real program pointed at it with --store, no display, while
// another store object holds it for recording as a running station does.
#include "station/store/house_history.h"
#include "tests/support/no_display.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

const QString Zone = QStringLiteral("Europe/Madrid");

qint64 at(const char *local)
{
    return QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).toMSecsSinceEpoch();
}

struct Run
{
    int status = -1;
    QByteArray out;
    QString err;
};

} // namespace

class HistoryPrinterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void prints_data();
    void prints();
    void json();
    void lastSevenDaysByDefault();
    void faults_data();
    void faults();

private:
    Run history(const QStringList &arguments);

    QTemporaryDir m_home;
    QString m_store;
    std::unique_ptr<HouseStore> m_station;
};

void HistoryPrinterTest::initTestCase()
{
    qputenv("TZ", Zone.toLatin1());
    tzset();
    QVERIFY(m_home.isValid());
    m_store = m_home.filePath(QStringLiteral("casa.sqlite"));
    {
        HouseStore store(m_store);
        QCOMPARE(store.open(), HouseStore::Opened::Recording);
        store.record({at("2026-03-28T22:00"), RoomId::sala, true, "panel"});
        store.record({at("2026-03-29T01:30"), RoomId::cuarto1, true, "web tobiel"});
        store.record({at("2026-03-29T03:15"), RoomId::bano, false, GapSource.toString()});
        store.record({at("2026-03-29T03:30"), RoomId::cuarto1, false, "cliente 127.0.0.1"});
        store.record({at("2026-03-29T08:00"), RoomId::sala, false, "mqtt"});
        store.record({at("2026-03-30T09:00"), RoomId::garage, true, "panel"});
        store.record(
            {QDateTime::currentMSecsSinceEpoch() - 3600 * 1000, RoomId::jardin, true, "panel"});
    }
    // As a running station holds it: recording, its lock taken.
    m_station = std::make_unique<HouseStore>(m_store);
    QCOMPARE(m_station->open(), HouseStore::Opened::Recording);
}

Run HistoryPrinterTest::history(const QStringList &arguments)
{
    QProcess program;
    QProcessEnvironment environment = noDisplayEnvironment(m_home.path());
    environment.insert(QStringLiteral("TZ"), Zone);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMSTATION), QStringList{"--history"} + arguments);
    Run run;
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = program.readAllStandardOutput();
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

void HistoryPrinterTest::prints_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("csv");

    const QString header = QStringLiteral("hora,codigo,cuarto,encendido,origen\r\n");
    const QString day = header
        + QStringLiteral("2026-03-29T01:30:00.000+01:00,c1,Cuarto1,1,web tobiel\r\n"
                         "2026-03-29T03:15:00.000+02:00,,,,gap\r\n"
                         "2026-03-29T03:30:00.000+02:00,c1,Cuarto1,0,cliente 127.0.0.1\r\n"
                         "2026-03-29T08:00:00.000+02:00,s,Sala,0,mqtt\r\n");
    QTest::newRow("a day, csv by default")
        << QStringList{"--since", "2026-03-29", "--until", "2026-03-30"} << day;
    QTest::newRow("csv asked for")
        << QStringList{"--since", "2026-03-29", "--until", "2026-03-30", "--format", "csv"} << day;
    QTest::newRow("one room, with the gaps")
        << QStringList{"--since", "2026-03-29", "--until", "2026-03-30", "--room", "s"}
        << header
            + QStringLiteral("2026-03-29T03:15:00.000+02:00,,,,gap\r\n"
                             "2026-03-29T08:00:00.000+02:00,s,Sala,0,mqtt\r\n");
    QTest::newRow("full times with offsets")
        << QStringList{"--since", "2026-03-29T03:30:00.000+02:00", "--until",
                       "2026-03-29T06:00:00Z"}
        << header
            + QStringLiteral("2026-03-29T03:30:00.000+02:00,c1,Cuarto1,0,cliente 127.0.0.1\r\n");
    QTest::newRow("nothing in the span")
        << QStringList{"--since", "2026-01-01", "--until", "2026-01-02"} << header;
}

void HistoryPrinterTest::prints()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, csv);
    const Run run = history(arguments << "--store" << m_store);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(QString::fromUtf8(run.out), csv);
}

void HistoryPrinterTest::json()
{
    const Run run = history(
        {"--since", "2026-03-29", "--until", "2026-03-30", "--format", "json", "--store", m_store});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QJsonParseError error;
    const QJsonObject document = QJsonDocument::fromJson(run.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.value("desde").toString(), QStringLiteral("2026-03-29T00:00:00.000+01:00"));
    QCOMPARE(document.value("hasta").toString(), QStringLiteral("2026-03-30T00:00:00.000+02:00"));
    QCOMPARE(document.value("encendidasAlInicio").toArray(), QJsonArray{"s"});
    const QJsonArray changes = document.value("cambios").toArray();
    QCOMPARE(changes.size(), 4);
    QCOMPARE(changes[0].toObject().value("origen").toString(), QStringLiteral("web tobiel"));
    QCOMPARE(changes[1].toObject().value("hueco").toBool(), true);
    QCOMPARE(changes[3].toObject().value("codigo").toString(), QStringLiteral("s"));
}

void HistoryPrinterTest::lastSevenDaysByDefault()
{
    const Run run = history({"--store", m_store});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList lines
        = QString::fromUtf8(run.out).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(QStringLiteral(",j,Jardin,1,panel")), qPrintable(lines[1]));
}

void HistoryPrinterTest::faults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    QTest::newRow("bad date") << QStringList{"--since", "29/03/2026"} << 2
                              << "--since 29/03/2026 no es una fecha: escriba AAAA-MM-DD";
    QTest::newRow("bad until") << QStringList{"--until", "mañana"} << 2
                               << "--until mañana no es una fecha";
    QTest::newRow("since after until")
        << QStringList{"--since", "2026-03-30", "--until", "2026-03-29"} << 2
        << "--since debe ser anterior a --until";
    QTest::newRow("bad room") << QStringList{
        "--room",
        "ac1"} << 2 << "--room ac1 no es una habitación: use uno de estos códigos: ba, co";
    QTest::newRow("bad format") << QStringList{"--format", "xml"} << 2
                                << "--format xml no se conoce: use csv o json";
    QTest::newRow("no store file")
        << QStringList{"--store", "@/nada.sqlite"} << 1 << "No hay historial todavía: el almacén";
    QTest::newRow("no store") << QStringList{"--store", ""} << 2 << "[house] store está vacío";
}

void HistoryPrinterTest::faults()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    if (!arguments.contains(QStringLiteral("--store")))
        arguments << "--store" << m_store;
    arguments.replaceInStrings(QStringLiteral("@"), m_home.path());
    const Run run = history(arguments);
    QCOMPARE(run.status, status);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(HistoryPrinterTest)
#include "tst_history_printer.moc"
