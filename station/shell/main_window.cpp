#include "station/shell/main_window.h"

#include "help/help_screen.h"
#include "shared/widgets/form_colours.h"
#include "station/panel/control_panel.h"
#include "station/shell/contents_screen.h"
#include "station/shell/members_screen.h"
#include "station/shell/users_screen.h"

#include <QApplication>
#include <QMdiArea>
#include <QMenuBar>

MainWindow::MainWindow(const StationOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_options(options)
{
    setObjectName(QStringLiteral("MDIForm1"));
    setWindowTitle(QStringLiteral("Principal"));
    setWindowIcon(programIcon(QStringLiteral("lumstation")));

    auto *frame = new QMdiArea(this);
    frame->setBackground(QColor(FormColour::DarkTeal));
    setCentralWidget(frame);

    QMenu *inicio = menuBar()->addMenu(QStringLiteral("&Inicio"));
    inicio->setObjectName(QStringLiteral("º"));
    QAction *control
        = inicio->addAction(QStringLiteral("&Control"), this, &MainWindow::openControlPanel);
    control->setObjectName(QStringLiteral("mnuinicio_cpassword"));
    QAction *salir = inicio->addAction(QStringLiteral("Salir"), this, &MainWindow::quit);
    salir->setObjectName(QStringLiteral("mnuinicio_salir"));

    QMenu *ayuda = menuBar()->addMenu(QStringLiteral("&Ayuda"));
    ayuda->setObjectName(QStringLiteral("mnuayuda"));
    QAction *usuarios = ayuda->addAction(QStringLiteral("&Usuarios"), this, &MainWindow::openUsers);
    usuarios->setObjectName(QStringLiteral("mnuayuda_Comandos"));
    QAction *contenido
        = ayuda->addAction(QStringLiteral("&Contenido"), this, &MainWindow::openContents);
    contenido->setObjectName(QStringLiteral("mnuayuda_contenido"));
    contenido->setShortcut(Qt::Key_F1); // only while this window is active
    QAction *integrantes
        = ayuda->addAction(QStringLiteral("Integrantes"), this, &MainWindow::openMembers);
    integrantes->setObjectName(QStringLiteral("mnuayuda_integrantes"));
    QAction *casa
        = ayuda->addAction(QStringLiteral("Usar la casa"), this, &MainWindow::openHouseHelp);
    casa->setObjectName(QStringLiteral("mnuayuda_casa"));

    // The client area, the MDI frame under the menu bar, has the given place
    // and size: the menu bar belongs to the window's frame on the forms'
    // platform, so it goes above that place here, with the window manager's
    // title bar above both.
    const QRect client = twipsRect(2955, 1320, 7320, 7005);
    const int menuHeight = menuBar()->sizeHint().height();
    resize(client.width(), client.height() + menuHeight);
    placeClientArea(this, client.topLeft() - QPoint(0, menuHeight));
}

MainWindow::~MainWindow()
{
    // The screens have no owner window; they go with the program.
    for (const QPointer<QWidget> &screen : std::as_const(m_screens))
        delete screen.data();
}

void MainWindow::showScreen(QWidget *screen)
{
    screen->show();
    screen->raise();
    screen->activateWindow();
}

void MainWindow::bringBack()
{
    show();
    raise();
    activateWindow();
}

void MainWindow::openControlPanel()
{
    showScreen(QStringLiteral("frmControl"), [this] {
        auto *panel = new ControlPanel(std::make_unique<StationCore>(m_options));
        connect(panel, &ControlPanel::mainWindowWanted, this, &MainWindow::bringBack);
        panel->load();
        emit stationStarted(panel->core());
        return panel;
    });
}

void MainWindow::quit()
{
    // Everything ends at once: exit() leaves the event loop without asking
    // any window to close, so no window's close handling runs.
    QCoreApplication::exit(0);
}

void MainWindow::showScreen(const QString &name, const std::function<QWidget *()> &create)
{
    QPointer<QWidget> &screen = m_screens[name];
    if (!screen) {
        screen = create();
        screen->setObjectName(name);
        screen->setAttribute(Qt::WA_DeleteOnClose);
    }
    showScreen(screen);
}

void MainWindow::openUsers()
{
    showScreen(QStringLiteral("frmComandos"), [this] { return new UsersScreen(m_options); });
}

void MainWindow::openContents()
{
    showScreen(QStringLiteral("frmcontenido"), [this] {
        auto *screen = new ContentsScreen;
        connect(screen, &ContentsScreen::mainWindowWanted, this, &MainWindow::bringBack);
        return screen;
    });
}

void MainWindow::openMembers()
{
    showScreen(QStringLiteral("frmIntegrantes"), [] { return new MembersScreen; });
}

void MainWindow::openHouseHelp()
{
    showScreen(QStringLiteral("frmAyuda2"),
               [] { return new HelpScreen(HelpScreenVariant::station()); });
}
