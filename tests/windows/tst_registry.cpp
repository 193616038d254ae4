// The users' screen against real SQLite files in a temporary folder, read
// back, and changed behind the screen's back, through a connection of the
// test's own, as a second station would.
#include "shared/widgets/forms.h"
#include "station/registry/user_registry.h"
#include "station/shell/record_navigator.h"
#include "station/shell/users_screen.h"
#include "tests/support/read_only_path.h"
#include "tests/support/sqlite_check.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

using Record = QStringList; // NOMBRE, EMAIL, TELEFONO, HRENTRADA, HRSALIDA
using Records = QList<Record>;
using Move = RecordNavigator::Move;

namespace {

const QString Blanks = QStringLiteral("  ");
const Record BlankRecord{Blanks, Blanks, Blanks, Blanks, Blanks};

// Types text as the keyboard would, accented letters included.
void type(QWidget *box, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

Record person(const QString &name)
{
    return {name, name.toLower() + QStringLiteral("@casa.mx"), QStringLiteral("555-0101"),
            QStringLiteral("08:00"), QStringLiteral("17:00")};
}

void seed(const QString &path, const Records &records)
{
    SqliteCheck check(path);
    {
        QSqlQuery query(check.db());
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TABLE USUARIOS (ID INTEGER PRIMARY KEY AUTOINCREMENT, NOMBRE TEXT, "
            "EMAIL TEXT, TELEFONO TEXT, HRENTRADA TEXT, HRSALIDA TEXT)")));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO USUARIOS (NOMBRE, EMAIL, TELEFONO, "
                                             "HRENTRADA, HRSALIDA) VALUES (?, ?, ?, ?, ?)")));
        for (const Record &record : records) {
            for (int i = 0; i < 5; ++i)
                query.bindValue(i, record.value(i));
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
    }
}

// Another station deletes the records of that name.
void deleteElsewhere(const QString &path, const QString &name)
{
    SqliteCheck check(path);
    QSqlQuery query(check.db());
    QVERIFY(query.prepare(QStringLiteral("DELETE FROM USUARIOS WHERE NOMBRE = ?")));
    query.addBindValue(name);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    QCOMPARE(query.numRowsAffected(), 1);
}

Records stored(const QString &path)
{
    Records records;
    SqliteCheck check(path);
    {
        QSqlQuery query(QStringLiteral("SELECT NOMBRE, EMAIL, TELEFONO, HRENTRADA, HRSALIDA "
                                       "FROM USUARIOS ORDER BY ID"),
                        check.db());
        while (query.next()) {
            Record record;
            for (int i = 0; i < 5; ++i)
                record << query.value(i).toString();
            records << record;
        }
    }
    return records;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void freshMachineGetsTheDatabase();
    void layout_data();
    void layout();
    void opensOnTheFirstRecordLocked();
    void nuevoThenGuardarStoresTwoBlanks();
    void typedValuesAreStoredAsText_data();
    void typedValuesAreStoredAsText();
    void borrarDeletesAndShowsThePrevious_data();
    void borrarDeletesAndShowsThePrevious();
    void borrarWithAnEmptyNameLocks();
    void navigationStopsAtBothEnds();
    void regresarMidAddKeepsThePendingRecord();
    void leavingAPendingRecordAsks_data();
    void leavingAPendingRecordAsks();
    void closingWithAPendingRecordAsks();
    void refusedStoreKeepsThePendingRecord_data();
    void refusedStoreKeepsThePendingRecord();
    void longFieldsKeepEveryCharacter_data();
    void longFieldsKeepEveryCharacter();
    void recordDeletedByAnotherStation_data();
    void recordDeletedByAnotherStation();
    void writableAgainOnTheSameScreen_data();
    void writableAgainOnTheSameScreen();
    void unusableDatabaseIsReported_data();
    void unusableDatabaseIsReported();
    void charactersTheFileCannotKeep_data();
    void charactersTheFileCannotKeep();

private:
    UsersScreen *open(const QString &path);
    QLineEdit *box(int n) const;
    QPushButton *button(const char *name) const;
    Record shown() const;
    bool boxesLocked() const;
    // "Nuevo", "Guardar", "Borrar" enabled, as "NGB" with '-' for disabled.
    QString buttons() const;
    void move(Move move);
    QMessageBox *question(const QString &name = QStringLiteral("pregunta")) const;
    void unlockOnRecord(const QString &name);
    QStringList problems() const;
    void answer(const QString &caption);

    std::unique_ptr<QTemporaryDir> m_dir;
    QPointer<UsersScreen> m_screen;
    QString m_path;
};

void TestRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QStringLiteral("base.sqlite"));
}

void TestRegistry::cleanup()
{
    delete m_screen;
    m_dir.reset();
}

UsersScreen *TestRegistry::open(const QString &path)
{
    StationOptions options;
    options.databasePath = path;
    delete m_screen;
    m_screen = new UsersScreen(options);
    m_screen->show();
    return m_screen;
}

QLineEdit *TestRegistry::box(int n) const
{
    return m_screen->findChild<QLineEdit *>(QStringLiteral("Text%1").arg(n));
}

QPushButton *TestRegistry::button(const char *name) const
{
    return m_screen->findChild<QPushButton *>(QLatin1String(name));
}

Record TestRegistry::shown() const
{
    Record record;
    for (int n = 1; n <= 5; ++n)
        record << box(n)->text();
    return record;
}

bool TestRegistry::boxesLocked() const
{
    int locked = 0;
    for (int n = 1; n <= 5; ++n)
        locked += box(n)->isReadOnly();
    return locked == 5 ? true : locked == 0 ? false : (qWarning("boxes half locked"), false);
}

QString TestRegistry::buttons() const
{
    QString state;
    state += button("cmd")->isEnabled() ? u'N' : u'-';
    state += button("Command3")->isEnabled() ? u'G' : u'-';
    state += button("Command2")->isEnabled() ? u'B' : u'-';
    return state;
}

void TestRegistry::move(Move move)
{
    m_screen->findChild<RecordNavigator *>(QStringLiteral("Data1"))->button(move)->click();
}

QMessageBox *TestRegistry::question(const QString &name) const
{
    for (QMessageBox *asking : m_screen->findChildren<QMessageBox *>(name))
        if (asking->isVisible())
            return asking;
    return nullptr;
}

QStringList TestRegistry::problems() const
{
    QStringList texts;
    for (QMessageBox *box : m_screen->findChildren<QMessageBox *>())
        if (!box->objectName().startsWith(QStringLiteral("pregunta")) && box->isVisible())
            texts << box->text();
    return texts;
}

// The boxes open on the record of that name, the database unchanged: they
// stay open after a new record is dropped.
void TestRegistry::unlockOnRecord(const QString &name)
{
    button("cmd")->click();
    move(Move::First);
    answer(QStringLiteral("&Descartar"));
    for (int i = 0; i < m_screen->registry().count() && shown()[0] != name; ++i)
        move(Move::Next);
    QCOMPARE(shown()[0], name);
    QVERIFY(!boxesLocked());
}

// Clicks the button of that caption in the visible question: the first
// question, or the one for a record deleted meanwhile when caption is
// one of its own.
void TestRegistry::answer(const QString &caption)
{
    QMessageBox *asking = question(QStringLiteral("pregunta-borrado"));
    if (!asking)
        asking = question();
    QVERIFY(asking && asking->isVisible());
    for (QAbstractButton *choice : asking->buttons())
        if (choice->text() == caption) {
            choice->click();
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(caption)));
}

void TestRegistry::freshMachineGetsTheDatabase()
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    const QString expected
        = home.filePath(QCoreApplication::applicationName()) + QStringLiteral("/base.sqlite");
    QCOMPARE(UserRegistry::defaultPath(), expected);
    QVERIFY(!QFile::exists(expected));

    open(QString());
    QVERIFY(QFile::exists(expected));
    QCOMPARE(m_screen->registry().path(), expected);
    QCOMPARE(shown(), (Record{"", "", "", "", ""}));
    QVERIFY(boxesLocked());
    QCOMPARE(buttons(), QStringLiteral("N-B"));
    QCOMPARE(problems(), QStringList());

    button("cmd")->click();
    button("Command3")->click();
    QCOMPARE(stored(expected), Records{BlankRecord});
    qunsetenv("XDG_DATA_HOME");
}

void TestRegistry::layout_data()
{
    // Each row is named after its control.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    QTest::newRow("Text1") << QString() << twipsRect(1560, 240, 3015, 375);
    QTest::newRow("Text2") << QString() << twipsRect(1560, 840, 3015, 375);
    QTest::newRow("Text3") << QString() << twipsRect(1920, 1440, 2655, 375);
    QTest::newRow("Text4") << QString() << twipsRect(1920, 1920, 2655, 375);
    QTest::newRow("Text5") << QString() << twipsRect(1920, 2400, 2655, 375);
    QTest::newRow("cmd") << "Nuevo" << twipsRect(5280, 240, 1455, 375);
    QTest::newRow("Command3") << "Guardar" << twipsRect(5280, 840, 1455, 375);
    QTest::newRow("Command2") << "Borrar" << twipsRect(5280, 1440, 1455, 375);
    QTest::newRow("cmdregresar") << "<<Regresar>>" << twipsRect(5640, 3360, 1335, 495);
    QTest::newRow("Data1") << "Data1" << twipsRect(2040, 3120, 1695, 375);
}

void TestRegistry::layout()
{
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    open(m_path);
    QCOMPARE(m_screen->windowTitle(), QStringLiteral("Comandos basicos para serial e internet"));
    QCOMPARE(m_screen->size(), twipsRect(0, 0, 8055, 4215).size());
    QWidget *control = m_screen->findChild<QWidget *>(QLatin1String(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->geometry(), place);
    if (!caption.isEmpty())
        QCOMPARE(
            control->property(qobject_cast<QPushButton *>(control) ? "text" : "caption").toString(),
            caption);
}

void TestRegistry::opensOnTheFirstRecordLocked()
{
    seed(m_path, {person("Ana"), person("Beto")});
    open(m_path);
    QCOMPARE(shown(), person("Ana"));
    QVERIFY(boxesLocked());
    QCOMPARE(buttons(), QStringLiteral("N-B"));

    // The keyboard starts on "<<Regresar>>"; Tab goes through the boxes,
    // then "Nuevo", "Borrar", "Guardar"; the navigation bar takes no focus.
    m_screen->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_screen.data()));
    QCOMPARE(QApplication::focusWidget(), button("cmdregresar"));
    button("Command3")->setEnabled(true); // only enabled controls take the focus
    QStringList chain;
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(chain,
             (QStringList{"Text1", "Text2", "Text3", "Text4", "Text5", "cmd", "Command2",
                          "Command3", "cmdregresar"}));
}

void TestRegistry::nuevoThenGuardarStoresTwoBlanks()
{
    seed(m_path, {person("Ana")});
    open(m_path);
    m_screen->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_screen.data()));

    button("cmd")->click();
    QCOMPARE(shown(), BlankRecord);
    QVERIFY(!boxesLocked());
    QCOMPARE(buttons(), QStringLiteral("-G-"));
    QCOMPARE(QApplication::focusWidget(), box(1));
    QCOMPARE(stored(m_path).size(), 1); // not stored before "Guardar"

    button("Command3")->click();
    QCOMPARE(stored(m_path), (Records{person("Ana"), BlankRecord}));
    QCOMPARE(shown(), BlankRecord);
    QVERIFY(!boxesLocked()); // the boxes stay open after "Guardar"
    QCOMPARE(buttons(), QStringLiteral("N-B"));
    move(Move::Previous);
    QCOMPARE(shown(), person("Ana"));
}

void TestRegistry::typedValuesAreStoredAsText_data()
{
    QTest::addColumn<Record>("typed");
    QTest::newRow("plain") << person("Carmen");
    QTest::newRow("quotes and SQL")
        << Record{"O'Brien \"el Toro\"; DROP TABLE USUARIOS; --", "a@b.c' OR '1'='1",
                  "'); DELETE FROM USUARIOS; --", "08:00;", "ñandú ¿? 100%"};
}

void TestRegistry::typedValuesAreStoredAsText()
{
    QFETCH(Record, typed);
    seed(m_path, {person("Ana")});
    open(m_path);
    button("cmd")->click();
    for (int n = 1; n <= 5; ++n)
        type(box(n), typed[n - 1]); // after the two blanks
    button("Command3")->click();

    Record expected;
    for (const QString &value : typed)
        expected << Blanks + value;
    QCOMPARE(stored(m_path), (Records{person("Ana"), expected}));

    // Reopened, screen and database: the record is there as typed.
    open(m_path);
    QCOMPARE(shown(), person("Ana"));
    move(Move::Last);
    QCOMPARE(shown(), expected);
}

void TestRegistry::borrarDeletesAndShowsThePrevious_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<Move>("goTo");
    QTest::addColumn<Record>("shownAfter");
    QTest::addColumn<Records>("left");
    const Record ana = person("Ana"), beto = person("Beto"), caro = person("Caro");
    const Record none{"", "", "", "", ""};
    QTest::newRow("middle") << Records{ana, beto, caro} << Move::Next << ana << Records{ana, caro};
    QTest::newRow("last") << Records{ana, beto, caro} << Move::Last << beto << Records{ana, beto};
    QTest::newRow("first shows the new first")
        << Records{ana, beto, caro} << Move::First << beto << Records{beto, caro};
    QTest::newRow("the only one") << Records{ana} << Move::First << none << Records{};
}

void TestRegistry::borrarDeletesAndShowsThePrevious()
{
    QFETCH(Records, records);
    QFETCH(Move, goTo);
    QFETCH(Record, shownAfter);
    QFETCH(Records, left);
    seed(m_path, records);
    open(m_path);
    move(goTo);

    button("Command2")->click();
    QCOMPARE(stored(m_path), left);
    QCOMPARE(shown(), shownAfter);
    QCOMPARE(buttons(), QStringLiteral("N-B"));
    QCOMPARE(problems(), QStringList());

    // An empty table: empty locked boxes, and "Borrar" deletes nothing.
    if (left.isEmpty()) {
        QVERIFY(boxesLocked());
        button("Command2")->click();
        QCOMPARE(shown(), shownAfter);
        QCOMPARE(problems(), QStringList());
    }
}

void TestRegistry::borrarWithAnEmptyNameLocks()
{
    Record nameless = person("x");
    nameless[0].clear();
    seed(m_path, {nameless, person("Beto")});
    open(m_path);
    button("cmd")->click();
    button("Command3")->click();
    QVERIFY(!boxesLocked());

    move(Move::First);
    QCOMPARE(shown(), nameless);
    button("Command2")->click();
    QCOMPARE(stored(m_path).size(), 3);
    QCOMPARE(shown(), nameless);
    QVERIFY(boxesLocked());
    QCOMPARE(buttons(), QStringLiteral("N-B"));
}

void TestRegistry::navigationStopsAtBothEnds()
{
    seed(m_path, {person("Ana"), person("Beto"), person("Caro")});
    open(m_path);
    const QList<QPair<Move, QString>> steps{
        {Move::Previous, "Ana"}, {Move::First, "Ana"}, {Move::Next, "Beto"},
        {Move::Last, "Caro"},    {Move::Next, "Caro"}, {Move::Previous, "Beto"},
        {Move::First, "Ana"},
    };
    for (const auto &[step, name] : steps) {
        move(step);
        QCOMPARE(shown(), person(name));
    }
    QCOMPARE(question(), nullptr);
}

void TestRegistry::regresarMidAddKeepsThePendingRecord()
{
    seed(m_path, {person("Ana")});
    open(m_path);
    button("cmd")->click();
    type(box(1), QStringLiteral("Dora"));
    type(box(3), QStringLiteral("555"));

    button("cmdregresar")->click();
    QVERIFY(m_screen->isHidden());
    m_screen->show();
    const Record typed{"  Dora", Blanks, "  555", Blanks, Blanks};
    QCOMPARE(shown(), typed);
    QCOMPARE(buttons(), QStringLiteral("-G-"));
    QVERIFY(!boxesLocked());
    QCOMPARE(stored(m_path).size(), 1);

    button("Command3")->click();
    QCOMPARE(stored(m_path), (Records{person("Ana"), typed}));
}

void TestRegistry::leavingAPendingRecordAsks_data()
{
    QTest::addColumn<bool>("editExisting"); // else a new record
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<int>("storedAfter");
    QTest::newRow("new, store") << false << "&Guardar"
                                << "Ana" << 3;
    QTest::newRow("new, discard") << false << "&Descartar"
                                  << "Ana" << 2;
    QTest::newRow("new, stay") << false << "&Cancelar"
                               << "  Zoe" << 2;
    QTest::newRow("edited, store") << true << "&Guardar"
                                   << "Ana" << 2;
    QTest::newRow("edited, discard") << true << "&Descartar"
                                     << "Ana" << 2;
    QTest::newRow("edited, stay") << true << "&Cancelar"
                                  << "Beto Zoe" << 2;
}

void TestRegistry::leavingAPendingRecordAsks()
{
    QFETCH(bool, editExisting);
    QFETCH(QString, choice);
    QFETCH(QString, shownAfter);
    QFETCH(int, storedAfter);
    seed(m_path, {person("Ana"), person("Beto")});
    open(m_path);
    if (editExisting) {
        // Unlocked after a record was added and deleted; Beto is shown.
        button("cmd")->click();
        button("Command3")->click();
        button("Command2")->click();
        QCOMPARE(shown(), person("Beto"));
        type(box(1), QStringLiteral(" Zoe"));
    } else {
        move(Move::Last);
        button("cmd")->click();
        type(box(1), QStringLiteral("Zoe"));
    }
    const QString typed = box(1)->text();

    move(Move::First);
    QCOMPARE(shown()[0], typed); // not moved before the answer
    answer(choice);
    QCOMPARE(shown()[0], shownAfter);
    const Records now = stored(m_path);
    QCOMPARE(now.size(), storedAfter);
    QCOMPARE(now.last()[0] == typed, choice == QStringLiteral("&Guardar"));
    QCOMPARE(buttons(),
             !editExisting && choice == QStringLiteral("&Cancelar") ? QStringLiteral("-G-")
                                                                    : QStringLiteral("N-B"));
    QCOMPARE(problems(), QStringList());

    // After a discard, the record reads as stored.
    if (choice == QStringLiteral("&Descartar")) {
        move(Move::Last);
        QCOMPARE(question(), nullptr);
        QCOMPARE(shown(), person("Beto"));
    }
}

void TestRegistry::closingWithAPendingRecordAsks()
{
    seed(m_path, {person("Ana")});
    open(m_path);
    button("cmd")->click();
    type(box(1), QStringLiteral("Eva"));

    m_screen->setAttribute(Qt::WA_DeleteOnClose);
    m_screen->close();
    QVERIFY(m_screen->isVisible());
    answer(QStringLiteral("&Guardar"));
    QTRY_VERIFY(m_screen.isNull());
    QCOMPARE(stored(m_path).last()[0], QStringLiteral("  Eva"));
}

void TestRegistry::refusedStoreKeepsThePendingRecord_data()
{
    QTest::addColumn<bool>("readOnly"); // else locked by another connection
    QTest::newRow("locked") << false;
    QTest::newRow("read-only file (444), then writable (644)") << true;
}

void TestRegistry::refusedStoreKeepsThePendingRecord()
{
    QFETCH(bool, readOnly);
    seed(m_path, {person("Ana")});
    QVERIFY(QFile::setPermissions(
        m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    std::unique_ptr<ReadOnlyPath> readOnlyFile;
    if (readOnly) {
        readOnlyFile = std::make_unique<ReadOnlyPath>(m_path);
        if (!readOnlyFile->isReadOnly())
            LUM_SKIP_UNLESS_CI("this file system cannot make a file read-only for root");
    }
    open(m_path);
    QCOMPARE(shown(), person("Ana"));
    button("cmd")->click();
    type(box(1), QStringLiteral("Fede"));
    type(box(2), QStringLiteral("fede@casa.mx"));

    auto holder = std::make_unique<SqliteCheck>(m_path);
    if (!readOnly)
        QVERIFY(QSqlQuery(holder->db()).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    button("Command3")->click();
    QTRY_COMPARE(problems().size(), 1);
    QVERIFY2(problems()[0].contains(m_path), qPrintable(problems()[0]));
    const Record typed{"  Fede", "  fede@casa.mx", Blanks, Blanks, Blanks};
    QCOMPARE(shown(), typed);
    QCOMPARE(buttons(), QStringLiteral("-G-"));
    QVERIFY(!boxesLocked());
    QCOMPARE(stored(m_path), Records{person("Ana")});

    // Once the lock is gone, or the file writable, "Guardar" stores the
    // record, once, on the same screen.
    if (readOnly) {
        readOnlyFile->makeWritable();
        QCOMPARE(QFileInfo(m_path).permissions() & QFile::WriteOwner, QFile::WriteOwner);
    }
    holder.reset();
    button("Command3")->click();
    QCOMPARE(problems().size(), 1);
    QCOMPARE(stored(m_path), (Records{person("Ana"), typed}));
    QCOMPARE(shown(), typed);
    QCOMPARE(buttons(), QStringLiteral("N-B"));
    move(Move::First);
    QCOMPARE(shown(), person("Ana"));
    QCOMPARE(question(), nullptr);
}

void TestRegistry::longFieldsKeepEveryCharacter_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("40,000 characters") << 40000;
    QTest::newRow("1 MiB") << (1 << 20);
}

void TestRegistry::longFieldsKeepEveryCharacter()
{
    QFETCH(int, length);
    QString text(length, u'ñ');
    for (int i = 0; i < length; i += 1000)
        text[i] = QChar(u'0' + (i / 1000) % 10); // any cut shows
    Record ana = person("Ana");
    ana[1] = text;
    seed(m_path, {ana, person("Beto")});
    open(m_path);
    QCOMPARE(box(2)->text(), text);

    // Paged past untouched: nothing asked, nothing changed.
    move(Move::Next);
    QCOMPARE(question(), nullptr);
    QCOMPARE(shown(), person("Beto"));
    move(Move::First);
    QCOMPARE(shown(), ana);

    // Another field changed and stored: the long one stored whole.
    unlockOnRecord(QStringLiteral("Ana"));
    type(box(1), QStringLiteral(" Zoe"));
    move(Move::Last);
    answer(QStringLiteral("&Guardar"));
    Record edited = ana;
    edited[0] = QStringLiteral("Ana Zoe");
    QCOMPARE(stored(m_path), (Records{edited, person("Beto")}));

    // Pasted into a new record: whole, not a character less.
    button("cmd")->click();
    QGuiApplication::clipboard()->setText(text);
    box(3)->setFocus();
    box(3)->paste();
    button("Command3")->click();
    QCOMPARE(stored(m_path).last()[2], Blanks + text);
    QCOMPARE(problems(), QStringList());
}

void TestRegistry::recordDeletedByAnotherStation_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<Records>("storedAfter");
    QTest::addColumn<QString>("shownAfter");
    Record zoe = person("Beto");
    zoe[0] = QStringLiteral("Beto Zoe");
    QTest::newRow("stored as a new record")
        << "Guardar como &nuevo" << Records{person("Ana"), person("Caro"), zoe} << "Ana";
    QTest::newRow("kept pending") << "Dejar &pendiente" << Records{person("Ana"), person("Caro")}
                                  << "Beto Zoe";
}

void TestRegistry::recordDeletedByAnotherStation()
{
    QFETCH(QString, choice);
    QFETCH(Records, storedAfter);
    QFETCH(QString, shownAfter);
    seed(m_path, {person("Ana"), person("Beto"), person("Caro")});
    open(m_path);
    unlockOnRecord(QStringLiteral("Beto"));

    deleteElsewhere(m_path, QStringLiteral("Beto"));
    type(box(1), QStringLiteral(" Zoe"));
    move(Move::First);
    answer(QStringLiteral("&Guardar"));
    QMessageBox *gone = question(QStringLiteral("pregunta-borrado"));
    QVERIFY2(gone, "stored nothing, and said nothing");
    QVERIFY2(gone->text().contains(QStringLiteral("ya no existe")) && gone->text().contains(m_path),
             qPrintable(gone->text()));
    answer(choice);
    QCOMPARE(stored(m_path), storedAfter);
    QCOMPARE(shown()[0], shownAfter);
    QCOMPARE(problems(), QStringList());

    if (choice == QStringLiteral("Dejar &pendiente")) {
        // Still pending: leaving asks again, and can still store it anew.
        QCOMPARE(buttons(), QStringLiteral("N-B"));
        move(Move::First);
        answer(QStringLiteral("&Guardar"));
        answer(QStringLiteral("Guardar como &nuevo"));
        QCOMPARE(stored(m_path).last()[0], QStringLiteral("Beto Zoe"));
        QCOMPARE(stored(m_path).size(), 3);
        QCOMPARE(shown(), person("Ana"));
    }
}

void TestRegistry::writableAgainOnTheSameScreen_data()
{
    QTest::addColumn<bool>("edit"); // else "Borrar"
    QTest::newRow("an edited record") << true;
    QTest::newRow("Borrar") << false;
}

void TestRegistry::writableAgainOnTheSameScreen()
{
    QFETCH(bool, edit);
    seed(m_path, {person("Ana"), person("Beto")});
    QVERIFY(QFile::setPermissions(
        m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    ReadOnlyPath readOnly(m_path);
    if (!readOnly.isReadOnly())
        LUM_SKIP_UNLESS_CI("this file system cannot make a file read-only for root");
    open(m_path);
    unlockOnRecord(QStringLiteral("Beto"));
    Record zoe = person("Beto");
    zoe[0] = QStringLiteral("Beto Zoe");
    const auto tryOnce = [&] {
        if (!edit) {
            button("Command2")->click();
            return;
        }
        move(Move::First);
        answer(QStringLiteral("&Guardar"));
    };

    if (edit)
        type(box(1), QStringLiteral(" Zoe"));
    tryOnce();
    QTRY_COMPARE(problems().size(), 1);
    QVERIFY2(problems()[0].contains(QStringLiteral("readonly")), qPrintable(problems()[0]));
    QCOMPARE(shown(), edit ? zoe : person("Beto"));

    readOnly.makeWritable();
    tryOnce();
    QCOMPARE(problems().size(), 1);
    QCOMPARE(stored(m_path), edit ? (Records{person("Ana"), zoe}) : Records{person("Ana")});
    QCOMPARE(shown(), person("Ana"));
}

void TestRegistry::unusableDatabaseIsReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << "folder";
    QTest::newRow("not a database") << "text";
    QTest::newRow("a folder in its place") << "directory";
    QTest::newRow("table without its fields") << "table";
}

void TestRegistry::unusableDatabaseIsReported()
{
    QFETCH(QString, kind);
    const QByteArray notADatabase = QByteArray("NOMBRE;EMAIL\nAna;ana@casa.mx\n").repeated(100);
    QString path = m_path;
    if (kind == QStringLiteral("folder")) {
        path = m_dir->filePath(QStringLiteral("nueva/base.sqlite"));
    } else if (kind == QStringLiteral("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(notADatabase);
    } else if (kind == QStringLiteral("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        SqliteCheck check(path);
        QVERIFY(QSqlQuery(check.db()).exec(QStringLiteral("CREATE TABLE USUARIOS (NOMBRE TEXT)")));
    }
    open(path);
    QTRY_COMPARE(problems().size(), 1);
    QVERIFY2(problems()[0].contains(QDir::toNativeSeparators(QFileInfo(path).path())),
             qPrintable(problems()[0]));
    QCOMPARE(shown(), (Record{"", "", "", "", ""}));
    QVERIFY(boxesLocked());

    // Nothing to page, delete or add while the database stays unusable.
    move(Move::Next);
    button("Command2")->click();
    button("cmd")->click();
    QTRY_COMPARE(problems().size(), 2);
    QCOMPARE(buttons(), QStringLiteral("N-B"));
    QVERIFY(boxesLocked());
    if (kind == QStringLiteral("text")) { // left as it was
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), notADatabase);
    }

    // Once the folder is there, "Nuevo" opens the database and adds.
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        button("cmd")->click();
        QCOMPARE(buttons(), QStringLiteral("-G-"));
        button("Command3")->click();
        QCOMPARE(stored(path), Records{BlankRecord});
    }
}

void TestRegistry::charactersTheFileCannotKeep_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    const QString ana = QStringLiteral("Ana");
    // Found by fuzz_user_registry: SQLite gave these back otherwise.
    QTest::newRow("U+FFFF") << ana + QChar(0xFFFF) << ana + QChar::ReplacementCharacter;
    QTest::newRow("U+FFFE") << QChar(0xFFFE) + ana << QChar::ReplacementCharacter + ana;
    QTest::newRow("byte order mark first") << QChar::ByteOrderMark + ana << ana;
    QTest::newRow("two of them") << QString(2, QChar::ByteOrderMark) + ana << ana;
    QTest::newRow("lone surrogate") << ana + QChar(0xD800) << ana + QChar::ReplacementCharacter;
    // Kept as they are.
    QTest::newRow("byte order mark inside")
        << ana + QChar::ByteOrderMark + ana << ana + QChar::ByteOrderMark + ana;
    QTest::newRow("past U+FFFF") << QString::fromUtf8("casa \xf0\x9f\x8f\xa0")
                                 << QString::fromUtf8("casa \xf0\x9f\x8f\xa0");
    QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3) << QString::fromUtf8("a\0b", 3);
}

// What the registry holds is what the file gives back, on this connection
// and the next.
void TestRegistry::charactersTheFileCannotKeep()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(UserRegistry::storable(typed), kept);
    {
        UserRegistry registry(QStringLiteral("QSQLITE"), m_path);
        QVERIFY(registry.open());
        const int row = registry.addNew();
        QSqlTableModel *model = registry.model();
        QVERIFY(
            model->setData(model->index(row, registry.column(QStringLiteral("NOMBRE"))), typed));
        QCOMPARE(registry.value(row, QStringLiteral("NOMBRE")), kept);
        QCOMPARE(registry.store(row), row);
        QCOMPARE(registry.value(row, QStringLiteral("NOMBRE")), kept);
    }
    QCOMPARE(stored(m_path).value(0).value(0), kept);
}

QTEST_MAIN(TestRegistry)
#include "tst_registry.moc"
