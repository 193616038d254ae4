// The schedule's entries in the house's store, on real SQLite files: added,
// replaced, removed, switched on and off, refused as a set (names unique, at
// most 200), kept when the store is opened again, and the marker rewritten
// after each change and only then.
#include "station/schedule/schedule_book.h"
#include "station/store/house_store.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

ScheduleEntry entryOf(const QString &name, const QString &when = "23:30",
                      const QString &command = "apagar", const QString &days = QString())
{
    QString error;
    const std::optional<ScheduleEntry> entry
        = parseScheduleEntry({name, when, days, QString(), command, QString()}, true, error);
    if (!entry)
        qFatal("%s", qPrintable(error));
    return *entry;
}

// An entry as one line: name, when, days, spread, command, enabled.
QString lineOf(const ScheduleEntry &entry)
{
    const ScheduleFields fields = ScheduleFields::of(entry);
    return QStringList{fields.name,   fields.when,    fields.days,
                       fields.spread, fields.command, fields.enabled}
        .join(' ');
}

} // namespace

class ScheduleBookTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void edits_data();
    void edits();
    void keepsAtMost200();
    void reopenedStoreKeepsThem();
    void storeWithoutTheTableIsSaid();

private:
    // The store made ready as the station does, and a book on it.
    void openStore();

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
    std::unique_ptr<HouseStore> m_store;
    std::unique_ptr<ScheduleBook> m_book;
};

void ScheduleBookTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_path = m_folder->filePath("casa.sqlite");
    openStore();
}

void ScheduleBookTest::cleanup()
{
    m_book.reset();
    m_store.reset();
}

void ScheduleBookTest::openStore()
{
    m_book.reset();
    m_store = std::make_unique<HouseStore>(m_path);
    QCOMPARE(m_store->open(), HouseStore::Opened::Recording);
    m_book = std::make_unique<ScheduleBook>(m_path);
    QString error;
    QVERIFY2(m_book->open(error), qPrintable(error));
}

void ScheduleBookTest::edits_data()
{
    // Each step: "add NAME WHEN COMMAND", "replace OLD NAME WHEN COMMAND",
    // "remove NAME", "enable NAME", "disable NAME". All steps but the last
    // succeed; the last fails when `refusal` is given, and then changes nothing.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("add two, in order")
        << QStringList{"add cerrar 23:30 apagar", "add jardín anochecer+30 c1"} << QString()
        << QStringList{"cerrar 23:30 todos 0 apagar sí", "jardín anochecer+30 todos 0 c1 sí"};
    QTest::newRow("replace, name and all")
        << QStringList{"add cerrar 23:30 apagar", "replace CERRAR dormir 00:15 s"} << QString()
        << QStringList{"dormir 00:15 todos 0 s sí"};
    QTest::newRow("remove, letter case aside")
        << QStringList{"add cerrar 23:30 apagar", "add jardín 07:00 c1", "remove JARDÍN"}
        << QString() << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("disable, then enable")
        << QStringList{"add cerrar 23:30 apagar", "disable cerrar"} << QString()
        << QStringList{"cerrar 23:30 todos 0 apagar no"};
    QTest::newRow("enable again") << QStringList{"add cerrar 23:30 apagar", "disable cerrar",
                                                 "enable cerrar"}
                                  << QString() << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("a name twice") << QStringList{"add cerrar 23:30 apagar", "add Cerrar 22:00 c1"}
                                  << "ya existe" << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("replace onto another's name")
        << QStringList{"add cerrar 23:30 apagar", "add jardín 07:00 c1",
                       "replace jardín cerrar 08:00 c1"}
        << "ya existe"
        << QStringList{"cerrar 23:30 todos 0 apagar sí", "jardín 07:00 todos 0 c1 sí"};
    QTest::newRow("remove one not there")
        << QStringList{"add cerrar 23:30 apagar", "remove nada"}
        << "no hay ningún horario llamado «nada»" << QStringList{"cerrar 23:30 todos 0 apagar sí"};
    QTest::newRow("enable one not there")
        << QStringList{"enable nada"} << "no hay ningún horario llamado «nada»" << QStringList{};
    QTest::newRow("replace one not there")
        << QStringList{"replace nada algo 07:00 c1"} << "no hay ningún horario llamado «nada»"
        << QStringList{};
}

void ScheduleBookTest::edits()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, refusal);
    QFETCH(QStringList, kept);

    const QString marker = ScheduleBook::markerPath(m_path);
    for (int i = 0; i < steps.size(); ++i) {
        const QStringList words = steps[i].split(' ');
        const QString &what = words[0];
        QFile::remove(marker);
        QString error;
        bool done = false;
        if (what == "add")
            done = m_book->add(entryOf(words[1], words[2], words[3]), error);
        else if (what == "replace")
            done = m_book->replace(words[1], entryOf(words[2], words[3], words[4]), error);
        else if (what == "remove")
            done = m_book->remove(words[1], error);
        else
            done = m_book->setEnabled(words[1], what == "enable", error);
        const bool refused = i == steps.size() - 1 && !refusal.isEmpty();
        QCOMPARE(done, !refused);
        // A station hears of a change made, and of no other.
        QCOMPARE(QFileInfo::exists(marker), !refused);
        if (refused)
            QVERIFY2(error.contains(refusal), qPrintable(error));
        else
            QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QString error;
    const std::optional<QVector<ScheduleEntry>> entries = m_book->entries(error);
    QVERIFY2(entries && error.isEmpty(), qPrintable(error));
    QStringList lines;
    for (const ScheduleEntry &entry : *entries)
        lines << lineOf(entry);
    QCOMPARE(lines, kept);
}

void ScheduleBookTest::keepsAtMost200()
{
    QString error;
    for (int i = 0; i < ScheduleEntry::MaxEntries; ++i)
        QVERIFY2(m_book->add(entryOf(QString("h%1").arg(i)), error), qPrintable(error));
    QVERIFY(!m_book->add(entryOf("uno más"), error));
    QVERIFY2(error.contains("demasiados horarios"), qPrintable(error));
    QCOMPARE(m_book->entries(error)->size(), ScheduleEntry::MaxEntries);
    // One out, one in.
    QVERIFY(m_book->remove("h0", error));
    QVERIFY2(m_book->add(entryOf("uno más"), error), qPrintable(error));
}

void ScheduleBookTest::reopenedStoreKeepsThem()
{
    QString error;
    ScheduleEntry weekdays = entryOf("pasillo", "07:00", "c3", "lu-vi");
    QVERIFY(m_book->add(weekdays, error));
    QVERIFY(m_book->add(entryOf("jardín", "anochecer-15", "c1"), error));
    QVERIFY(m_book->setEnabled("jardín", false, error));
    const QVector<ScheduleEntry> before = *m_book->entries(error);

    m_book.reset();
    m_store.reset();
    openStore();
    const std::optional<QVector<ScheduleEntry>> after = m_book->entries(error);
    QVERIFY2(after && error.isEmpty(), qPrintable(error));
    QCOMPARE(after->size(), 2);
    QVERIFY(*after == before);
    QCOMPARE(after->at(0), weekdays);
    QVERIFY(!after->at(1).enabled);
}

void ScheduleBookTest::storeWithoutTheTableIsSaid()
{
    ScheduleBook book(m_folder->filePath("ninguno.sqlite"));
    QString error;
    QVERIFY(!book.open(error));
    QVERIFY2(error.contains("no existe"), qPrintable(error));
}

QTEST_GUILESS_MAIN(ScheduleBookTest)
#include "tst_schedule_book.moc"
