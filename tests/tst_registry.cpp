// The users' screen against real SQLite files in a temporary folder, read
// back through a connection of the test's own.
#include "forms.h"
#include "users_screen.h"
#include "record_navigator.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

using Record = QStringList; // NOMBRE, EMAIL, TELEFONO, HRENTRADA, HRSALIDA
using Records = QList<Record>;
using Move = RecordNavigator::Move;

namespace {

// Each box holds these two spaces right after "Nuevo"; typed text lands after them, so a typed
// "Carmen" is stored as "  Carmen".
const QString Blanks = QStringLiteral("  ");
// What "Nuevo" then "Guardar" stores when nothing is typed: two spaces in each of the five fields.
const Record BlankRecord{Blanks, Blanks, Blanks, Blanks, Blanks};

// Types text as the keyboard would, accented letters included.
void type(QWidget *box, const QString &text)
{
    // Each character goes as one click with Qt::Key_unknown and the character as event text, so a
    // line edit inserts "ñ" or "¿" just as it would "a".
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

Record person(const QString &name)
{
    return {name, name.toLower() + QStringLiteral("@casa.mx"), QStringLiteral("555-0101"),
            QStringLiteral("08:00"), QStringLiteral("17:00")};
}

// A connection of the test's own to the file, closed on leaving.
class Check
{
public:
    // Opens the file under the fixed connection name "check"; a second Check made while one lives
    // would reuse that name.
    explicit Check(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(path);
        db.open();
    }
    // Any QSqlQuery on the connection must already be destroyed when it is removed, which is why
    // seed and stored keep their queries in an inner block.
    ~Check() { QSqlDatabase::removeDatabase(name()); }
    QSqlDatabase db() const { return QSqlDatabase::database(name()); }
    static QString name() { return QStringLiteral("check"); }
};

// Creates the USUARIOS table in a new file and inserts the records in the order given, so the
// first one gets the lowest ID.
void seed(const QString &path, const Records &records)
{
    Check check(path);
    {
        QSqlQuery query(check.db());
        // ID is AUTOINCREMENT, so ORDER BY ID in stored returns rows in insertion order.
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TABLE USUARIOS (ID INTEGER PRIMARY KEY AUTOINCREMENT, NOMBRE TEXT, "
            "EMAIL TEXT, TELEFONO TEXT, HRENTRADA TEXT, HRSALIDA TEXT)")));
        // One prepared statement, rebound for each record; the values go in as bound data, not as
        // SQL text.
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO USUARIOS (NOMBRE, EMAIL, TELEFONO, "
                                             "HRENTRADA, HRSALIDA) VALUES (?, ?, ?, ?, ?)")));
        for (const Record &record : records) {
            // record.value(i) gives an empty value for a missing field instead of going out of
            // range.
            for (int i = 0; i < 5; ++i)
                query.bindValue(i, record.value(i));
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
    }
}

// Reads every row back as text, in ID order, through the test's own connection rather than the
// screen's.
Records stored(const QString &path)
{
    Records records;
    Check check(path);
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

// Makes a file read-only. Root writes to any file whatever its mode, so
// under root the file is also made immutable; false when that cannot be.
class ReadOnlyFile
{
public:
    // Drops every write bit; under root it also runs chattr +i, and m_immutable records whether
    // that command exited with 0.
    explicit ReadOnlyFile(const QString &path)
        : m_path(path)
    {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (geteuid() == 0)
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {"+i", path}) == 0;
    }
    ~ReadOnlyFile() { makeWritable(); }
    // For a non-root user the mode change alone is enough; for root only a successful chattr
    // counts.
    bool isReadOnly() const { return geteuid() != 0 || m_immutable; }
    // Clears the immutable flag only if this object set it, then leaves the file owner read-write;
    // the destructor calls it too, so the file can be removed with the temporary folder.
    void makeWritable()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {"-i", m_path});
        m_immutable = false;
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    }

private:
    QString m_path;
    bool m_immutable = false;
};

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
    void unusableDatabaseIsReported_data();
    void unusableDatabaseIsReported();

private:
    UsersScreen *open(const QString &path);
    QLineEdit *box(int n) const;
    QPushButton *button(const char *name) const;
    Record shown() const;
    bool boxesLocked() const;
    // "Nuevo", "Guardar", "Borrar" enabled, as "NGB" with '-' for disabled.
    QString buttons() const;
    void move(Move move);
    QMessageBox *question() const;
    QStringList problems() const;
    void answer(const QString &caption);

    // A fresh temporary folder per test, made in init and removed in cleanup, so no test sees
    // another's database.
    std::unique_ptr<QTemporaryDir> m_dir;
    // QPointer turns null when the screen deletes itself, as with WA_DeleteOnClose, so cleanup and
    // open never delete it twice.
    QPointer<UsersScreen> m_screen;
    // base.sqlite inside m_dir; the file does not exist until seed or the screen creates it.
    QString m_path;
};

void TestRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QStringLiteral("base.sqlite"));
}

void TestRegistry::cleanup()
{
    // The screen goes before the folder, so its hold on the file ends before the file is removed.
    delete m_screen;
    m_dir.reset();
}

// Replaces any screen already open with a new one on path, so a second call reads the file afresh;
// an empty path leaves the screen to choose its default location.
UsersScreen *TestRegistry::open(const QString &path)
{
    ProgramOptions options;
    options.databasePath = path;
    delete m_screen;
    m_screen = new UsersScreen(options);
    m_screen->show();
    return m_screen;
}

QLineEdit *TestRegistry::box(int n) const
{
    // Boxes are named Text1 to Text5, n in that range, in the same order as the fields of a
    // Record.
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
    // Counts read-only boxes: five means locked, none means unlocked, and any mix logs a warning
    // and returns false.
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
    // Clicks the navigator's own button for the move, as a user would, so whatever the screen does
    // on a move runs.
    m_screen->findChild<RecordNavigator *>(QStringLiteral("Data1"))->button(move)->click();
}

QMessageBox *TestRegistry::question() const
{
    // The confirmation dialog is the QMessageBox named "pregunta"; hidden or absent it reads as
    // null, so null means nothing waits for an answer.
    auto *asking = m_screen->findChild<QMessageBox *>(QStringLiteral("pregunta"));
    return asking && asking->isVisible() ? asking : nullptr;
}

QStringList TestRegistry::problems() const
{
    QStringList texts;
    // Every other visible message box counts as a reported problem.
    for (QMessageBox *box : m_screen->findChildren<QMessageBox *>())
        if (box->objectName() != QStringLiteral("pregunta") && box->isVisible())
            texts << box->text();
    return texts;
}

void TestRegistry::answer(const QString &caption)
{
    QMessageBox *asking = question();
    QVERIFY(asking && asking->isVisible());
    // Captions must match exactly, mnemonic ampersand included, e.g. "&Guardar"; no match fails
    // the test.
    for (QAbstractButton *choice : asking->buttons())
        if (choice->text() == caption) {
            choice->click();
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(caption)));
}

void TestRegistry::freshMachineGetsTheDatabase()
{
    // XDG_DATA_HOME points at an empty folder, so the expected default is <home>/<application
    // name>/base.sqlite, which must not exist yet.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    const QString expected
        = home.filePath(QCoreApplication::applicationName()) + QStringLiteral("/base.sqlite");
    QCOMPARE(UserRegistry::defaultPath(), expected);
    QVERIFY(!QFile::exists(expected));

    // An empty path makes the screen use the default; opening creates the file, and its empty
    // table shows empty, locked boxes with no problem reported.
    open(QString());
    QVERIFY(QFile::exists(expected));
    QCOMPARE(m_screen->registry().path(), expected);
    QCOMPARE(shown(), (Record{"", "", "", "", ""}));
    QVERIFY(boxesLocked());
    QCOMPARE(buttons(), QStringLiteral("N-B"));
    QCOMPARE(problems(), QStringList());

    // Nuevo then Guardar proves the created file has a usable USUARIOS table.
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
    // Each row's tag is the object name layout looks up; the text boxes carry no caption, so their
    // caption check is skipped.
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
    // The row's data tag doubles as the object name, e.g. row "cmd" finds the Nuevo button.
    QWidget *control = m_screen->findChild<QWidget *>(QLatin1String(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->geometry(), place);
    // Push buttons are checked by their text property; the navigator "Data1" is not one, so its
    // "caption" property is read instead.
    if (!caption.isEmpty())
        QCOMPARE(
            control->property(qobject_cast<QPushButton *>(control) ? "text" : "caption").toString(),
            caption);
}

void TestRegistry::opensOnTheFirstRecordLocked()
{
    // Two records, so the screen must show the first of them, Ana, not the last.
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
    // Guardar is disabled on opening; enabling it puts it in the tab order so its place can be
    // checked.
    button("Command3")->setEnabled(true); // only enabled controls take the focus
    QStringList chain;
    // Nine Tab presses visit the eight other focusable controls and return to "<<Regresar>>",
    // which shows the chain wraps around.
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

    // Nuevo blanks and unlocks the boxes, leaves only Guardar enabled and puts the cursor in the
    // first box.
    button("cmd")->click();
    QCOMPARE(shown(), BlankRecord);
    QVERIFY(!boxesLocked());
    QCOMPARE(buttons(), QStringLiteral("-G-"));
    QCOMPARE(QApplication::focusWidget(), box(1));
    QCOMPARE(stored(m_path).size(), 1); // not stored before "Guardar"

    // Guardar appends the blank record after Ana; Previous then showing Ana proves the new record
    // is last.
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
    // Quotes, semicolons and SQL text must come back character for character, stored as values;
    // the last field adds non-ASCII letters.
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
    // Nuevo leaves two spaces in each box and typing appends, so expected prefixes Blanks to every
    // value.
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
    // Per row: the seeded records, the move made before Borrar, what the boxes show after
    // deleting, and what stays in the table.
    QTest::addColumn<Records>("records");
    QTest::addColumn<Move>("goTo");
    QTest::addColumn<Record>("shownAfter");
    QTest::addColumn<Records>("left");
    const Record ana = person("Ana"), beto = person("Beto"), caro = person("Caro");
    const Record none{"", "", "", "", ""};
    // From Ana, Next reaches Beto; deleting it shows the previous record, Ana, and leaves Ana and
    // Caro.
    QTest::newRow("middle") << Records{ana, beto, caro} << Move::Next << ana << Records{ana, caro};
    QTest::newRow("last") << Records{ana, beto, caro} << Move::Last << beto << Records{ana, beto};
    // The first record has no previous, so deleting Ana shows the record now first, Beto.
    QTest::newRow("first shows the new first")
        << Records{ana, beto, caro} << Move::First << beto << Records{beto, caro};
    // Deleting the sole record leaves an empty table and empty boxes, not the two-space blanks of
    // Nuevo.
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
        // With nothing left, a second Borrar must neither change the boxes nor raise a problem.
        QVERIFY(boxesLocked());
        button("Command2")->click();
        QCOMPARE(shown(), shownAfter);
        QCOMPARE(problems(), QStringList());
    }
}

void TestRegistry::borrarWithAnEmptyNameLocks()
{
    // person("x") with the name cleared: a record whose NOMBRE is empty, seeded first.
    Record nameless = person("x");
    nameless[0].clear();
    seed(m_path, {nameless, person("Beto")});
    open(m_path);
    // Nuevo then Guardar adds a third record and leaves the boxes unlocked, so the lock checked
    // later comes from Borrar.
    button("cmd")->click();
    button("Command3")->click();
    QVERIFY(!boxesLocked());

    move(Move::First);
    QCOMPARE(shown(), nameless);
    // Borrar on a record with an empty name deletes nothing (three rows remain), keeps it shown
    // and locks the boxes.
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
    // Previous on the first record and Next on the last stay put; First and Last jump from
    // anywhere.
    const QList<QPair<Move, QString>> steps{
        {Move::Previous, "Ana"}, {Move::First, "Ana"}, {Move::Next, "Beto"},
        {Move::Last, "Caro"},    {Move::Next, "Caro"}, {Move::Previous, "Beto"},
        {Move::First, "Ana"},
    };
    for (const auto &[step, name] : steps) {
        move(step);
        QCOMPARE(shown(), person(name));
    }
    // Nothing was pending, so no move asked a question.
    QCOMPARE(question(), nullptr);
}

void TestRegistry::regresarMidAddKeepsThePendingRecord()
{
    seed(m_path, {person("Ana")});
    open(m_path);
    button("cmd")->click();
    type(box(1), QStringLiteral("Dora"));
    type(box(3), QStringLiteral("555"));

    // Regresar only hides the screen: shown again, it still has the typed values, Guardar alone
    // enabled and open boxes, and nothing has been stored.
    button("cmdregresar")->click();
    QVERIFY(m_screen->isHidden());
    m_screen->show();
    const Record typed{"  Dora", Blanks, "  555", Blanks, Blanks};
    QCOMPARE(shown(), typed);
    QCOMPARE(buttons(), QStringLiteral("-G-"));
    QVERIFY(!boxesLocked());
    QCOMPARE(stored(m_path).size(), 1);

    // The pending record survives the hide and is stored as typed.
    button("Command3")->click();
    QCOMPARE(stored(m_path), (Records{person("Ana"), typed}));
}

void TestRegistry::leavingAPendingRecordAsks_data()
{
    // Per row: edit an existing record or add one, the caption pressed in the question, the name
    // shown after, and the row count after.
    QTest::addColumn<bool>("editExisting"); // else a new record
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<int>("storedAfter");
    // Storing a new record adds a third row, then the move goes ahead to Ana.
    QTest::newRow("new, store") << false << "&Guardar"
                                << "Ana" << 3;
    QTest::newRow("new, discard") << false << "&Descartar"
                                  << "Ana" << 2;
    // Cancelar keeps the new record pending, so "  Zoe" stays shown and nothing is stored.
    QTest::newRow("new, stay") << false << "&Cancelar"
                               << "  Zoe" << 2;
    // Storing an edit updates Beto's row in place: the count stays two and the last name becomes
    // "Beto Zoe".
    QTest::newRow("edited, store") << true << "&Guardar"
                                   << "Ana" << 2;
    QTest::newRow("edited, discard") << true << "&Descartar"
                                     << "Ana" << 2;
    // " Zoe" typed after "Beto" gives "Beto Zoe", still shown when Cancelar keeps the edit.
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
        // Starts from the last record, so the later First move is a real change of position.
        move(Move::Last);
        button("cmd")->click();
        type(box(1), QStringLiteral("Zoe"));
    }
    const QString typed = box(1)->text();

    // Moving away with a pending record opens the question instead of moving.
    move(Move::First);
    QCOMPARE(shown()[0], typed); // not moved before the answer
    answer(choice);
    QCOMPARE(shown()[0], shownAfter);
    const Records now = stored(m_path);
    QCOMPARE(now.size(), storedAfter);
    // The last row holds the typed name only when Guardar was pressed: for a new record it is the
    // added row, for an edit it is Beto's row.
    QCOMPARE(now.last()[0] == typed, choice == QStringLiteral("&Guardar"));
    // Only a new record kept by Cancelar stays in add mode with Guardar alone enabled; every other
    // outcome returns to "N-B".
    QCOMPARE(buttons(),
             !editExisting && choice == QStringLiteral("&Cancelar") ? QStringLiteral("-G-")
                                                                    : QStringLiteral("N-B"));
    QCOMPARE(problems(), QStringList());

    // After a discard, the record reads as stored.
    if (choice == QStringLiteral("&Descartar")) {
        // Beto's row was not touched, and Last now moves without a question since nothing is
        // pending.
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

    // With WA_DeleteOnClose the widget deletes itself once a close goes through, turning m_screen
    // null.
    m_screen->setAttribute(Qt::WA_DeleteOnClose);
    // A pending record makes close() ask first, so the window is still visible after it.
    m_screen->close();
    QVERIFY(m_screen->isVisible());
    answer(QStringLiteral("&Guardar"));
    // The deletion is deferred, so the test waits for the QPointer to clear before reading the
    // file.
    QTRY_VERIFY(m_screen.isNull());
    QCOMPARE(stored(m_path).last()[0], QStringLiteral("  Eva"));
}

void TestRegistry::refusedStoreKeepsThePendingRecord_data()
{
    // The store is refused either because another connection holds an exclusive lock or because
    // the file cannot be written.
    QTest::addColumn<bool>("readOnly"); // else locked by another connection
    QTest::newRow("locked") << false;
    QTest::newRow("read-only file") << true;
}

void TestRegistry::refusedStoreKeepsThePendingRecord()
{
    QFETCH(bool, readOnly);
    seed(m_path, {person("Ana")});
    std::unique_ptr<ReadOnlyFile> readOnlyFile;
    if (readOnly) {
        // Made read-only before the screen opens, so the screen's connection starts on a file it
        // cannot write.
        readOnlyFile = std::make_unique<ReadOnlyFile>(m_path);
        // Root ignores file modes; when chattr failed as well, this row cannot be tested.
        if (!readOnlyFile->isReadOnly())
            QSKIP("this file system cannot make a file read-only for root");
    }
    open(m_path);
    QCOMPARE(shown(), person("Ana"));
    button("cmd")->click();
    type(box(1), QStringLiteral("Fede"));
    type(box(2), QStringLiteral("fede@casa.mx"));

    // A second connection; for the lock row it starts an exclusive transaction, so the screen's
    // write is refused while it lasts.
    auto holder = std::make_unique<Check>(m_path);
    if (!readOnly)
        QVERIFY(QSqlQuery(holder->db()).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    button("Command3")->click();
    QTRY_COMPARE(problems().size(), 1);
    // The report names the database file, and the typed values, add mode and open boxes are all
    // kept.
    QVERIFY2(problems()[0].contains(m_path), qPrintable(problems()[0]));
    const Record typed{"  Fede", "  fede@casa.mx", Blanks, Blanks, Blanks};
    QCOMPARE(shown(), typed);
    QCOMPARE(buttons(), QStringLiteral("-G-"));
    QVERIFY(!boxesLocked());

    // "Guardar" can be pressed again. SQLite reads a file it could not
    // write as read-only until it is opened again: still refused, still
    // pending. Once the lock is gone, the record is stored, once.
    if (readOnly)
        readOnlyFile->makeWritable();
    // Destroying the holder closes its connection and with it the exclusive transaction.
    holder.reset();
    button("Command3")->click();
    if (readOnly) {
        // A second report appears and nothing is added.
        QTRY_COMPARE(problems().size(), 2);
        QCOMPARE(shown(), typed);
        QCOMPARE(buttons(), QStringLiteral("-G-"));
        QCOMPARE(stored(m_path), Records{person("Ana")});
        return;
    }
    // The lock row: the retry stores exactly one record, adds no report, and returns to "N-B".
    QCOMPARE(problems().size(), 1);
    QCOMPARE(stored(m_path), (Records{person("Ana"), typed}));
    QCOMPARE(shown(), typed);
    QCOMPARE(buttons(), QStringLiteral("N-B"));
}

void TestRegistry::unusableDatabaseIsReported_data()
{
    QTest::addColumn<QString>("kind");
    // Tags pick the failure: a path inside a folder that does not exist, a text file, a directory
    // where the file should be, or a USUARIOS table with only NOMBRE.
    QTest::newRow("missing folder") << "folder";
    QTest::newRow("not a database") << "text";
    QTest::newRow("a folder in its place") << "directory";
    QTest::newRow("table without its fields") << "table";
}

void TestRegistry::unusableDatabaseIsReported()
{
    QFETCH(QString, kind);
    // Plain text written at the path; at the end it must read back byte for byte, so the screen
    // must leave it untouched.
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
        Check check(path);
        // Made through the test's connection, so the screen finds a USUARIOS table lacking the
        // other columns.
        QVERIFY(QSqlQuery(check.db()).exec(QStringLiteral("CREATE TABLE USUARIOS (NOMBRE TEXT)")));
    }
    open(path);
    QTRY_COMPARE(problems().size(), 1);
    // The report names the folder of the path in the platform's own separators.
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
        // Creating the missing folder is enough: the next Nuevo opens and creates the database,
        // and Guardar stores a blank record there.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        button("cmd")->click();
        QCOMPARE(buttons(), QStringLiteral("-G-"));
        button("Command3")->click();
        QCOMPARE(stored(path), Records{BlankRecord});
    }
}

QTEST_MAIN(TestRegistry)
#include "tst_registry.moc"
