#include "help/help_screen.h"
#include "ui_help_screen.h"

#include "help/help_texts.h"
#include "shared/core/problem_report.h"
#include "shared/widgets/form_colours.h"
#include "shared/widgets/form_keys.h"
#include "shared/widgets/house_plan.h"
#include "shared/widgets/room_controls.h"

#include <QMouseEvent>
#include <QPixmap>

namespace {

// The patio's corner in the common layout.
constexpr QPoint PlanOriginTwips{3480, 1800};

const QString PicturePath = QStringLiteral(":/help/help-emblems.jpg");

} // namespace

HelpScreenVariant HelpScreenVariant::station()
{
    return {QStringLiteral("frmAyuda2"),
            QStringLiteral("Ayuda del programa principal"),
            QSize(11010, 8595),
            0,
            {QStringLiteral("txtIPservidor"), QStringLiteral("txtPuerto"),
             QStringLiteral("lstDatos"),      QStringLiteral("cmdtransmitir"),
             QStringLiteral("txtdisplay"),    QStringLiteral("cmdsesion"),
             QStringLiteral("cmdpassword"),   QStringLiteral("cmdnombre"),
             QStringLiteral("cmdtobiel"),     QStringLiteral("txtpassword"),
             QStringLiteral("txtnombre"),     QStringLiteral("cmdsalir"),
             QStringLiteral("cmdapagar"),     QStringLiteral("chkpatio"),
             QStringLiteral("chkcuarto2"),    QStringLiteral("chkcuarto3"),
             QStringLiteral("chkbaño"),       QStringLiteral("chkgarage"),
             QStringLiteral("chkjardin"),     QStringLiteral("chkpasillo"),
             QStringLiteral("chkcuarto1"),    QStringLiteral("chkcocina"),
             QStringLiteral("chksala"),       QStringLiteral("cmdgarage"),
             QStringLiteral("cmdjardin"),     QStringLiteral("cmdsala"),
             QStringLiteral("cmdcocina"),     QStringLiteral("cmdcuarto1"),
             QStringLiteral("cmdbaño"),       QStringLiteral("cmdpasillo"),
             QStringLiteral("cmdcuarto3"),    QStringLiteral("cmdcuarto2"),
             QStringLiteral("cmdpatio"),      QStringLiteral("Label1_1"),
             QStringLiteral("Label2"),        QStringLiteral("lblpassword"),
             QStringLiteral("lblnombre"),     QStringLiteral("lblrinka"),
             QStringLiteral("lblosvan"),      QStringLiteral("lblquiloma"),
             QStringLiteral("lbldalumir"),    QStringLiteral("lbltobiel"),
             QStringLiteral("Label1_0"),      QStringLiteral("lblayuda"),
             QStringLiteral("picimagen"),     QStringLiteral("cmdregresar")}};
}

HelpScreenVariant HelpScreenVariant::remote()
{
    return {QStringLiteral("frmAyuda"),
            QStringLiteral("Ayuda"),
            QSize(10020, 7845),
            120,
            {QStringLiteral("cmdregresar"),   QStringLiteral("picimagen"),
             QStringLiteral("cmdpatio"),      QStringLiteral("cmdcuarto2"),
             QStringLiteral("cmdcuarto3"),    QStringLiteral("cmdpasillo"),
             QStringLiteral("cmdbaño"),       QStringLiteral("cmdcuarto1"),
             QStringLiteral("cmdcocina"),     QStringLiteral("cmdsala"),
             QStringLiteral("cmdjardin"),     QStringLiteral("cmdgarage"),
             QStringLiteral("chksala"),       QStringLiteral("chkcocina"),
             QStringLiteral("chkcuarto1"),    QStringLiteral("chkpasillo"),
             QStringLiteral("chkjardin"),     QStringLiteral("chkgarage"),
             QStringLiteral("chkbaño"),       QStringLiteral("chkcuarto3"),
             QStringLiteral("chkcuarto2"),    QStringLiteral("chkpatio"),
             QStringLiteral("cmdapagar"),     QStringLiteral("cmdsalir"),
             QStringLiteral("txtnombre"),     QStringLiteral("txtpassword"),
             QStringLiteral("cmdtobiel"),     QStringLiteral("cmdnombre"),
             QStringLiteral("cmdpassword"),   QStringLiteral("cmdsesion"),
             QStringLiteral("txtdisplay"),    QStringLiteral("cmdtransmitir"),
             QStringLiteral("lstDatos"),      QStringLiteral("txtPuerto"),
             QStringLiteral("txtIPservidor"), QStringLiteral("lblayuda"),
             QStringLiteral("Label1_0"),      QStringLiteral("lbltobiel"),
             QStringLiteral("lbldalumir"),    QStringLiteral("lblquiloma"),
             QStringLiteral("lblosvan"),      QStringLiteral("lblrinka"),
             QStringLiteral("lblnombre"),     QStringLiteral("lblpassword"),
             QStringLiteral("Label2"),        QStringLiteral("Label1_1")}};
}

HelpScreen::HelpScreen(const HelpScreenVariant &variant, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::HelpScreen)
{
    ui->setupUi(this);
    setObjectName(variant.windowName);
    setWindowTitle(variant.caption);
    setUpForm(this, FormColour::Teal);
    paintControls(this, PanelColours);
    resize(twips(variant.clientTwips.width()), twips(variant.clientTwips.height()));
    for (QLabel *caption : {ui->Label1_0, ui->lbltobiel, ui->lblquiloma, ui->lbldalumir,
                            ui->lblosvan, ui->lblrinka, ui->lblnombre, ui->lblpassword})
        caption->adjustSize();
    showPicture();

    const bool planRises = variant.tabOrder.indexOf(QStringLiteral("cmdpatio"))
        < variant.tabOrder.indexOf(QStringLiteral("cmdgarage"));
    m_plan = new HousePlan(this, PlanOriginTwips, HousePlan::systemColour9(),
                           planRises ? HousePlan::TabOrder::Rising : HousePlan::TabOrder::Falling);
    for (QWidget *control : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        control->move(control->pos() + QPoint(0, twips(variant.shiftDownTwips)));

    for (const RoomControls &row : RoomControlTable) {
        QCheckBox *box = findChild<QCheckBox *>(row.checkBoxName.toString());
        Q_ASSERT(box);
        m_roomBoxes[static_cast<int>(row.id)] = box;
        // toggled() follows every change of the tick, the program's own
        // included, and none when it stays: the box's click.
        connect(box, &QCheckBox::toggled, this, [this, room = row.id] { showRoom(room); });
    }
    chainTabOrder(variant.tabOrder);
    // No default button: Enter presses the focused button; Escape presses
    // "S&alir", the cancel button.
    FormKeys::install(this, ui->cmdsalir);

    // "Apagar" clears the boxes before it explains itself: connected first.
    connect(ui->cmdapagar, &QPushButton::clicked, this, &HelpScreen::darkenAllRooms);
    connect(ui->cmdregresar, &QPushButton::clicked, this, &QWidget::hide);
    // Every control of the table explains itself: a button when clicked, a
    // text box when pressed with the mouse, the list when it gains the focus
    // (both seen by eventFilter).
    for (const ControlExplanation &entry : ControlExplanations) {
        QWidget *control = findChild<QWidget *>(entry.control.toString());
        Q_ASSERT_X(control, "HelpScreen", "a control of the table missing from the screen");
        if (!control)
            continue;
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            connect(button, &QAbstractButton::clicked, this,
                    [this, name = entry.control] { explain(name); });
        else
            control->installEventFilter(this);
    }
}

HelpScreen::~HelpScreen()
{
    delete ui;
}

QString HelpScreen::explanation() const
{
    return ui->lblayuda->text();
}

void HelpScreen::showPicture()
{
    const QPixmap picture(PicturePath);
    if (picture.isNull()) {
        reportOnStderr(tr("No se puede cargar la imagen %1").arg(PicturePath));
        return;
    }
    // Natural size from the box's top-left corner, clipped to the box.
    ui->picimagen->setPixmap(
        picture.copy(QRect(QPoint(0, 0), ui->picimagen->contentsRect().size())));
}

void HelpScreen::chainTabOrder(const QStringList &order)
{
    QList<QWidget *> chain;
    for (const QString &name : order) {
        QWidget *control = findChild<QWidget *>(name);
        Q_ASSERT_X(control, "HelpScreen", qPrintable(name));
        if (control && (control->focusPolicy() & Qt::TabFocus))
            chain << control;
    }
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    chain.first()->setFocus();
}

bool HelpScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Only the table's text boxes and its list are watched.
    if (qobject_cast<QLineEdit *>(watched)) {
        if (event->type() == QEvent::MouseButtonPress
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            explain(watched->objectName());
    } else if (event->type() == QEvent::FocusIn) {
        // Only a move of the focus into the list; the screen coming back to
        // the front keeps the explanation it had.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason)
            explain(watched->objectName());
    }
    return QWidget::eventFilter(watched, event);
}

void HelpScreen::showRoom(RoomId room)
{
    const bool ticked = roomBox(room)->isChecked();
    m_plan->setLit(room, ticked);
    showExplanation(roomExplanation(room, ticked));
}

void HelpScreen::darkenAllRooms()
{
    for (RoomId room : AllOffOrder)
        roomBox(room)->setChecked(false);
}

void HelpScreen::explain(QStringView control)
{
    const QString text = controlExplanation(control);
    Q_ASSERT_X(!text.isEmpty(), "HelpScreen", "a control without an explanation");
    showExplanation(text);
}

void HelpScreen::showExplanation(const QString &text)
{
    // The label fits its text; its left edge stays where it is.
    ui->lblayuda->setText(text);
    ui->lblayuda->adjustSize();
}
