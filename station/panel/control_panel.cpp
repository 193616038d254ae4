#include "control_panel.h"
#include "ui_control_panel.h"

#include "form_colours.h"
#include "house_plan.h"
#include "problem_dialog.h"
#include "problem_report.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QSignalBlocker>

ControlPanel::ControlPanel(const ProgramOptions &options, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ControlPanel)
    , m_logFile(LogFile::defaultPath())
    , m_options(options)
    , m_users(options.settingsFile)
    , m_beep(&QApplication::beep)
{
    ui->setupUi(this);
    setUpForm(this, FormColour::DarkTeal);
    paintControls(this, PanelColours);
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
        // A tick by hand, its access key or the space bar.
        connect(box, &QCheckBox::toggled, this,
                [this, room = row.id](bool lit) { m_rooms.setLit(room, lit); });
    }
    for (int i = 0; i < UserCount; ++i) {
        const UserEntry &user = UserTable[i];
        m_greetings[i] = findChild<QLabel *>(user.greetingLabel.toString());
        m_routineButtons[i] = findChild<QPushButton *>(user.routineButton.toString());
        Q_ASSERT(m_greetings[i] && m_routineButtons[i]);
        connect(m_routineButtons[i], &QPushButton::clicked, this,
                [this, routine = user.routine] { routineButton_Click(routine); });
    }
    for (int i = 0; i < RoutineCount; ++i) {
        const Routine &played = routine(RoutineId(i));
        QTimer &timer = m_routineTimers[i];
        timer.setObjectName(played.timerName.toString());
        timer.setInterval(RoutineTickMilliseconds);
        connect(&timer, &QTimer::timeout, this, [this, id = played.id] { routineTimer_Timer(id); });
    }
    chainTabOrder();

    // Both lists decoded and scaled to the picture box once, here.
    const QSize pictureSize = ui->imgimagen->contentsRect().size();
    for (const RoomEntry &row : RoomTable) {
        imageList(row.imageList).add(row.litPicture.toString(), pictureSize);
        imageList(row.imageList).add(row.darkPicture.toString(), pictureSize);
    }
    imlimagenes2.add(LogoPicture.key.toString(), pictureSize);

    connect(&m_rooms, &RoomsState::roomChanged, this, &ControlPanel::roomBox_Click);
    connect(ui->txtnombre, &QLineEdit::textChanged, this, &ControlPanel::txtnombre_Change);
    connect(ui->txtpassword, &QLineEdit::textChanged, this, &ControlPanel::txtpassword_Change);
    connect(ui->cmdnombre, &QPushButton::clicked, this, &ControlPanel::cmdnombre_Click);
    connect(ui->cmdpassword, &QPushButton::clicked, this, &ControlPanel::cmdpassword_Click);
    connect(ui->cmdsesion, &QPushButton::clicked, this, &ControlPanel::cmdsesion_Click);
    connect(ui->cmdapagar, &QPushButton::clicked, this, &ControlPanel::cmdapagar_Click);
    connect(ui->cmdsalir, &QPushButton::clicked, this, &ControlPanel::cmdsalir_Click);
    connect(ui->cmdtransmitir, &QPushButton::clicked, this, &ControlPanel::cmdtransmitir_Click);

    connect(&Winsock1, &SocketControl::connectionRequest, this,
            &ControlPanel::Winsock1_ConnectionRequest);
    connect(&Winsock1, &SocketControl::dataArrival, this, &ControlPanel::Winsock1_DataArrival);
    connect(&Winsock1, &SocketControl::closed, this, &ControlPanel::Winsock1_Close);
    connect(&Winsock1, &SocketControl::socketError, this, &ControlPanel::Winsock1_Error);
    connect(&Winsock1, &SocketControl::idleTimeout, this, &ControlPanel::Winsock1_IdleTimeout);
    connect(&Winsock1, &SocketControl::connectionRefused, this,
            &ControlPanel::Winsock1_ConnectionRefused);
    connect(&Comm1, &SerialControl::portLost, this, &ControlPanel::Comm1_PortLost);
    connect(&Comm1, &SerialControl::portRestored, this, &ControlPanel::Comm1_PortRestored);
    connect(&m_listenRetry, &QTimer::timeout, this, &ControlPanel::startListening);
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

ControlPanel::~ControlPanel()
{
    delete ui;
}

void ControlPanel::chainTabOrder()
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

void ControlPanel::load()
{
    ui->txtIPservidor->setText(Winsock1.localAddress());
    Winsock1.setLocalPort(m_options.tcpPort);
    ui->txtPuerto->setText(QString::number(Winsock1.localPort()));
    startListening();

    if (!Comm1.open(m_options.serialDevice))
        logProblem(tr("No se puede abrir el %1; se buscará cada segundo").arg(Comm1.errorString()));
}

void ControlPanel::startListening()
{
    if (Winsock1.listen()) {
        if (m_listenRetry.isActive()) {
            m_listenRetry.stop();
            logProblem(tr("Ya se escucha en el puerto %1").arg(Winsock1.localPort()));
        }
        log(QStringLiteral("[Esperando Conexión]"));
        return;
    }
    if (m_listenRetry.isActive())
        return; // still taken: reported once already
    // Tried again every few seconds, until the port is free.
    m_listenRetry.start();
    const QString message = tr("No se puede escuchar en el puerto %1: %2; se intentará de nuevo")
                                .arg(Winsock1.localPort())
                                .arg(Winsock1.errorString());
    log(QLatin1Char('[') + message + QLatin1Char(']'));
    reportProblem(this, windowTitle(), message); // also on standard error
}

void ControlPanel::roomBox_Click(RoomId room, bool lit)
{
    {
        // The box shows the change; quietly, as the change is made already.
        const QSignalBlocker quiet(roomBox(room));
        roomBox(room)->setChecked(lit);
    }
    m_plan->setLit(room, lit);
    showPicture(roomPicture(room, lit));
}

void ControlPanel::txtnombre_Change()
{
    makeDefaultButton(ui->cmdnombre);
}

void ControlPanel::txtpassword_Change()
{
    makeDefaultButton(ui->cmdpassword);
}

void ControlPanel::cmdnombre_Click()
{
    const QString name = ui->txtnombre->text();
    for (int i = 0; i < UserCount; ++i) {
        if (name != UserTable[i].loginName) {
            m_beep();
            continue;
        }
        for (QCheckBox *box : m_roomBoxes)
            box->show();
        ui->imgimagen->show();
        ui->cmdpassword->show();
        ui->txtpassword->show();
        ui->cmdapagar->show();
        m_greetings[i]->show();
        ui->lblpassword->show();
        ui->txtdisplay->show();
        ui->cmdtransmitir->show();
        ui->lblnombre->hide();
    }
    ui->cmdnombre->setEnabled(false);
    ui->txtnombre->setEnabled(false);
    ui->cmdpassword->setEnabled(true);
    ui->txtpassword->setEnabled(true);
    ui->txtpassword->clear();
    if (ui->txtpassword->isVisibleTo(this))
        ui->txtpassword->setFocus();
}

void ControlPanel::cmdpassword_Click()
{
    // Only the user whose name was accepted can match; the check takes some
    // 50 ms, once per press.
    const QString name = ui->txtnombre->text();
    for (int i = 0; i < UserCount; ++i) {
        if (name != UserTable[i].loginName)
            continue;
        const PasswordVerdict verdict
            = m_users.checkPassword(UserTable[i], ui->txtpassword->text());
        if (verdict.match == PasswordVerdict::Matches)
            m_routineButtons[i]->show();
        else if (verdict.match == PasswordVerdict::Damaged)
            logProblem(verdict.damage);
    }
    ui->cmdpassword->setEnabled(false);
    ui->txtpassword->setEnabled(false);
    // Checked: the password leaves the screen.
    ui->txtpassword->clear();
}

void ControlPanel::cmdsesion_Click()
{
    for (QCheckBox *box : m_roomBoxes)
        box->hide();
    ui->imgimagen->hide();
    ui->cmdpassword->hide();
    ui->txtpassword->hide();
    ui->cmdapagar->hide();
    ui->cmdnombre->setEnabled(true);
    ui->txtnombre->setEnabled(true);
    ui->txtnombre->clear();
    for (QPushButton *button : m_routineButtons)
        button->hide();
    for (QLabel *greeting : m_greetings)
        greeting->hide();
    turnAllOff(AllOffOrder);
    ui->lblpassword->hide();
    ui->lblnombre->show();
    ui->txtdisplay->hide();
    ui->cmdtransmitir->hide();
    // A routine timer still running plays its routine again from the start.
    routineStep = 0;
    ui->txtnombre->setFocus();
}

void ControlPanel::cmdapagar_Click()
{
    turnAllOff(AllOffOrder);
}

void ControlPanel::cmdsalir_Click()
{
    emit mainWindowWanted();
    hide();
}

void ControlPanel::closeEvent(QCloseEvent *event)
{
    Winsock1.close();
    event->accept();
}

void ControlPanel::cmdtransmitir_Click()
{
    const QString text = ui->txtdisplay->text();
    if (Winsock1.state() == SocketControl::State::Connected) {
        if (Winsock1.sendData(text))
            log(QStringLiteral("->") + text);
        else
            logProblem(tr("No se envió «%1» al cliente: %2").arg(text, Winsock1.errorString()));
    } else {
        log(QStringLiteral("[Sin Conexión]"));
    }
    if (!text.isEmpty()) // an empty text is no bytes, and never fails
        writeToSerial(text);
    obey(ParseLightCommand(text), EntryAllOffOrder);
    ui->txtdisplay->clear();
}

void ControlPanel::routineButton_Click(RoutineId routine)
{
    QTimer &timer = m_routineTimers[static_cast<int>(routine)];
    if (!timer.isActive()) // a run under way goes on as it was
        timer.start();
}

void ControlPanel::routineTimer_Timer(RoutineId routine)
{
    if (routineTick(routine, routineStep, m_rooms) == RoutineTimer::Stops)
        m_routineTimers[static_cast<int>(routine)].stop();
}

void ControlPanel::keyPressEvent(QKeyEvent *event)
{
    // Escape anywhere on the panel presses "S&alir", its cancel button.
    if (event->key() == Qt::Key_Escape) {
        ui->cmdsalir->click();
        return;
    }
    // Enter presses the default button, when there is one to press.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QPushButton *button = defaultButton();
            button && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ControlPanel::makeDefaultButton(QPushButton *button)
{
    // One default button at a time.
    for (QPushButton *candidate : {ui->cmdnombre, ui->cmdpassword})
        candidate->setDefault(candidate == button);
}

QPushButton *ControlPanel::defaultButton() const
{
    for (QPushButton *candidate : {ui->cmdnombre, ui->cmdpassword})
        if (candidate->isDefault())
            return candidate;
    return nullptr;
}

void ControlPanel::Winsock1_ConnectionRequest(int requestId)
{
    if (Winsock1.state() != SocketControl::State::Closed)
        Winsock1.close();
    Winsock1.accept(requestId);
    log(QStringLiteral("[Aceptado cliente ") + Winsock1.remoteAddress() + QStringLiteral(" ]"));
}

void ControlPanel::Winsock1_Close()
{
    Winsock1.close();
    log(QStringLiteral("[Cliente Desconectado]"));
    startListening();
}

void ControlPanel::Winsock1_Error(const QString &message)
{
    // A broken connection also ends in Winsock1_Close, which listens again.
    logProblem(tr("Error en la conexión: %1").arg(message));
}

void ControlPanel::Winsock1_DataArrival()
{
    const QString text = Winsock1.readAll();
    log(QStringLiteral("<-") + text);
    const LightCommand command = ParseLightCommand(text);
    if (command.kind == CommandKind::Unrecognized)
        return; // logged, and nothing more
    // The panel first, then the house.
    obey(command, AllOffOrder);
    writeToSerial(text);
}

void ControlPanel::Winsock1_IdleTimeout(int seconds)
{
    logProblem(tr("El cliente no envió nada en %1 s: se cierra la conexión").arg(seconds));
}

void ControlPanel::Winsock1_ConnectionRefused(const QString &address, SocketControl::Refusal why)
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

void ControlPanel::Comm1_PortLost(const QString &message)
{
    logProblem(tr("Se perdió el %1; se buscará cada segundo").arg(message));
}

void ControlPanel::Comm1_PortRestored()
{
    logProblem(tr("El puerto serie %1 funciona de nuevo").arg(Comm1.device()));
}

// Sets the rooms as the command says; "apagar" clears them in the order
// given and shows the logo.
void ControlPanel::obey(const LightCommand &command, const RoomOrder &allOffOrder)
{
    if (command.kind == CommandKind::AllOff)
        turnAllOff(allOffOrder);
    else
        applyLightCommand(command, m_rooms);
}

void ControlPanel::turnAllOff(const RoomOrder &order)
{
    m_rooms.darkenAllIn(order);
    showPicture(LogoPicture);
}

void ControlPanel::showPicture(const PictureChoice &picture)
{
    ui->imgimagen->setPixmap(imageList(picture.imageList).picture(picture.key));
    m_pictureKey = picture.key.toString();
}

void ControlPanel::writeToSerial(const QString &text)
{
    if (!Comm1.write(text))
        logProblem(tr("No se envió «%1» por el puerto serie: %2").arg(text, Comm1.errorString()));
}

void ControlPanel::log(const QString &line)
{
    ui->lstDatos->append(line);
    m_logFile.write(line);
}

void ControlPanel::logProblem(const QString &message)
{
    log(QLatin1Char('[') + message + QLatin1Char(']'));
    reportOnStderr(message);
}

ImageList &ControlPanel::imageList(QStringView name)
{
    return name == u"imlimagenes2" ? imlimagenes2 : imlimagenes;
}
