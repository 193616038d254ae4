#include "frmcontrol.h"
#include "ui_frmcontrol.h"

#include "forms.h"
#include "house_plan.h"
#include "problem_report.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace {

const QString LogoKey = QStringLiteral("LOGOS");

} // namespace

frmControl::frmControl(const ProgramOptions &options, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::frmControl)
    , m_logFile(LogFile::defaultPath())
    , m_options(options)
{
    ui->setupUi(this);
    setUpForm(this, bgrColour(0x404000));
    move(twipsPoint(2505, 1500));
    for (QLabel *caption : {ui->Label1_0, ui->lbltobiel, ui->lbldalumir, ui->lblquiloma,
                            ui->lblosvan, ui->lblrinka, ui->lblnombre, ui->lblpassword})
        caption->adjustSize();

    m_plan = new HousePlan(this, QPoint(3840, 1800), HousePlan::systemColour9(),
                           HousePlan::TabOrder::Rising);
    for (const RoomEntry &row : RoomTable) {
        QCheckBox *box = findChild<QCheckBox *>(row.checkBoxName.toString());
        Q_ASSERT(box);
        m_roomBoxes[static_cast<int>(row.id)] = box;
        // toggled() follows every change of the value, the program's own
        // included, and none when the value stays: the box's click.
        connect(box, &QCheckBox::toggled, this, [this, room = row.id] { roomBox_Click(room); });
    }
    chainTabOrder();

    // Both lists decoded and scaled to the picture box once, here.
    const QSize pictureSize = ui->imgimagen->contentsRect().size();
    for (const RoomEntry &row : RoomTable) {
        imageList(row.imageList).add(row.litPicture.toString(), pictureSize);
        imageList(row.imageList).add(row.darkPicture.toString(), pictureSize);
    }
    imlimagenes2.add(LogoKey, pictureSize);

    connect(ui->cmdapagar, &QPushButton::clicked, this, &frmControl::cmdapagar_Click);
    connect(ui->cmdsalir, &QPushButton::clicked, this, &frmControl::cmdsalir_Click);

    connect(&Winsock1, &SocketControl::connectionRequest, this,
            &frmControl::Winsock1_ConnectionRequest);
    connect(&Winsock1, &SocketControl::dataArrival, this, &frmControl::Winsock1_DataArrival);
    connect(&Winsock1, &SocketControl::closed, this, &frmControl::Winsock1_Close);
    connect(&Winsock1, &SocketControl::socketError, this, &frmControl::Winsock1_Error);
    connect(&Winsock1, &SocketControl::idleTimeout, this, &frmControl::Winsock1_IdleTimeout);
    connect(&Winsock1, &SocketControl::connectionRefused, this,
            &frmControl::Winsock1_ConnectionRefused);
    connect(&Comm1, &SerialControl::portLost, this, &frmControl::Comm1_PortLost);
    connect(&Comm1, &SerialControl::portRestored, this, &frmControl::Comm1_PortRestored);
    connect(&m_listenRetry, &QTimer::timeout, this, &frmControl::startListening);
    connect(&m_logFile, &LogFile::problem, this, [this](const QString &message) {
        ui->lstDatos->append(QLatin1Char('[') + message + QLatin1Char(']'));
        reportOnStderr(message);
    });
    connect(&m_logFile, &LogFile::recovered, this,
            [this] { logProblem(tr("El registro %1 se escribe de nuevo").arg(m_logFile.path())); });

    Winsock1.setAllowedClients(options.allowedClients);
    Winsock1.setIdleTimeout(options.idleTimeoutSeconds);
    // A port that is missing or pulled out is looked for again every second.
    Comm1.setReopenInterval(1000);
    m_listenRetry.setInterval(3000);
}

frmControl::~frmControl()
{
    delete ui;
}

void frmControl::chainTabOrder()
{
    QList<QWidget *> chain = m_plan->tabChain();
    chain << ui->chksala << ui->chkcocina << ui->chkcuarto1 << ui->chkpasillo << ui->chkjardin
          << ui->chkgarage << ui->chkbaño << ui->chkcuarto3 << ui->chkcuarto2 << ui->chkpatio
          << ui->cmdapagar << ui->cmdsalir << ui->txtnombre << ui->txtpassword << ui->cmdtobiel
          << ui->cmdquiloma << ui->cmddalumir << ui->cmdosvan << ui->cmdrinka << ui->cmdnombre
          << ui->cmdpassword << ui->cmdsesion << ui->txtdisplay << ui->cmdtransmitir << ui->lstDatos
          << ui->txtPuerto << ui->txtIPservidor;
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    chain.first()->setFocus();
}

void frmControl::load()
{
    ui->txtIPservidor->setText(Winsock1.LocalIP());
    Winsock1.setLocalPort(m_options.tcpPort);
    ui->txtPuerto->setText(QString::number(Winsock1.LocalPort()));
    startListening();

    if (!Comm1.openLightLine(m_options.serialDevice))
        logProblem(tr("No se puede abrir el %1; se buscará cada segundo").arg(Comm1.errorString()));
}

void frmControl::startListening()
{
    if (Winsock1.Listen()) {
        if (m_listenRetry.isActive()) {
            m_listenRetry.stop();
            logProblem(tr("Ya se escucha en el puerto %1").arg(Winsock1.LocalPort()));
        }
        log(QStringLiteral("[Esperando Conexión]"));
        return;
    }
    if (m_listenRetry.isActive())
        return; // still taken: reported once already
    // Tried again every few seconds, until the port is free.
    m_listenRetry.start();
    const QString message = tr("No se puede escuchar en el puerto %1: %2; se intentará de nuevo")
                                .arg(Winsock1.LocalPort())
                                .arg(Winsock1.errorString());
    log(QLatin1Char('[') + message + QLatin1Char(']'));
    reportProblem(this, windowTitle(), message); // also on standard error
}

void frmControl::roomBox_Click(RoomId room)
{
    const RoomEntry &row = roomEntry(room);
    const bool lit = roomBox(room)->isChecked();
    if (lit)
        m_plan->lightRoom(room);
    else
        m_plan->darkenRoom(room);
    showPicture(imageList(row.imageList), lit ? row.litPicture : row.darkPicture);
}

void frmControl::cmdapagar_Click()
{
    clearAllRooms();
    showPicture(imlimagenes2, LogoKey);
}

void frmControl::cmdsalir_Click()
{
    emit mainWindowWanted();
    hide();
}

void frmControl::closeEvent(QCloseEvent *event)
{
    Winsock1.Close();
    event->accept();
}

void frmControl::keyPressEvent(QKeyEvent *event)
{
    // Escape anywhere on the panel presses "S&alir", its cancel button.
    if (event->key() == Qt::Key_Escape) {
        ui->cmdsalir->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmControl::Winsock1_ConnectionRequest(int requestId)
{
    if (Winsock1.State() != SocketControl::Closed)
        Winsock1.Close();
    Winsock1.Accept(requestId);
    log(QStringLiteral("[Aceptado cliente ") + Winsock1.RemoteHostIP() + QStringLiteral(" ]"));
}

void frmControl::Winsock1_Close()
{
    Winsock1.Close();
    log(QStringLiteral("[Cliente Desconectado]"));
    startListening();
}

void frmControl::Winsock1_Error(const QString &message)
{
    // A broken connection also ends in Winsock1_Close, which listens again.
    logProblem(tr("Error en la conexión: %1").arg(message));
}

void frmControl::Winsock1_DataArrival()
{
    const QString text = Winsock1.GetData();
    log(QStringLiteral("<-") + text);
    const LightCommand command = ParseLightCommand(text);
    switch (command.kind) {
    case CommandKind::RoomOn:
    case CommandKind::RoomOff:
        roomBox(command.room)->setChecked(command.kind == CommandKind::RoomOn);
        writeToSerial(text);
        break;
    case CommandKind::AllOff:
        clearAllRooms();
        showPicture(imlimagenes2, LogoKey);
        writeToSerial(text);
        break;
    case CommandKind::Unrecognized:
        break;
    }
}

void frmControl::Winsock1_IdleTimeout(int seconds)
{
    logProblem(tr("El cliente no envió nada en %1 s: se cierra la conexión").arg(seconds));
}

void frmControl::Winsock1_ConnectionRefused(const QString &address, SocketControl::Refusal why)
{
    // Turned away for where it comes from: said once per address, on
    // standard error only, so that a host that keeps trying makes no storm.
    // A second client while one is served is turned away without a word.
    if (why != SocketControl::Refusal::NotAllowed || m_refusedAddresses.contains(address)
        || m_refusedAddresses.size() >= 1000)
        return;
    m_refusedAddresses.insert(address);
    reportOnStderr(
        tr("Conexión rechazada de %1: no está entre los clientes permitidos").arg(address));
}

void frmControl::Comm1_PortLost(const QString &message)
{
    logProblem(tr("Se perdió el %1; se buscará cada segundo").arg(message));
}

void frmControl::Comm1_PortRestored()
{
    logProblem(tr("El puerto serie %1 funciona de nuevo").arg(Comm1.CommPort()));
}

void frmControl::clearAllRooms()
{
    for (RoomId room : AllOffOrder)
        roomBox(room)->setChecked(false);
}

void frmControl::showPicture(const ImageList &list, QStringView key)
{
    ui->imgimagen->setPixmap(list.picture(key));
    m_pictureKey = key.toString();
}

void frmControl::writeToSerial(const QString &text)
{
    if (!Comm1.Output(text))
        logProblem(tr("No se envió «%1» por el puerto serie: %2").arg(text, Comm1.errorString()));
}

void frmControl::log(const QString &line)
{
    ui->lstDatos->append(line);
    m_logFile.write(line);
}

void frmControl::logProblem(const QString &message)
{
    log(QLatin1Char('[') + message + QLatin1Char(']'));
    reportOnStderr(message);
}

ImageList &frmControl::imageList(QStringView name)
{
    return name == u"imlimagenes2" ? imlimagenes2 : imlimagenes;
}
