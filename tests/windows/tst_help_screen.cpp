/*
 * Drives the help screen through Qt Test as a user would, opening a fresh HelpScreen per data row
 * in its station or remote variant and checking captions, colours, geometry, tab order and the
 * explanation text. Each test slot calls open() first, which stores the window in m_screen, and
 * cleanup() destroys it after every row, so no state carries from one row to the next. Controls
 * are looked up by object name, and the room tests walk RoomTable to compare every check box with
 * its plan button. The last slot clicks every button and checks that no socket or serial port
 * child appears.
 */
#include "help/help_screen.h"
#include "shared/widgets/colour_button.h"
#include "shared/widgets/forms.h"
#include "shared/widgets/house_plan.h"

#include <QAbstractSocket>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTest>

#include <memory>

using Rooms = QList<RoomId>;
// Registering the room list type lets generalOff_data put lists into QTest columns and QFETCH read
// them back.
Q_DECLARE_METATYPE(Rooms)
Q_DECLARE_METATYPE(HelpScreenVariant)

namespace {

// Face colour a plan button takes when its room's box is ticked.
const QColor Yellow(255, 255, 0);
// Face colour after a box is cleared, whether by a click, by code or by the general off, as
// opposed to the starting colour of untouched rooms.
const QColor White(255, 255, 255);

// Any name other than "remote", including an empty or misspelt one, falls back to the station
// variant.
HelpScreenVariant variantNamed(const QString &name)
{
    return name == QLatin1String("remote") ? HelpScreenVariant::remote()
                                           : HelpScreenVariant::station();
}

// The colour the user sees a little inside a control's top-left corner.
QColor seenColour(QWidget *control, QPoint inside = QPoint(3, 3))
{
    // Grabs the widget as rendered, so the check sees the painted result of palettes and styles;
    // the point is in the control's own coordinates.
    return control->grab().toImage().pixelColor(inside);
}

} // namespace

// Test object run by QTEST_MAIN; each private slot is a test, and each slot ending in _data
// supplies the rows of the slot with the same stem.
class TestHelpScreen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row, so each row starts without
    // a window left from the one before.
    void cleanup();

    void lookAtOpening_data();
    void lookAtOpening();
    void backColours_data();
    void backColours();
    void pictureAtNaturalSizeClipped();

    void explanations_data();
    void explanations();
    void explanationLabelFitsItsText();
    void silentControls();

    void roomReactions_data();
    void roomReactions();
    void roomsByKeyboardAndByProgram();
    void untouchedRoomsKeepSystemColour9();
    void generalOff_data();
    void generalOff();

    void escapePressesSalir_data();
    void escapePressesSalir();
    void hideAndShowKeepState();

    void variants_data();
    void variants();
    void noSocketNorSerialPort();

private:
    // Builds, shows and activates a screen of the named variant, replacing any earlier one held in
    // m_screen.
    HelpScreen *open(const QString &variant);
    template <typename T = QWidget> T *control(const QString &name) const
    {
        // findChild searches all descendants by default, so controls nested inside the plan are
        // found as well as direct children.
        T *found = m_screen->findChild<T *>(name);
        // qFatal aborts the whole run rather than failing one row, so callers never receive null
        // and a renamed control stops every remaining test.
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }

    // Owns the screen under test; replaced on each open and reset in cleanup.
    std::unique_ptr<HelpScreen> m_screen;
};

void TestHelpScreen::cleanup()
{
    m_screen.reset();
}

HelpScreen *TestHelpScreen::open(const QString &variant)
{
    m_screen = std::make_unique<HelpScreen>(variantNamed(variant));
    m_screen->show();
    m_screen->activateWindow();
    // Failure only warns, so the test goes on; checks that read QApplication::focusWidget, such as
    // the tab chain in variants, depend on the window being active.
    if (!QTest::qWaitForWindowActive(m_screen.get()))
        qWarning("the help screen did not become active");
    return m_screen.get();
}

// Runs the opening checks once for each variant.
void TestHelpScreen::lookAtOpening_data()
{
    QTest::addColumn<QString>("variant");
    QTest::newRow("station") << "station";
    QTest::newRow("remote") << "remote";
}

void TestHelpScreen::lookAtOpening()
{
    QFETCH(QString, variant);
    open(variant);

    // Only these six labels start hidden; every other direct child of the window or of the plan
    // must be visible.
    const QStringList hidden{"lbltobiel", "lblquiloma", "lbldalumir",
                             "lblosvan",  "lblrinka",   "lblpassword"};
    for (QWidget *child : m_screen->findChildren<QWidget *>()) {
        // Deeper children, such as the inner parts of composite widgets, are skipped; isVisibleTo
        // tells whether the control would show given the screen is shown.
        if (child->parentWidget() == m_screen.get() || child->parentWidget() == m_screen->plan())
            QCOMPARE(child->isVisibleTo(m_screen.get()), !hidden.contains(child->objectName()));
    }

    // No explanation is shown until the user acts on a control.
    QCOMPARE(m_screen->explanation(), QString());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"))
                .match(control<QLineEdit>("txtIPservidor")->text())
                .hasMatch());
    QCOMPARE(control<QLineEdit>("txtPuerto")->text(), QStringLiteral("1007"));
    QCOMPARE(control<QLineEdit>("txtnombre")->text(), QStringLiteral("Quelbarin"));
    auto *password = control<QLineEdit>("txtpassword");
    // The box holds six asterisks as its real text, and with Password echo mode the displayed text
    // is six asterisks as well.
    QCOMPARE(password->text(), QStringLiteral("******"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->displayText(), QStringLiteral("******"));
    QCOMPARE(control<QLineEdit>("txtdisplay")->text(), QString());
    QCOMPARE(control<QListWidget>("lstDatos")->count(), 0);

    // Captions are compared exactly, accented letter included, which is why each passes through
    // fromUtf8.
    const QList<std::pair<const char *, const char *>> captions{
        {"Label1_0", "PANTALLA DE CONTROL"},
        {"Label1_1", "IP Servidor"},
        {"Label2", "Puerto"},
        {"lbltobiel", "Tobiel"},
        {"lblquiloma", "Quiloma"},
        {"lbldalumir", "Dalumir"},
        {"lblosvan", "Osvan"},
        {"lblrinka", "rinka"},
        {"lblnombre", "Escriba su nombre (con minusculas) porfavor:"},
        {"lblpassword", "Escriba su contraseña (con minusculas)"},
    };
    for (const auto &[name, caption] : captions)
        QCOMPARE(control<QLabel>(name)->text(), QString::fromUtf8(caption));
    const QList<std::pair<const char *, const char *>> buttons{
        {"cmdnombre", "validar"},
        {"cmdpassword", "validar"},
        {"cmdtobiel", "Rutina"},
        {"cmdtransmitir", "Transmitir"},
        {"cmdregresar", "&salir de ayuda"},
        {"cmdapagar", "&Apagado General"},
        {"cmdsesion", "C&errar Sesion"},
        {"cmdsalir", "S&alir"},
    };
    for (const auto &[name, caption] : buttons)
        QCOMPARE(control<QPushButton>(name)->text(), QString::fromUtf8(caption));
    // No button may be default or auto-default; the object name in the failure message tells which
    // one broke the rule.
    for (QPushButton *button : m_screen->findChildren<QPushButton *>())
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));

    // Every room starts unticked, and its plan button shows the palette-derived systemColour9, not
    // white.
    for (const RoomEntry &row : RoomTable) {
        QVERIFY(!m_screen->roomBox(row.id)->isChecked());
        QCOMPARE(m_screen->plan()->button(row.id)->faceColour(), HousePlan::systemColour9());
    }
}

// Each row names a control and the colour expected near its top-right corner.
void TestHelpScreen::backColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("Label1_0") << "Label1_0" << QColor(255, 255, 192);
    QTest::newRow("Label1_1") << "Label1_1" << QColor(192, 255, 192);
    QTest::newRow("Label2") << "Label2" << QColor(192, 255, 192);
    QTest::newRow("lbltobiel") << "lbltobiel" << QColor(192, 255, 255);
    QTest::newRow("lblrinka") << "lblrinka" << QColor(192, 255, 255);
    QTest::newRow("lblnombre") << "lblnombre" << QColor(255, 255, 192);
    QTest::newRow("lblpassword") << "lblpassword" << QColor(255, 255, 192);
    QTest::newRow("cmdnombre") << "cmdnombre" << QColor(128, 255, 128);
    QTest::newRow("cmdpassword") << "cmdpassword" << QColor(128, 255, 128);
    QTest::newRow("cmdtobiel") << "cmdtobiel" << QColor(255, 192, 128);
    QTest::newRow("cmdtransmitir") << "cmdtransmitir" << QColor(255, 224, 192);
    QTest::newRow("cmdapagar") << "cmdapagar" << QColor(255, 255, 128);
    QTest::newRow("cmdsesion") << "cmdsesion" << QColor(255, 255, 128);
    QTest::newRow("cmdsalir") << "cmdsalir" << QColor(255, 255, 128);
    QTest::newRow("chkbaño") << QString::fromUtf8("chkbaño") << QColor(255, 255, 192);
    QTest::newRow("chksala") << "chksala" << QColor(255, 255, 192);
}

void TestHelpScreen::backColours()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    open(QStringLiteral("station"));
    QWidget *shown = control(name);
    // The far top corner: clear of captions and check marks.
    QCOMPARE(seenColour(shown, QPoint(shown->width() - 2, 1)), colour);
    // The window's own background, sampled at a point given in twips that the test takes to be
    // clear of controls, must be this teal.
    QCOMPARE(seenColour(m_screen.get(), QPoint(twips(3000), twips(120))), QColor(0, 128, 128));
}

void TestHelpScreen::pictureAtNaturalSizeClipped()
{
    open(QStringLiteral("station"));
    // The resource image is 441 by 172 pixels, and the test checks that it is shown unscaled and
    // cut at the box's frame.
    const QImage source(QStringLiteral(":/help/help-emblems.jpg"));
    QCOMPARE(source.size(), QSize(441, 172));
    auto *box = control<QLabel>("picimagen");
    QCOMPARE(box->geometry(), twipsRect(240, 3120, 3015, 2535));

    const QImage seen = box->grab().toImage();
    const QPoint corner = box->contentsRect().topLeft();
    const QSize inside = box->contentsRect().size();
    // Guarantees the inner area is narrower than the image, so clipping is actually exercised.
    QVERIFY(inside.width() < source.width());
    // Each sample point, including the inner bottom-right corner, must match the source pixel at
    // the same offset, which holds only if the image is neither scaled nor centred.
    for (const QPoint at : {QPoint(0, 0), QPoint(100, 86), QPoint(60, 130),
                            QPoint(inside.width() - 1, inside.height() - 1)})
        QCOMPARE(seen.pixelColor(corner + at), source.pixelColor(at));
    // Clipped inside the box's frame.
    QCOMPARE(box->pixmap().size(), inside);
}

// Twelve controls are each paired with their explanation, and the table is repeated for both
// variants, giving 24 rows named like "station cmdtobiel".
void TestHelpScreen::explanations_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // Texts must match exactly, including the trailing space in one entry and the doubled space in
    // another.
    const QList<std::pair<const char *, const char *>> table{
        {"cmdtobiel", "Se ejecuta la rutina personalizada del usuario"},
        {"cmdnombre", "Se confirma el nombre de usuario"},
        {"cmdpassword", "Se confirma el password"},
        {"cmdsalir", "Se devuelve al menu principal"},
        {"cmdsesion", "Se cierra la sesion de usuario"},
        {"cmdtransmitir", "Confirma la informacion que sera enviada "},
        {"cmdapagar", "Apaga todas las luces que esten prendidas"},
        {"txtdisplay", "Se manda informacion a la casa serial y al programa en internet"},
        {"txtIPservidor", "Identificacion del servidor"},
        {"txtnombre",
         "Se escribe el nombre del usuario y se habilita  la caja y el boton de contraseña"},
        {"txtpassword", "Se escribe la contraseña del usuario"},
        {"txtPuerto", "Numero del puerto"},
    };
    for (const char *variant : {"station", "remote"}) {
        for (const auto &[name, text] : table)
            QTest::addRow("%s %s", variant, name) << variant << name << QString::fromUtf8(text);
    }
}

void TestHelpScreen::explanations()
{
    QFETCH(QString, variant);
    QFETCH(QString, name);
    QFETCH(QString, text);
    open(variant);

    QWidget *clicked = control(name);
    // Clicking 6 pixels in from the left edge and halfway down lands on the control itself rather
    // than on a margin.
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(6, clicked->height() / 2));
    QCOMPARE(m_screen->explanation(), text);
    // The table includes cmdsalir, so pressing it must explain it without closing the window.
    QVERIFY(m_screen->isVisible());

    // The list explains itself when the focus comes in, by click or by Tab.
    auto *list = control<QListWidget>("lstDatos");
    const QString listText
        = QStringLiteral("Muestra los comandos que se mandan y reciben, es una ventana de chat");
    // Clicks go to the viewport because that widget receives the mouse events in a QListWidget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(m_screen->explanation(), listText);
    // Focus returns to the clicked control and a second click restores its text, so the Tab walk
    // below starts away from the list and its arrival there is visible.
    clicked->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(6, clicked->height() / 2));
    QCOMPARE(m_screen->explanation(), text);
    // At most 40 Tabs, more than the 34 stops of either tab chain, so the loop ends even if the
    // list is never reached and the next check then fails instead of hanging.
    for (int i = 0; i < 40 && QApplication::focusWidget() != list; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(m_screen->explanation(), listText);
}

// The help label resizes to its size hint on each new text, so a longer explanation widens it.
void TestHelpScreen::explanationLabelFitsItsText()
{
    open(QStringLiteral("remote"));
    auto *label = control<QLabel>("lblayuda");
    QTest::mouseClick(control("cmdpassword"), Qt::LeftButton);
    const int shortWidth = label->width();
    QCOMPARE(label->size(), label->sizeHint());
    QTest::mouseClick(control("txtnombre"), Qt::LeftButton);
    // The txtnombre text is far longer than the cmdpassword one, so at least 100 pixels more width
    // is expected.
    QVERIFY(label->width() > shortWidth + 100);
    QCOMPARE(label->size(), label->sizeHint());
    // In the remote variant everything sits 120 twips lower, hence the offset added to the label's
    // base position.
    QCOMPARE(label->pos(), twipsPoint(240, 7080 + 120));
    QVERIFY(label->isVisible());
}

void TestHelpScreen::silentControls()
{
    open(QStringLiteral("station"));
    QTest::mouseClick(control("cmdtobiel"), Qt::LeftButton);
    // The cmdtobiel text serves as a marker: if any later click or keystroke changed the
    // explanation, the comparisons below would fail.
    const QString before = m_screen->explanation();

    // Labels, the picture and the plan's buttons have nothing to say.
    for (const char *name :
         {"Label1_0", "Label1_1", "Label2", "lblnombre", "lblayuda", "picimagen"})
        QTest::mouseClick(control(name), Qt::LeftButton, {}, QPoint(3, 3));
    // Clicking a plan button changes neither its colour nor the explanation; only check boxes
    // recolour rooms.
    for (const RoomEntry &row : RoomTable)
        QTest::mouseClick(m_screen->plan()->button(row.id), Qt::LeftButton);
    QCOMPARE(m_screen->explanation(), before);
    for (const RoomEntry &row : RoomTable)
        QCOMPARE(m_screen->plan()->button(row.id)->faceColour(), HousePlan::systemColour9());

    // Tabbing into a text box and typing explain nothing either.
    auto *name = control<QLineEdit>("txtnombre");
    // TabFocusReason mimics tabbing in, unlike the mouse clicks that explain text boxes in
    // explanations().
    name->setFocus(Qt::TabFocusReason);
    QTest::keyClick(name, Qt::Key_End);
    QTest::keyClicks(name, QStringLiteral("x"));
    // Initial name plus the typed x proves the keys reached the box.
    QCOMPARE(name->text(), QStringLiteral("Quelbarinx"));
    QCOMPARE(m_screen->explanation(), before);
}

// Each row gives a room id, the names of its check box and plan button, the box caption with its
// access key, and the two explanations built from one phrase.
void TestHelpScreen::roomReactions_data()
{
    QTest::addColumn<RoomId>("room");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<QString>("cleared");

    struct Row
    {
        RoomId room;
        const char *box, *caption, *button, *phrase;
    };
    const Row rows[] = {
        {RoomId::bano, "chkbaño", "&Baño", "cmdbaño", "del baño"},
        {RoomId::cocina, "chkcocina", "&Cocina", "cmdcocina", "de la cocina"},
        {RoomId::cuarto1, "chkcuarto1", "Cuarto &1", "cmdcuarto1", "del cuarto1"},
        {RoomId::cuarto2, "chkcuarto2", "Cuarto &2", "cmdcuarto2", "del cuarto2"},
        {RoomId::cuarto3, "chkcuarto3", "Cuarto &3", "cmdcuarto3", "del cuarto3"},
        {RoomId::garage, "chkgarage", "&Garage", "cmdgarage", "del garage"},
        {RoomId::jardin, "chkjardin", "&Jardin", "cmdjardin", "del jardin"},
        {RoomId::pasillo, "chkpasillo", "&Pasillo", "cmdpasillo", "del pasillo"},
        {RoomId::patio, "chkpatio", "Pa&tio", "cmdpatio", "del patio"},
        {RoomId::sala, "chksala", "&Sala", "cmdsala", "de la sala"},
    };
    for (const Row &row : rows) {
        const QString phrase = QString::fromUtf8(row.phrase);
        // Row names are the box names, so a failure reports the room, e.g. chkcocina.
        QTest::newRow(row.box) << row.room << QString::fromUtf8(row.box)
                               << QString::fromUtf8(row.caption) << QString::fromUtf8(row.button)
                               << "Al habilitar el checkbox " + phrase + " usted prendera la luz"
                               << "Al deshabilitar el checkbox " + phrase + " usted apagara la luz";
    }
}

void TestHelpScreen::roomReactions()
{
    QFETCH(RoomId, room);
    QFETCH(QString, box);
    QFETCH(QString, caption);
    QFETCH(QString, button);
    QFETCH(QString, ticked);
    QFETCH(QString, cleared);
    open(QStringLiteral("station"));

    auto *check = control<QCheckBox>(box);
    auto *face = control<ColourButton>(button);
    // The lookup by id and the lookup by name must yield the same widgets, tying each RoomId to
    // its object names.
    QCOMPARE(check, m_screen->roomBox(room));
    QCOMPARE(face, m_screen->plan()->button(room));
    QCOMPARE(check->text(), caption);

    // Clicked 8 pixels from the left, on the indicator, so the click toggles the box.
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
    QVERIFY(check->isChecked());
    QCOMPARE(face->faceColour(), Yellow);
    QCOMPARE(m_screen->explanation(), ticked);
    // Ticking one room leaves every other plan button in its starting colour.
    for (const RoomEntry &row : RoomTable) {
        if (row.id != room)
            QCOMPARE(m_screen->plan()->button(row.id)->faceColour(), HousePlan::systemColour9());
    }

    // A second click clears it; the button turns white rather than returning to its starting
    // colour.
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
    QVERIFY(!check->isChecked());
    QCOMPARE(face->faceColour(), White);
    QCOMPARE(m_screen->explanation(), cleared);
}

void TestHelpScreen::roomsByKeyboardAndByProgram()
{
    open(QStringLiteral("station"));
    // The access letter of "&Baño"...
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
    QTRY_VERIFY(m_screen->roomBox(RoomId::bano)->isChecked()); // after the animated press
    QCOMPARE(m_screen->plan()->button(RoomId::bano)->faceColour(), Yellow);
    // ...the space bar on a box with the focus...
    QCheckBox *patio = m_screen->roomBox(RoomId::patio);
    patio->setFocus(Qt::TabFocusReason);
    QTest::keyClick(patio, Qt::Key_Space);
    QVERIFY(patio->isChecked());
    QCOMPARE(m_screen->explanation(),
             QStringLiteral("Al habilitar el checkbox del patio usted prendera la luz"));
    // ...and a change made by the program all run the reaction.
    m_screen->roomBox(RoomId::bano)->setChecked(false);
    QCOMPARE(m_screen->plan()->button(RoomId::bano)->faceColour(), White);
    QCOMPARE(m_screen->explanation(),
             QString::fromUtf8("Al deshabilitar el checkbox del baño usted apagara la luz"));
    // Setting the tick it already has runs nothing.
    QTest::mouseClick(control("cmdnombre"), Qt::LeftButton);
    m_screen->roomBox(RoomId::bano)->setChecked(false);
    QCOMPARE(m_screen->explanation(), QStringLiteral("Se confirma el nombre de usuario"));
}

void TestHelpScreen::untouchedRoomsKeepSystemColour9()
{
    // Under a scheme whose colour 9 is not white, untouched and darkened
    // rooms look different, after a general off too.
    QPalette palette = QApplication::palette();
    // Kept so the palette can be restored right after construction, limiting the change to this
    // screen's creation and sparing later tests.
    const QPalette saved = palette;
    // The untouched-room colour is read from the HighlightedText role here; 200,220,240 is chosen
    // to differ from white.
    palette.setColor(QPalette::HighlightedText, QColor(200, 220, 240));
    QApplication::setPalette(palette);
    // Built without open(), so it is neither shown nor held in m_screen and is destroyed when the
    // function returns.
    HelpScreen screen(HelpScreenVariant::remote());
    QApplication::setPalette(saved);

    screen.roomBox(RoomId::sala)->setChecked(true);
    screen.findChild<QPushButton *>(QStringLiteral("cmdapagar"))->click();
    // The room ticked and then turned off becomes white, while cocina, never ticked, keeps the
    // colour read from the palette at construction.
    QCOMPARE(screen.plan()->button(RoomId::sala)->faceColour(), White);
    QCOMPARE(screen.plan()->button(RoomId::cocina)->faceColour(), QColor(200, 220, 240));
}

// Each row lists the rooms ticked beforehand and the order the general off must clear them in;
// e.g. ticking garage, cuarto1, sala expects sala, cuarto1, garage.
void TestHelpScreen::generalOff_data()
{
    QTest::addColumn<Rooms>("ticked");
    QTest::addColumn<Rooms>("clearingOrder");

    QTest::newRow("three rooms") << Rooms{RoomId::garage, RoomId::cuarto1, RoomId::sala}
                                 << Rooms{RoomId::sala, RoomId::cuarto1, RoomId::garage};
    // With nothing ticked no box toggles, yet the explanation must still become the general-off
    // text.
    QTest::newRow("no room") << Rooms{} << Rooms{};
    QTest::newRow("every room")
        << Rooms{RoomId::bano,   RoomId::cocina, RoomId::cuarto1, RoomId::cuarto2, RoomId::cuarto3,
                 RoomId::garage, RoomId::jardin, RoomId::pasillo, RoomId::patio,   RoomId::sala}
        << Rooms{RoomId::sala, RoomId::patio,   RoomId::cuarto1, RoomId::cuarto2, RoomId::cuarto3,
                 RoomId::bano, RoomId::pasillo, RoomId::jardin,  RoomId::garage,  RoomId::cocina};
}

void TestHelpScreen::generalOff()
{
    QFETCH(Rooms, ticked);
    QFETCH(Rooms, clearingOrder);
    open(QStringLiteral("remote"));
    for (RoomId room : ticked)
        m_screen->roomBox(room)->setChecked(true);

    Rooms cleared;
    QStringList passing;
    // Connections made with this local object as context are dropped when it goes out of scope at
    // the end of the test.
    QObject watcher;
    for (const RoomEntry &row : RoomTable) {
        connect(m_screen->roomBox(row.id), &QCheckBox::toggled, &watcher,
                [&, room = row.id](bool on) {
                    if (!on) {
                        cleared << room;
                        passing << m_screen->explanation();
                    }
                });
    }
    QTest::mouseClick(control("cmdapagar"), Qt::LeftButton);

    QCOMPARE(cleared, clearingOrder);
    for (int i = 0; i < cleared.size(); ++i)
        QVERIFY(passing[i].startsWith(QStringLiteral("Al deshabilitar el checkbox ")));
    QCOMPARE(m_screen->explanation(), QStringLiteral("Apaga todas las luces que esten prendidas"));
    for (const RoomEntry &row : RoomTable) {
        QVERIFY(!m_screen->roomBox(row.id)->isChecked());
        // Only rooms that were ticked turn white; the others keep systemColour9.
        QCOMPARE(m_screen->plan()->button(row.id)->faceColour(),
                 ticked.contains(row.id) ? White : HousePlan::systemColour9());
    }
}

// Seven focus targets per variant, covering text boxes, the list, a check box, a plan button and
// command buttons.
void TestHelpScreen::escapePressesSalir_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("focus");

    for (const char *variant : {"station", "remote"}) {
        for (const char *focus : {"txtnombre", "txtpassword", "lstDatos", "chkcocina", "cmdpatio",
                                  "cmdregresar", "cmdapagar"})
            QTest::addRow("%s, focus on %s", variant, focus) << variant << focus;
    }
}

void TestHelpScreen::escapePressesSalir()
{
    QFETCH(QString, variant);
    QFETCH(QString, focus);
    open(variant);
    QWidget *focused = control(focus);
    focused->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), focused);

    // Escape must act like cmdsalir, so that button's explanation appears.
    QTest::keyClick(focused, Qt::Key_Escape);
    QCOMPARE(m_screen->explanation(), QStringLiteral("Se devuelve al menu principal"));
    // The short wait lets any queued close run, so the visibility check also catches a window
    // closed after the key.
    QTest::qWait(20);
    QVERIFY(m_screen->isVisible());
}

void TestHelpScreen::hideAndShowKeepState()
{
    open(QStringLiteral("station"));
    // The guarded pointer turns null if the screen is deleted, so a hide that destroyed the window
    // would be caught.
    QPointer<HelpScreen> screen = m_screen.get();
    m_screen->roomBox(RoomId::cocina)->setChecked(true);
    m_screen->roomBox(RoomId::jardin)->setChecked(true);
    // Ticking then clearing jardin leaves it unticked but white, unlike rooms never touched.
    m_screen->roomBox(RoomId::jardin)->setChecked(false);
    QTest::keyClicks(control("txtdisplay"), QStringLiteral("c1"));
    control<QLineEdit>("txtIPservidor")->setText(QStringLiteral("10.0.0.7"));
    QTest::mouseClick(control("cmdsesion"), Qt::LeftButton);

    // cmdregresar hides the window without deleting it.
    QTest::mouseClick(control("cmdregresar"), Qt::LeftButton);
    QVERIFY(m_screen->isHidden());
    QVERIFY(screen);

    // Shown again on the same object; ticks, colours, typed text and the last explanation must all
    // survive.
    m_screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
    QVERIFY(m_screen->roomBox(RoomId::cocina)->isChecked());
    QVERIFY(!m_screen->roomBox(RoomId::jardin)->isChecked());
    QCOMPARE(m_screen->plan()->button(RoomId::cocina)->faceColour(), Yellow);
    QCOMPARE(m_screen->plan()->button(RoomId::jardin)->faceColour(), White);
    QCOMPARE(m_screen->plan()->button(RoomId::sala)->faceColour(), HousePlan::systemColour9());
    QCOMPARE(control<QLineEdit>("txtdisplay")->text(), QStringLiteral("c1"));
    QCOMPARE(control<QLineEdit>("txtIPservidor")->text(), QStringLiteral("10.0.0.7"));
    QCOMPARE(m_screen->explanation(), QStringLiteral("Se cierra la sesion de usuario"));

    // The screen coming back to the front gives the list its focus again
    // without a word: it comes back as it was left.
    auto *list = control<QListWidget>("lstDatos");
    // A focus-in caused by the window reactivating leaves the explanation alone, while one from
    // Backtab explains the list.
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(list, &back);
    QCOMPARE(m_screen->explanation(), QStringLiteral("Se cierra la sesion de usuario"));
    QFocusEvent tabbedIn(QEvent::FocusIn, Qt::BacktabFocusReason);
    QApplication::sendEvent(list, &tabbedIn);
    QCOMPARE(
        m_screen->explanation(),
        QStringLiteral("Muestra los comandos que se mandan y reciben, es una ventana de chat"));
}

// Each variant has its own window name, title, client size, vertical offset and tab order; the
// remote chain is exactly the station chain reversed.
void TestHelpScreen::variants_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<int>("down"); // twips
    QTest::addColumn<QStringList>("tabChain");

    const QStringList stationChain{
        "txtIPservidor", "txtPuerto",  "lstDatos",   "cmdtransmitir", "txtdisplay", "cmdsesion",
        "cmdpassword",   "cmdnombre",  "cmdtobiel",  "txtpassword",   "txtnombre",  "cmdsalir",
        "cmdapagar",     "chkpatio",   "chkcuarto2", "chkcuarto3",    "chkbaño",    "chkgarage",
        "chkjardin",     "chkpasillo", "chkcuarto1", "chkcocina",     "chksala",    "cmdgarage",
        "cmdjardin",     "cmdsala",    "cmdcocina",  "cmdcuarto1",    "cmdbaño",    "cmdpasillo",
        "cmdcuarto3",    "cmdcuarto2", "cmdpatio",   "cmdregresar"};
    const QStringList remoteChain{
        "cmdregresar",   "cmdpatio",   "cmdcuarto2", "cmdcuarto3",   "cmdpasillo", "cmdbaño",
        "cmdcuarto1",    "cmdcocina",  "cmdsala",    "cmdjardin",    "cmdgarage",  "chksala",
        "chkcocina",     "chkcuarto1", "chkpasillo", "chkjardin",    "chkgarage",  "chkbaño",
        "chkcuarto3",    "chkcuarto2", "chkpatio",   "cmdapagar",    "cmdsalir",   "txtnombre",
        "txtpassword",   "cmdtobiel",  "cmdnombre",  "cmdpassword",  "cmdsesion",  "txtdisplay",
        "cmdtransmitir", "lstDatos",   "txtPuerto",  "txtIPservidor"};

    QTest::newRow("station") << "station"
                             << "frmAyuda2"
                             << "Ayuda del programa principal" << QSize(734, 573) << 0
                             << stationChain;
    // The remote screen is smaller, 668 by 523 against 734 by 573, and every control sits 120
    // twips lower.
    QTest::newRow("remote") << "remote"
                            << "frmAyuda"
                            << "Ayuda" << QSize(668, 523) << 120 << remoteChain;
}

void TestHelpScreen::variants()
{
    QFETCH(QString, variant);
    QFETCH(QString, windowName);
    QFETCH(QString, caption);
    QFETCH(QSize, clientSize);
    QFETCH(int, down);
    QFETCH(QStringList, tabChain);
    open(variant);

    QCOMPARE(m_screen->objectName(), windowName);
    QCOMPARE(m_screen->windowTitle(), caption);
    QCOMPARE(m_screen->size(), clientSize);

    // Places from the common layout, moved down in the remote client's screen.
    const QList<std::pair<const char *, QRect>> places{
        {"txtIPservidor", {1560, 480, 2055, 285}},  {"Label1_1", {360, 480, 855, 255}},
        {"cmdregresar", {6960, 240, 1575, 495}},    {"txtdisplay", {3480, 8040, 3615, 375}},
        {"cmdtransmitir", {7440, 8040, 1095, 495}}, {"lstDatos", {8040, 1080, 2655, 4935}},
        {"chkbaño", {6480, 1560, 1215, 375}},       {"chksala", {6480, 4800, 1215, 375}},
        {"cmdsalir", {6480, 6360, 1215, 495}},      {"picimagen", {240, 3120, 3015, 2535}},
        {"txtpassword", {360, 2520, 1692, 288}},    {"cmdtobiel", {1200, 6000, 972, 492}},
        {"cmdpatio", {3480, 1800, 2655, 615}},      {"cmdgarage", {5160, 5520, 975, 1215}},
    };
    for (const auto &[name, place] : places) {
        QWidget *shown = control(QString::fromUtf8(name));
        // E.g. txtIPservidor at 1560,480 is expected at 1560,600 in the remote variant before
        // twipsRect converts it.
        const QRect expected
            = twipsRect(place.x(), place.y() + down, place.width(), place.height());
        // mapTo gives the position relative to the window even for controls nested inside the
        // plan, so all places are compared in one frame.
        QCOMPARE(QRect(shown->mapTo(m_screen.get(), QPoint(0, 0)), shown->size()), expected);
    }
    QCOMPARE(control("lblayuda")->pos(), twipsPoint(240, 7080 + down));
    QCOMPARE(control("Label1_0")->pos(), twipsPoint(3840, 240 + down));

    // The focus starts on the first control that takes it and goes round.
    QStringList chain;
    // Records exactly as many stops as the chain has; the one extra Tab must land back on the
    // first, proving the order wraps.
    for (int i = 0; i < tabChain.size(); ++i) {
        chain << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(chain, tabChain);
    QCOMPARE(QApplication::focusWidget()->objectName(), tabChain.first());

    // Only the remote client's narrower screen hides the entry line and
    // cuts the list.
    const bool cut = control("lstDatos")->geometry().right() > m_screen->width();
    QCOMPARE(cut, variant == QLatin1String("remote"));
    // Likewise the entry line must start below the window's bottom edge only in the remote
    // variant.
    QCOMPARE(control("txtdisplay")->geometry().top() >= m_screen->height(),
             variant == QLatin1String("remote"));
}

void TestHelpScreen::noSocketNorSerialPort()
{
    // Both variants are built without being shown.
    for (const HelpScreenVariant &variant :
         {HelpScreenVariant::station(), HelpScreenVariant::remote()}) {
        HelpScreen screen(variant);
        // Press everything: still nothing that talks to the outside.
        for (QAbstractButton *button : screen.findChildren<QAbstractButton *>())
            button->click();
        QVERIFY(screen.findChildren<QAbstractSocket *>().isEmpty());
        QVERIFY(screen.findChildren<QTcpServer *>().isEmpty());
        QVERIFY(screen.findChildren<QSerialPort *>().isEmpty());
        QVERIFY(screen.findChild<QObject *>(QStringLiteral("Winsock1")) == nullptr);
        QVERIFY(screen.findChild<QObject *>(QStringLiteral("Comm1")) == nullptr);
    }
}

// Creates the QApplication that widget tests need and runs every slot; the moc include supplies
// the Q_OBJECT code for this class, which is defined in a .cpp file.
QTEST_MAIN(TestHelpScreen)
#include "tst_help_screen.moc"
