#include "remote_window.h"
#include "ui_remote_window.h"

#include "form_colours.h"
#include "form_keys.h"
#include "help_screen.h"
#include "house_plan.h"
#include "problem_report.h"
#include "rooms.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "port_text.h"

RemoteWindow::RemoteWindow(const ProgramOptions &options, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RemoteWindow)
{
    ui->setupUi(this);
    setUpForm(this, FormColour::Teal);
    paintControls(this, {{u"txtIPservidor", FormColour::PaleYellow},
                         {u"txtPuerto", FormColour::PaleYellow},
                         {u"Label1", FormColour::LightYellow},
                         {u"Label2", FormColour::LightYellow},
                         {u"lstDatos", FormColour::PaleYellow},
                         {u"txtdisplay", FormColour::PaleYellow},
                         {u"Label3", FormColour::PaleYellow}});
    setWindowIcon(programIcon(QStringLiteral("lumremote")));
    // A fixed single border: no resizing, no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());

    QFont teamFont = ui->Label3->font();
    teamFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                          QStringLiteral("Liberation Sans")});
    teamFont.setPointSizeF(13.5);
    teamFont.setBold(true);
    ui->Label3->setFont(teamFont);
    ui->Label3->adjustSize();

    m_plan = new HousePlan(this, QPoint(4560, 1080), HousePlan::darkColour(),
                           HousePlan::TabOrder::Falling);
    chainTabOrder();
    // Enter presses the focused button, else "Enviar", the default button.
    FormKeys::install(this);

    connect(ui->cmdConectar, &QPushButton::clicked, this, &RemoteWindow::cmdConectar_Click);
    connect(ui->cmdEnviar, &QPushButton::clicked, this, &RemoteWindow::cmdEnviar_Click);
    connect(ui->cmdAyuda, &QPushButton::clicked, this, &RemoteWindow::cmdAyuda_Click);

    connect(&Winsock2, &LinkConnection::connected, this, &RemoteWindow::Winsock2_Connect);
    connect(&Winsock2, &LinkConnection::closed, this, &RemoteWindow::Winsock2_Close);
    connect(&Winsock2, &LinkConnection::dataArrival, this, &RemoteWindow::Winsock2_DataArrival);
    connect(&Winsock2, &LinkConnection::connectFailed, this, &RemoteWindow::Winsock2_ConnectFailed);
    connect(&Winsock2, &LinkConnection::socketError, this, &RemoteWindow::Winsock2_Error);

    Form_Load(options);
    centreOnScreen(this);
}

RemoteWindow::~RemoteWindow()
{
    // The help screen's own destruction hides it: this window, half gone
    // by now, must not hear of it through its filter.
    if (frmAyuda) {
        frmAyuda->removeEventFilter(this);
        delete frmAyuda;
    }
    delete ui;
}

void RemoteWindow::chainTabOrder()
{
    QList<QWidget *> chain{ui->txtIPservidor, ui->txtPuerto,  ui->cmdConectar,
                           ui->lstDatos,      ui->txtdisplay, ui->cmdEnviar};
    chain << m_plan->tabChain() << ui->cmdAyuda;
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    chain.first()->setFocus();
}

void RemoteWindow::Form_Load(const ProgramOptions &options)
{
    Winsock2.setRemoteHost(options.remoteHost);
    Winsock2.setRemotePort(options.tcpPort);
    ui->txtIPservidor->setText(Winsock2.remoteHost());
    ui->txtPuerto->setText(QString::number(Winsock2.remotePort()));
}

void RemoteWindow::closeEvent(QCloseEvent *event)
{
    Winsock2.close();
    m_unloaded = true;
    event->accept();
}

bool RemoteWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The help screen outlived this window and is now put away with its
    // own button: nothing is left on screen, so the program ends.
    // A help screen being destroyed still sends events, and is no HelpScreen
    // any more by then: qobject_cast says so, where comparing with the
    // QPointer would take it for one.
    if (event->type() == QEvent::Hide && m_unloaded) {
        auto *help = qobject_cast<HelpScreen *>(watched);
        if (help && help == frmAyuda && !help->isVisible())
            QCoreApplication::quit();
    }
    return QWidget::eventFilter(watched, event);
}

void RemoteWindow::cmdConectar_Click()
{
    if (Winsock2.state() == LinkConnection::State::Connected) {
        Winsock2.close();
        log(QStringLiteral("[Sin Conexión]"));
        return;
    }
    if (Winsock2.state() != LinkConnection::State::Closed)
        Winsock2.close();
    if (!takeTarget())
        return;
    // Logged first: an attempt may fail before Connect() returns.
    log(QStringLiteral("[Conectando..]"));
    Winsock2.connectToHost();
}

// Copies the two boxes into the socket; bad ones are logged instead.
bool RemoteWindow::takeTarget()
{
    const QString host = ui->txtIPservidor->text();
    const QString portText = ui->txtPuerto->text();
    // Read as a number and rounded down, as a person may type "5007.0".
    const std::optional<quint16> port = parsePort(portText, PortText::RoundedDown);
    if (host.trimmed().isEmpty()) {
        logProblem(tr("Falta la dirección del servidor"));
        return false;
    }
    if (!port) {
        logProblem(tr("Puerto no válido: «%1» (de 1 a 65535)").arg(portText));
        return false;
    }
    Winsock2.setRemoteHost(host);
    Winsock2.setRemotePort(*port);
    return true;
}

void RemoteWindow::cmdEnviar_Click()
{
    const QString text = ui->txtdisplay->text();
    if (Winsock2.state() == LinkConnection::State::Connected) {
        if (Winsock2.sendData(text))
            log(QStringLiteral("->") + text);
        else
            logProblem(tr("No se envió «%1»: %2").arg(text, Winsock2.errorString()));
    } else {
        log(QStringLiteral("[Sin Conexión]"));
    }
    paintPlan(text);
    ui->txtdisplay->clear();
}

void RemoteWindow::cmdAyuda_Click()
{
    if (!frmAyuda) {
        // No owner: it stays when this window closes. Closed through its
        // title bar it is discarded, and made afresh on the next press.
        frmAyuda = new HelpScreen(HelpScreenVariant::remote());
        frmAyuda->setAttribute(Qt::WA_DeleteOnClose);
        frmAyuda->installEventFilter(this);
    }
    frmAyuda->show();
    frmAyuda->raise();
    frmAyuda->activateWindow();
}

void RemoteWindow::Winsock2_Connect()
{
    log(QStringLiteral("[Conectado!!]"));
}

void RemoteWindow::Winsock2_Close()
{
    log(QStringLiteral("[Sin Conexión]"));
}

void RemoteWindow::Winsock2_DataArrival()
{
    const QString text = Winsock2.readAll();
    log(QStringLiteral("<-") + text);
    paintPlan(text);
}

void RemoteWindow::Winsock2_ConnectFailed(const QString &reason)
{
    logProblem(tr("No se pudo conectar: %1").arg(reason));
}

void RemoteWindow::Winsock2_Error(const QString &message)
{
    // The log shows the end of the link when closed() follows; the
    // reason goes to standard error.
    reportOnStderr(tr("Se perdió la conexión: %1").arg(message));
}

void RemoteWindow::paintPlan(const QString &text)
{
    applyLightCommand(ParseLightCommand(text), *m_plan);
}

void RemoteWindow::log(const QString &line)
{
    ui->lstDatos->append(line);
}

void RemoteWindow::logProblem(const QString &message)
{
    log(QLatin1Char('[') + message + QLatin1Char(']'));
    reportOnStderr(message);
}
