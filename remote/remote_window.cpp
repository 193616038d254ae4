#include "remote/remote_window.h"
#include "ui_remote_window.h"

#include "help/help_screen.h"
#include "shared/core/problem_report.h"
#include "shared/core/rooms.h"
#include "shared/widgets/form_colours.h"
#include "shared/widgets/form_keys.h"
#include "shared/widgets/house_plan.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "shared/core/port_text.h"

RemoteWindow::RemoteWindow(const ProgramOptions &options, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RemoteWindow)
{
    ui->setupUi(this);
    setUpForm(this, FormColour::Teal);
    paintControls(this,
                  {{u"txtIPservidor", FormColour::PaleYellow},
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

    connect(ui->cmdConectar, &QPushButton::clicked, this, &RemoteWindow::toggleConnection);
    connect(ui->cmdEnviar, &QPushButton::clicked, this, &RemoteWindow::sendText);
    connect(ui->cmdAyuda, &QPushButton::clicked, this, &RemoteWindow::showHelp);

    connect(&m_link, &LinkConnection::connected, this, &RemoteWindow::onConnected);
    connect(&m_link, &LinkConnection::closed, this, &RemoteWindow::onClosed);
    connect(&m_link, &LinkConnection::dataArrival, this, &RemoteWindow::onArrival);
    connect(&m_link, &LinkConnection::connectFailed, this, &RemoteWindow::onConnectFailed);
    connect(&m_link, &LinkConnection::socketError, this, &RemoteWindow::onLinkError);

    loadTarget(options);
    centreOnScreen(this);
}

RemoteWindow::~RemoteWindow()
{
    // The help screen's own destruction hides it: this window, half gone
    // by now, must not hear of it through its filter.
    if (m_help) {
        m_help->removeEventFilter(this);
        delete m_help;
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

void RemoteWindow::loadTarget(const ProgramOptions &options)
{
    m_link.setRemoteHost(options.remoteHost);
    m_link.setRemotePort(options.tcpPort);
    ui->txtIPservidor->setText(m_link.remoteHost());
    ui->txtPuerto->setText(QString::number(m_link.remotePort()));
}

void RemoteWindow::closeEvent(QCloseEvent *event)
{
    m_link.close();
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
        if (help && help == m_help && !help->isVisible())
            QCoreApplication::quit();
    }
    return QWidget::eventFilter(watched, event);
}

void RemoteWindow::toggleConnection()
{
    if (m_link.state() == LinkConnection::State::Connected) {
        m_link.close();
        log(QStringLiteral("[Sin Conexión]"));
        return;
    }
    if (m_link.state() != LinkConnection::State::Closed)
        m_link.close();
    if (!takeTarget())
        return;
    // Logged first: an attempt may fail before connectToHost() returns.
    log(QStringLiteral("[Conectando..]"));
    m_link.connectToHost();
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
    m_link.setRemoteHost(host);
    m_link.setRemotePort(*port);
    return true;
}

void RemoteWindow::sendText()
{
    const QString text = ui->txtdisplay->text();
    if (m_link.state() == LinkConnection::State::Connected) {
        if (m_link.sendData(text))
            log(QStringLiteral("->") + text);
        else
            logProblem(tr("No se envió «%1»: %2").arg(text, m_link.errorString()));
    } else {
        log(QStringLiteral("[Sin Conexión]"));
    }
    paintPlan(text);
    ui->txtdisplay->clear();
}

void RemoteWindow::showHelp()
{
    if (!m_help) {
        // No owner: it stays when this window closes. Closed through its
        // title bar it is discarded, and made afresh on the next press.
        m_help = new HelpScreen(HelpScreenVariant::remote());
        m_help->setAttribute(Qt::WA_DeleteOnClose);
        m_help->installEventFilter(this);
    }
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void RemoteWindow::onConnected()
{
    log(QStringLiteral("[Conectado!!]"));
}

void RemoteWindow::onClosed()
{
    log(QStringLiteral("[Sin Conexión]"));
}

void RemoteWindow::onArrival()
{
    const QString text = m_link.readAll();
    log(QStringLiteral("<-") + text);
    paintPlan(text);
}

void RemoteWindow::onConnectFailed(const QString &reason)
{
    logProblem(tr("No se pudo conectar: %1").arg(reason));
}

void RemoteWindow::onLinkError(const QString &message)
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
    log(problemLine(message));
}
