// The contents and members screens: their texts, focus and ways back.
#include "station/shell/contents_screen.h"
#include "station/shell/main_window.h"
#include "station/shell/members_screen.h"

#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeLast(); // after the last line end
    return lines;
}

QWidget *topLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name)
            return w;
    return nullptr;
}

} // namespace

class TestSideScreens : public QObject
{
    Q_OBJECT

private slots:
    void documentationText();
    void documentationQuotedLines_data();
    void documentationQuotedLines();
    void membersText();
    void typedTextLastsWhileHiddenOnly_data();
    void typedTextLastsWhileHiddenOnly();
    void membersListTakesNoTab();
    void f1OpensContentsAndRegresarBringsTheMainWindowBack();
};

void TestSideScreens::documentationText()
{
    const QString text = ContentsScreen::documentationText();
    QCOMPARE(text.size(), 3240);
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    const QStringList lines = linesOf(text);
    QCOMPARE(lines.size(), 76);
    for (const QString &line : lines)
        QVERIFY2(!line.contains(u'\r') && !line.contains(u'\n'), qPrintable(line));
    QCOMPARE(lines.first(), QStringLiteral("*Objetivo:"));
    QCOMPARE(lines[1], QString());

    ContentsScreen screen;
    auto *box = screen.findChild<QPlainTextEdit *>(QStringLiteral("txtcontenido"));
    QCOMPARE(box->toPlainText(), QString(text).replace(QStringLiteral("\r\n"), "\n"));
    QVERIFY(!box->isReadOnly());
    QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void TestSideScreens::documentationQuotedLines_data()
{
    QTest::addColumn<QStringList>("expected"); // one after another, in this order
    const QString heading
        = QStringLiteral("*Acciones realizadas hasta este momento en el programa (");
    QTest::newRow("headings") << QStringList{
        heading + "25/marzo/04):", heading + "11/abril/04):", heading + "18/abril/04)",
        heading + "2/mayo/04)",    heading + "9/mayol/04)",   heading + "12/mayo/04)",
    };
    QTest::newRow("2 May") << QStringList{
        "-> Codigo internet 10%", "-> Codigo serie 10%", "-> Codigo casa 50%", "", "",
        heading + "9/mayol/04)"};
    QTest::newRow("9 May") << QStringList{"-> Codigo internet 50%", "-> Codigo serie 50%",
                                          "-> Codigo casa 75%", "", heading + "12/mayo/04)"};
    QTest::newRow("12 May, no blank line after its heading")
        << QStringList{heading + "12/mayo/04)",
                       "-> Codigo completo y funcionalidad tambien, se acompleto la ayuda para "
                       "el programa",
                       "-> Codigo internet 100%",
                       "-> Codigo serie 100%",
                       "-> Codigo casa 100%",
                       "",
                       "",
                       "F.A.Q.",
                       "",
                       "",
                       QString::fromUtf8("1.- ¿Cómo manipulo la casa desde internet?")};
    QTest::newRow("questions") << QStringList{
        QString::fromUtf8("2.- ¿Se puede chatear con el programa de la casa?"),
        "R: si, pero deberas de tener cuidado con las palabras que escribes",
        "",
        QString::fromUtf8("3.-¿Se puede controlar la casa con los checkbox?"),
        "R: Si, pero solo desde la computadora principal",
        "",
        QString::fromUtf8("4.- ¿Existen rutinas personalizadas?")};
}

void TestSideScreens::documentationQuotedLines()
{
    QFETCH(QStringList, expected);
    const QStringList lines = linesOf(ContentsScreen::documentationText());
    const int first = lines.indexOf(expected.first());
    QVERIFY2(first >= 0, qPrintable(expected.first()));
    // The headings in order, each followed by its first item; the other
    // lists are consecutive lines.
    if (QTest::currentDataTag() == QByteArrayLiteral("headings")) {
        const QStringList arrows{"  ->", "->", "->", "-.>", "->", "-> "};
        int previous = -1;
        for (int i = 0; i < expected.size(); ++i) {
            const int at = lines.indexOf(expected[i]);
            QVERIFY2(at > previous, qPrintable(expected[i]));
            QVERIFY2(lines[at + 1].startsWith(arrows[i]), qPrintable(lines[at + 1]));
            previous = at;
        }
        return;
    }
    QCOMPARE(lines.mid(first, expected.size()), expected);
}

void TestSideScreens::membersText()
{
    const QString text = MembersScreen::membersText();
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    const QStringList members = linesOf(text);
    QCOMPARE(members.size(), 5);
    QStringList firstSurnames;
    for (const QString &member : members) {
        QVERIFY2(member.split(u' ').size() >= 3, qPrintable(member)); // two surnames, a name
        QVERIFY(!member.contains(u'\r') && !member.contains(u'\n'));
        firstSurnames << member.section(u' ', 0, 0);
    }
    QStringList sorted = firstSurnames;
    QCollator spanish{QLocale(QLocale::Spanish)};
    std::sort(sorted.begin(), sorted.end(), spanish);
    QCOMPARE(firstSurnames, sorted);

    MembersScreen screen;
    QCOMPARE(screen.windowTitle(), QStringLiteral("Form1"));
    auto *list = screen.findChild<QPlainTextEdit *>(QStringLiteral("txtIntegrantes"));
    QCOMPARE(list->toPlainText(), QString(text).replace(QStringLiteral("\r\n"), "\n"));
}

void TestSideScreens::typedTextLastsWhileHiddenOnly_data()
{
    QTest::addColumn<bool>("contents"); // else members
    QTest::newRow("contents") << true;
    QTest::newRow("members") << false;
}

void TestSideScreens::typedTextLastsWhileHiddenOnly()
{
    QFETCH(bool, contents);
    const auto make = [contents]() -> std::unique_ptr<QWidget> {
        if (contents)
            return std::make_unique<ContentsScreen>();
        return std::make_unique<MembersScreen>();
    };
    const QString name
        = contents ? QStringLiteral("txtcontenido") : QStringLiteral("txtIntegrantes");
    auto screen = make();
    screen->show();
    auto *box = screen->findChild<QPlainTextEdit *>(name);
    const QString original = box->toPlainText();
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, QStringLiteral("nota"));
    const QString typed = box->toPlainText();
    QVERIFY(typed != original);

    screen->findChild<QPushButton *>(contents ? "cmdregresar" : "cmdRegresar")->click();
    QVERIFY(screen->isHidden());
    screen->show();
    QCOMPARE(box->toPlainText(), typed);

    // A new screen, as after closing it or a restart, has the text as written.
    screen = make();
    QCOMPARE(screen->findChild<QPlainTextEdit *>(name)->toPlainText(), original);
}

void TestSideScreens::membersListTakesNoTab()
{
    MembersScreen screen;
    screen.show();
    screen.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    auto *list = screen.findChild<QPlainTextEdit *>(QStringLiteral("txtIntegrantes"));
    auto *back = screen.findChild<QPushButton *>(QStringLiteral("cmdRegresar"));
    QCOMPARE(QApplication::focusWidget(), back);
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), back);
    }
    // A click puts the caret in it; Tab then leaves it, as it entered nothing.
    list->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), list);
    const QString before = list->toPlainText();
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), back);
    QCOMPARE(list->toPlainText(), before);
}

void TestSideScreens::f1OpensContentsAndRegresarBringsTheMainWindowBack()
{
    QTemporaryDir data;
    StationOptions options;
    options.databasePath = data.filePath(QStringLiteral("base.sqlite"));
    MainWindow main(options);
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));

    QTest::keyClick(&main, Qt::Key_F1);
    QWidget *contents = topLevel(QStringLiteral("frmcontenido"));
    QVERIFY(contents && contents->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(contents));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtcontenido"));

    // F1 in another window of the station does nothing.
    main.findChild<QAction *>(QStringLiteral("mnuayuda_integrantes"))->trigger();
    QWidget *members = topLevel(QStringLiteral("frmIntegrantes"));
    contents->hide();
    QVERIFY(QTest::qWaitForWindowActive(members));
    QTest::keyClick(members, Qt::Key_F1);
    QVERIFY(contents->isHidden());

    main.findChild<QAction *>(QStringLiteral("mnuayuda_contenido"))->trigger();
    QVERIFY(QTest::qWaitForWindowActive(contents));
    contents->findChild<QPushButton *>(QStringLiteral("cmdregresar"))->click();
    QVERIFY(contents->isHidden());
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QVERIFY(members->isVisible()); // only "Contenido" went
}

QTEST_MAIN(TestSideScreens)
#include "tst_side_screens.moc"
