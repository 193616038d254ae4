#include "station/panel/control_panel.h"
#include "ui_control_panel.h"

#include "shared/widgets/form_colours.h"
#include "shared/widgets/form_keys.h"
#include "shared/widgets/house_plan.h"
#include "shared/widgets/problem_dialog.h"
#include "shared/widgets/room_controls.h"
#include "station/panel/user_controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSignalBlocker>

ControlPanel::ControlPanel(std::unique_ptr<StationCore> core, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ControlPanel)
    , m_core(std::move(core))
    , m_session(*m_core)
    , m_beep(&QApplication::beep)
{
    ui->setupUi(this);
    setUpForm(this, FormColour::DarkTeal);
    paintControls(this, PanelColours);
    placeClientArea(this, twipsPoint(2505, 1500));
    for (QLabel *caption : {ui->Label1_0, ui->lbltobiel, ui->lbldalumir, ui->lblquiloma,
                            ui->lblosvan, ui->lblrinka, ui->lblnombre, ui->lblpassword})
        caption->adjustSize();

    m_plan = new HousePlan(this, QPoint(3840, 1800), HousePlan::systemColour9(),
                           HousePlan::TabOrder::Rising);
    RoomsState &rooms = m_core->rooms();
    for (const RoomControls &row : RoomControlTable) {
        QCheckBox *box = findChild<QCheckBox *>(row.checkBoxName.toString());
        Q_ASSERT(box);
        m_roomBoxes[static_cast<int>(row.id)] = box;
        // A tick by hand, its access key or the space bar.
        connect(box, &QCheckBox::toggled, this,
                [&rooms, room = row.id](bool lit) { rooms.setLit(room, lit); });
    }
    for (int i = 0; i < UserCount; ++i) {
        const UserEntry &user = UserTable[i];
        m_greetings[i] = findChild<QLabel *>(UserControlTable[i].greetingLabel.toString());
        m_routineButtons[i]
            = findChild<QPushButton *>(UserControlTable[i].routineButton.toString());
        Q_ASSERT(m_greetings[i] && m_routineButtons[i]);
        connect(m_routineButtons[i], &QPushButton::clicked, &m_session,
                [this, routine = user.routine] { m_session.startRoutine(routine); });
    }
    chainTabOrder();
    // Enter presses the focused button, else the default one (cmdnombre or
    // cmdpassword, whichever box changed last); Escape presses "S&alir".
    FormKeys::install(this, ui->cmdsalir);

    // Both lists, each picture decoded and scaled to the picture box the
    // first time it is shown.
    const QSize pictureSize = ui->imgimagen->contentsRect().size();
    for (const RoomPictures &row : RoomPictureTable) {
        imageList(row.imageList).add(row.litPicture.toString(), pictureSize);
        imageList(row.imageList).add(row.darkPicture.toString(), pictureSize);
    }
    m_otherPictures.add(LogoPicture.key.toString(), pictureSize);

    connect(&rooms, &RoomsState::roomChanged, this, &ControlPanel::showRoom);
    connect(ui->txtnombre, &QLineEdit::textChanged, this, &ControlPanel::preferNameButton);
    connect(ui->txtpassword, &QLineEdit::textChanged, this, &ControlPanel::preferPasswordButton);
    connect(ui->cmdnombre, &QPushButton::clicked, this, &ControlPanel::checkName);
    connect(ui->cmdpassword, &QPushButton::clicked, this, &ControlPanel::checkPassword);
    connect(ui->cmdsesion, &QPushButton::clicked, this, &ControlPanel::signOut);
    connect(ui->cmdapagar, &QPushButton::clicked, this, &ControlPanel::turnAllOff);
    connect(ui->cmdsalir, &QPushButton::clicked, this, &ControlPanel::backToMainWindow);
    connect(ui->cmdtransmitir, &QPushButton::clicked, this, &ControlPanel::transmit);
    connect(m_core.get(), &StationCore::logged, this, &ControlPanel::appendLogLine);
    connect(m_core.get(), &StationCore::allRoomsOff, this, &ControlPanel::showLogo);
    connect(m_core.get(), &StationCore::listeningFailed, this, &ControlPanel::showListeningProblem);
}

ControlPanel::~ControlPanel()
{
    // The core says its last words (the log file's) to nobody here.
    m_core->disconnect(this);
    m_core->rooms().disconnect(this);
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
    ui->txtIPservidor->setText(m_core->localAddress());
    ui->txtPuerto->setText(QString::number(m_core->port()));
    m_core->start();
}

void ControlPanel::showRoom(RoomId room, bool lit)
{
    {
        // The box shows the change; quietly, as the change is made already.
        const QSignalBlocker quiet(roomBox(room));
        roomBox(room)->setChecked(lit);
    }
    m_plan->setLit(room, lit);
    showPicture(roomPicture(room, lit));
}

void ControlPanel::preferNameButton()
{
    makeDefaultButton(ui->cmdnombre);
}

void ControlPanel::preferPasswordButton()
{
    makeDefaultButton(ui->cmdpassword);
}

void ControlPanel::checkName()
{
    const SignInSession::NameCheck check = m_session.checkName(ui->txtnombre->text());
    for (int i = 0; i < check.beeps; ++i)
        m_beep();
    if (check.user) {
        for (QCheckBox *box : m_roomBoxes)
            box->show();
        ui->imgimagen->show();
        ui->cmdpassword->show();
        ui->txtpassword->show();
        ui->cmdapagar->show();
        m_greetings[check.user - UserTable.data()]->show();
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

void ControlPanel::checkPassword()
{
    if (const UserEntry *user
        = m_session.checkPassword(ui->txtnombre->text(), ui->txtpassword->text()))
        m_routineButtons[user - UserTable.data()]->show();
    // Checked, right or wrong: the box keeps its stars, locked until the
    // next name check empties it.
    ui->cmdpassword->setEnabled(false);
    ui->txtpassword->setEnabled(false);
}

void ControlPanel::signOut()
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
    m_session.signOut();
    ui->lblpassword->hide();
    ui->lblnombre->show();
    ui->txtdisplay->hide();
    ui->cmdtransmitir->hide();
    ui->txtnombre->setFocus();
}

void ControlPanel::turnAllOff()
{
    m_core->turnAllOff(AllOffOrder);
}

void ControlPanel::backToMainWindow()
{
    emit mainWindowWanted();
    hide();
}

void ControlPanel::closeEvent(QCloseEvent *event)
{
    m_core->closeLink();
    event->accept();
}

void ControlPanel::transmit()
{
    m_core->transmit(ui->txtdisplay->text());
    ui->txtdisplay->clear();
}

void ControlPanel::makeDefaultButton(QPushButton *button)
{
    // One default button at a time.
    for (QPushButton *candidate : {ui->cmdnombre, ui->cmdpassword})
        candidate->setDefault(candidate == button);
}

void ControlPanel::appendLogLine(const QString &line)
{
    ui->lstDatos->append(line);
}

void ControlPanel::showLogo()
{
    showPicture(LogoPicture);
}

void ControlPanel::showListeningProblem(const QString &message)
{
    showProblem(this, windowTitle(), message); // already on standard error
}

void ControlPanel::showPicture(const PictureChoice &picture)
{
    ui->imgimagen->setPixmap(imageList(picture.imageList).picture(picture.key));
    m_pictureKey = picture.key.toString();
}

ImageList &ControlPanel::imageList(QStringView name)
{
    return name == u"imlimagenes2" ? m_otherPictures : m_pictures;
}
