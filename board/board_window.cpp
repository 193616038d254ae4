#include "board/board_window.h"
#include "ui_board_window.h"

#include "shared/core/problem_report.h"
#include "shared/core/rooms.h"
#include "shared/widgets/form_colours.h"
#include "shared/widgets/house_plan.h"

#include <QIcon>

// Psalm 23, Reina-Valera 1909, without its third verse.
const QString BoardWindow::PsalmText
    = QStringLiteral("Jehová es mi pastor;\r\n"
                     "nada me faltará.\r\n"
                     "En lugares de delicados pastos\r\n"
                     "me hará yacer:\r\n"
                     "junto á aguas de reposo\r\n"
                     "me pastoreará.\r\n"
                     "Aunque ande en valle\r\n"
                     "de sombra de muerte,\r\n"
                     "no temeré mal alguno;\r\n"
                     "porque tú estarás conmigo:\r\n"
                     "tu vara y tu cayado\r\n"
                     "me infundirán aliento.\r\n"
                     "Aderezarás mesa delante de mí,\r\n"
                     "en presencia de mis angustiadores:\r\n"
                     "ungiste mi cabeza con aceite:\r\n"
                     "mi copa está rebosando.\r\n"
                     "Ciertamente el bien y la misericordia\r\n"
                     "me seguirán todos los días de mi vida:\r\n"
                     "y en la casa de Jehová moraré por largos días.\r\n"
                     "\r\n"
                     "Salmo 23, versículos 1-2 y 4-6\r\n");

BoardWindow::BoardWindow(const QString &serialDevice, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::BoardWindow)
    , m_serialDevice(serialDevice)
{
    ui->setupUi(this);
    setUpForm(this, FormColour::DarkTeal);
    paintControls(this,
                  {{u"Label1", FormColour::PaleYellow},
                   {u"Text1", FormColour::PaleYellow},
                   {u"lblestado", FormColour::PaleYellow}});
    setWindowIcon(programIcon(QStringLiteral("lumboard")));
    ui->Label1->adjustSize();
    ui->Text1->setPlainText(PsalmText);
    ui->Text1->setTabChangesFocus(true);
    // Monotype Corsiva, or the chancery face most systems have instead.
    QFont psalmFont = ui->Text1->font();
    psalmFont.setFamilies({QStringLiteral("Monotype Corsiva"), QStringLiteral("Z003"),
                           QStringLiteral("URW Chancery L")});
    ui->Text1->setFont(psalmFont);

    m_plan = new HousePlan(this, QPoint(3360, 600), HousePlan::darkColour(),
                           HousePlan::TabOrder::Rising);
    const QList<QWidget *> chain = m_plan->tabChain();
    setTabOrder(chain.last(), ui->Text1);
    chain.first()->setFocus();

    connect(&m_serial, &SerialControl::arrived, this, &BoardWindow::readCommand);
    connect(&m_serial, &SerialControl::portLost, this, &BoardWindow::showPortLost);
    connect(&m_serial, &SerialControl::portRestored, this, &BoardWindow::showPortRestored);

    centreOnScreen(this);
}

BoardWindow::~BoardWindow()
{
    delete ui;
}

bool BoardWindow::load()
{
    if (!m_serial.open(m_serialDevice)) {
        m_errorString = tr("No se puede abrir el %1.").arg(m_serial.errorString());
        return false;
    }
    // From now on a lost port is looked for again every second.
    m_serial.setReopenInterval(1000);
    askForPromptReads();
    return true;
}

void BoardWindow::askForPromptReads()
{
    // Each read is one command, so the driver must hand on each as it comes;
    // where it cannot be made to, the log says so, once a port.
    const QString note = m_serial.askForPromptReads();
    if (!note.isEmpty())
        reportOnStderr(tr("Aviso: %1.").arg(note));
}

void BoardWindow::readCommand()
{
    // Every read takes all that waits, and is one candidate command: one
    // longer than any command names nothing, and is only taken.
    const qint64 waiting = m_serial.bytesWaiting();
    if (waiting > LongestCommand) {
        m_serial.readAll();
        return;
    }
    char bytes[LongestCommand];
    const qint64 count = m_serial.read(bytes, waiting);
    applyLightCommand(ParseLightCommand(QLatin1StringView(bytes, qMax<qint64>(0, count))), *m_plan);
}

void BoardWindow::showPortLost(const QString &message)
{
    showPortState(tr("Se perdió el %1. Las luces no se actualizan hasta que vuelva; se busca "
                     "cada segundo.")
                      .arg(message));
}

void BoardWindow::showPortRestored()
{
    showPortState(tr("El puerto serie %1 funciona de nuevo.").arg(m_serial.device()));
    askForPromptReads();
}

void BoardWindow::showPortState(const QString &message)
{
    // Said in the window, below the plan, where it covers nothing, and
    // on standard error; the news replaces the one before.
    ui->lblestado->setText(message);
    ui->lblestado->show();
    reportOnStderr(message);
}
