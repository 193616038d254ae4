// What every window of the three programs does alike: Enter on a focused
// button presses that button and not the window's default; a focused plan
// button keeps its face's exact colour; a window's client area opens where
// its form places it.
#include "board/board_window.h"
#include "help/help_screen.h"
#include "help/help_texts.h"
#include "remote/remote_window.h"
#include "shared/widgets/colour_button.h"
#include "shared/widgets/forms.h"
#include "shared/widgets/house_plan.h"
#include "station/shell/contents_screen.h"
#include "station/shell/main_window.h"
#include "station/shell/members_screen.h"
#include "station/shell/users_screen.h"
#include "tests/support/station_fixture.h"

#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>

#include <functional>

namespace {

// Whatever one row's window needs, kept until the row ends.
struct Rig
{
    PanelRig panel;
    QTcpServer station;
    QTemporaryDir folder;
    std::unique_ptr<QWidget> window; // any but the panel
    QWidget *shown = nullptr;        // the row's window, the panel too
    RemoteWindow *client = nullptr;
    HelpScreen *help = nullptr;
    bool mainWindowWanted = false;

    template <typename T = QWidget> T *control(const QString &name) const
    {
        T *found = shown->findChild<T *>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    QString text(const QString &box) const { return control<QLineEdit>(box)->text(); }
};

// One row: the window in the state of the row, the button to focus, and
// whether that button's own action has run.
struct EnterCase
{
    std::function<QWidget *(Rig &)> open;
    QString button;
    std::function<bool(Rig &)> pressed;
};

QWidget *openPanel(Rig &rig)
{
    if (!rig.panel.open())
        return nullptr;
    return rig.panel.panel.get();
}

QWidget *openClient(Rig &rig)
{
    rig.station.listen(QHostAddress::LocalHost, 0);
    ProgramOptions options;
    options.remoteHost = QStringLiteral("127.0.0.1");
    options.tcpPort = rig.station.serverPort();
    auto *client = new RemoteWindow(options);
    rig.window.reset(client);
    rig.client = client;
    // Something in the entry, for "Enviar" to send should it be pressed.
    client->findChild<QLineEdit *>(QStringLiteral("txtdisplay"))->setText(QStringLiteral("c1"));
    return client;
}

QWidget *openHelp(Rig &rig, const HelpScreenVariant &variant)
{
    rig.help = new HelpScreen(variant);
    rig.window.reset(rig.help);
    return rig.help;
}

QStringList clientLog(const Rig &rig)
{
    return logLines(rig.client);
}

} // namespace

Q_DECLARE_METATYPE(EnterCase)

class TestWindowRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void enterOnAFocusedButton_data();
    void enterOnAFocusedButton();
    void focusedPlanButtonKeepsItsFace_data();
    void focusedPlanButtonKeepsItsFace();
    void clientAreaPlaces_data();
    void clientAreaPlaces();
};

void TestWindowRules::enterOnAFocusedButton_data()
{
    QTest::addColumn<EnterCase>("rowCase");
    QTest::addColumn<QString>("defaultButton"); // the window's, when Enter comes; "" for none
    QTest::addColumn<int>("key");

    QTest::newRow("frmControl: C&errar Sesion, a name typed")
        << EnterCase{[](Rig &rig) {
                         QWidget *panel = openPanel(rig);
                         if (panel)
                             QTest::keyClicks(panel->findChild<QLineEdit *>("txtnombre"),
                                              QStringLiteral("tobiel"));
                         return panel;
                     },
                     "cmdsesion",
                     [](Rig &rig) {
                         // Signed out: the name box emptied, no name checked.
                         return rig.panel.beeps == 0 && rig.text("txtnombre").isEmpty()
                             && rig.control("txtnombre")->isEnabled();
                     }}
        << "cmdnombre" << int(Qt::Key_Return);
    QTest::newRow("frmControl: Transmitir, a password typed") << EnterCase{
        [](Rig &rig) {
            QWidget *panel = openPanel(rig);
            if (panel) {
                rig.panel.typeName(QStringLiteral("tobiel"));
                rig.panel.beeps = 0;
                QTest::keyClicks(panel->findChild<QLineEdit *>("txtpassword"), OwnPasswords[0]);
                panel->findChild<QLineEdit *>("txtdisplay")->setText("co");
            }
            return panel;
        },
        "cmdtransmitir",
        [](Rig &rig) {
            // "co" went out; the password was not checked.
            return rig.panel.cable->waitForReceived(2, 2000) && rig.panel.cable->received() == "co"
                && rig.text("txtpassword") == OwnPasswords[0]
                && rig.control("txtpassword")->isEnabled() && rig.control("cmdtobiel")->isHidden();
        }} << "cmdpassword" << int(Qt::Key_Enter);
    QTest::newRow("frmControl: a plan button, a name typed")
        << EnterCase{[](Rig &rig) {
                         QWidget *panel = openPanel(rig);
                         if (panel)
                             QTest::keyClicks(panel->findChild<QLineEdit *>("txtnombre"),
                                              QStringLiteral("osvan"));
                         return panel;
                     },
                     "cmdsala",
                     [](Rig &rig) {
                         // A plan button does nothing, and the name stays unchecked.
                         return rig.panel.beeps == 0 && rig.text("txtnombre") == "osvan"
                             && rig.control("txtnombre")->isEnabled();
                     }}
        << "cmdnombre" << int(Qt::Key_Return);
    QTest::newRow("cliente: Conectar/Desconectar, a text typed") << EnterCase{
        openClient, "cmdConectar", [](Rig &rig) {
            // An attempt, and nothing sent.
            return clientLog(rig).value(0) == QStringLiteral("[Conectando..]")
                && !clientLog(rig).contains(QString::fromUtf8("[Sin Conexión]"))
                && rig.text("txtdisplay") == "c1";
        }} << "cmdEnviar" << int(Qt::Key_Return);
    QTest::newRow("cliente: Ayuda, a text typed") << EnterCase{
        openClient, "cmdAyuda", [](Rig &rig) {
            return rig.client->helpScreen() && rig.client->helpScreen()->isVisible()
                && clientLog(rig).isEmpty() && rig.text("txtdisplay") == "c1";
        }} << "cmdEnviar" << int(Qt::Key_Enter);
    QTest::newRow("frmAyuda2: validar") << EnterCase{
        [](Rig &rig) { return openHelp(rig, HelpScreenVariant::station()); }, "cmdnombre",
        [](Rig &rig) { return rig.help->explanation() == controlExplanation(u"cmdnombre"); }}
                                        << "" << int(Qt::Key_Return);
    QTest::newRow("frmAyuda: Transmitir") << EnterCase{
        [](Rig &rig) { return openHelp(rig, HelpScreenVariant::remote()); }, "cmdtransmitir",
        [](Rig &rig) { return rig.help->explanation() == controlExplanation(u"cmdtransmitir"); }}
                                          << "" << int(Qt::Key_Enter);
    QTest::newRow("frmComandos: Nuevo")
        << EnterCase{[](Rig &rig) {
                         StationOptions options;
                         options.databasePath = rig.folder.filePath("base.sqlite");
                         rig.window = std::make_unique<UsersScreen>(options);
                         return rig.window.get();
                     },
                     "cmd",
                     [](Rig &rig) {
                         // A new record started: two blanks, "Guardar" on.
                         return rig.text("Text1") == "  " && rig.control("Command3")->isEnabled()
                             && !rig.control("cmd")->isEnabled();
                     }}
        << "" << int(Qt::Key_Return);
    QTest::newRow("frmcontenido: regresar")
        << EnterCase{[](Rig &rig) {
                         auto *screen = new ContentsScreen;
                         rig.window.reset(screen);
                         QObject::connect(screen, &ContentsScreen::mainWindowWanted, screen,
                                          [&rig] { rig.mainWindowWanted = true; });
                         return screen;
                     },
                     "cmdregresar",
                     [](Rig &rig) { return rig.shown->isHidden() && rig.mainWindowWanted; }}
        << "" << int(Qt::Key_Return);
    QTest::newRow("frmIntegrantes: regresar")
        << EnterCase{[](Rig &rig) {
                         rig.window = std::make_unique<MembersScreen>();
                         return rig.window.get();
                     },
                     "cmdRegresar", [](Rig &rig) { return rig.shown->isHidden(); }}
        << "" << int(Qt::Key_Enter);
}

// The window has the keyboard; the button has the focus; Enter (or the
// keypad's Enter) runs that button's action, and the default's does not.
void TestWindowRules::enterOnAFocusedButton()
{
    QFETCH(EnterCase, rowCase);
    QFETCH(QString, defaultButton);
    QFETCH(int, key);

    Rig rig;
    QWidget *window = rowCase.open(rig);
    QVERIFY(window);
    rig.shown = window;
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    QPushButton *theDefault = nullptr;
    for (QPushButton *button : window->findChildren<QPushButton *>())
        if (button->isDefault())
            theDefault = button;
    QCOMPARE(theDefault ? theDefault->objectName() : QString(), defaultButton);
    auto *button = window->findChild<QPushButton *>(rowCase.button);
    QVERIFY(button);
    QSignalSpy buttonPresses(button, &QPushButton::clicked);
    std::unique_ptr<QSignalSpy> defaultPresses;
    if (theDefault)
        defaultPresses = std::make_unique<QSignalSpy>(theDefault, &QPushButton::clicked);

    button->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    QCOMPARE(buttonPresses.size(), 1);
    if (defaultPresses)
        QCOMPARE(defaultPresses->size(), 0);
    QVERIFY(rowCase.pressed(rig));
}

void TestWindowRules::focusedPlanButtonKeepsItsFace_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("lit");

    for (const char *window : {"frmControl", "frmLumboard", "frmAyuda2", "cliente", "frmAyuda"}) {
        QTest::addRow("%s, lit", window) << window << true;
        QTest::addRow("%s, dark", window) << window << false;
    }
}

// A room of the plan, lit or darkened, is grabbed before and after the
// focus comes to it with Tab: the face keeps its exact colour, and the only
// pixels that change are those of the focus ring inside the border.
void TestWindowRules::focusedPlanButtonKeepsItsFace()
{
    QFETCH(QString, window);
    QFETCH(bool, lit);

    Rig rig;
    HousePlan *plan = nullptr;
    if (window == "frmControl") {
        QVERIFY(rig.panel.open());
        plan = rig.panel.panel->plan();
    } else if (window == "frmLumboard") {
        auto *board = new BoardWindow(rig.panel.cable->slaveName());
        rig.window.reset(board);
        plan = board->plan();
    } else if (window == "cliente") {
        openClient(rig);
        plan = rig.client->plan();
    } else {
        openHelp(rig,
                 window == "frmAyuda2" ? HelpScreenVariant::station()
                                       : HelpScreenVariant::remote());
        plan = rig.help->plan();
    }
    QWidget *shown = plan->window();
    shown->show();
    shown->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown));

    const RoomId room = RoomId::sala;
    if (lit)
        plan->lightRoom(room);
    else
        plan->darkenRoom(room);
    const QColor face = lit ? HousePlan::litColour() : HousePlan::darkColour();
    ColourButton *button = plan->button(room);

    // The control before it in the tab order takes the focus; Tab moves on.
    QWidget *before = button->previousInFocusChain();
    while (!(before->isVisible() && before->isEnabled() && (before->focusPolicy() & Qt::TabFocus)))
        before = before->previousInFocusChain();
    before->setFocus(Qt::OtherFocusReason);
    const QImage unfocused = button->grab().toImage();
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    const QImage focused = button->grab().toImage();

    QCOMPARE(QColor(focused.pixel(4, 4)), face);
    QCOMPARE(QColor(focused.pixel(focused.width() - 5, focused.height() - 5)), face);
    const QRect ring(3, 3, focused.width() - 6, focused.height() - 6);
    const auto onRing = [&ring](int x, int y) {
        return ring.contains(x, y)
            && (x == ring.left() || x == ring.right() || y == ring.top() || y == ring.bottom());
    };
    int ringPixels = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            if (focused.pixel(x, y) == unfocused.pixel(x, y))
                continue;
            QVERIFY2(onRing(x, y), qPrintable(QStringLiteral("(%1, %2) changed").arg(x).arg(y)));
            ++ringPixels;
        }
    }
    // The focus shows: a dotted ring changes a third of its pixels.
    const int perimeter = 2 * (ring.width() + ring.height()) - 4;
    QVERIFY2(ringPixels * 4 >= perimeter,
             qPrintable(QStringLiteral("%1 of %2 ring pixels").arg(ringPixels).arg(perimeter)));
}

void TestWindowRules::clientAreaPlaces_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QPoint>("clientArea"); // pixels

    QTest::newRow("frmControl") << "frmControl" << twipsPoint(2505, 1500);
    QTest::newRow("MDIForm1, under its menu bar") << "MDIForm1" << twipsPoint(2955, 1320);
    QTest::newRow("frmcontenido") << "frmcontenido" << twipsPoint(2280, 1275);
    QTest::newRow("frmIntegrantes") << "frmIntegrantes" << twipsPoint(3840, 2415);
}

// Here, with no window manager, frame and client area are one; the real
// windows under one are checked by real_windows_placement.sh.
void TestWindowRules::clientAreaPlaces()
{
    QFETCH(QString, window);
    QFETCH(QPoint, clientArea);

    Rig rig;
    QWidget *area = nullptr;
    if (window == "frmControl") {
        QVERIFY(rig.panel.open());
        area = rig.panel.panel.get();
    } else if (window == "MDIForm1") {
        auto *main = new MainWindow(rig.panel.options());
        rig.window.reset(main);
        area = main->centralWidget();
    } else if (window == "frmcontenido") {
        rig.window = std::make_unique<ContentsScreen>();
    } else {
        rig.window = std::make_unique<MembersScreen>();
    }
    if (!area)
        area = rig.window.get();
    area->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(area->window()));
    QCOMPARE(area->mapToGlobal(QPoint(0, 0)), clientArea);
}

QTEST_MAIN(TestWindowRules)
#include "tst_window_rules.moc"
