#include "station/shell/main_window.h"
#include "tests/support/station_fixture.h"

#include <QAction>
#include <QEventLoop>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

class TestStationShell : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsWithMainWindowAlone();
    void menuTree();
    void salirAndMenuBringTheSamePanelBack();
    void closingThePanelEndsTheClientAndStartsAfresh();
    void salirEndsWithoutClosingAnyWindow();
    void sideScreensAreKeptWhileHidden_data();
    void sideScreensAreKeptWhileHidden();
    void f1OpensContents();

private:
    void choose(const char *action);
    QWidget *topLevel(const QString &name) const;

    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<MainWindow> m_main;
    quint16 m_port = 0;
};

void TestStationShell::init()
{
    m_cable = std::make_unique<PtyPair>();
    m_port = freeTcpPort();
    m_data = std::make_unique<QTemporaryDir>();
    StationOptions options = stationOptions(m_port, m_cable->slaveName());
    options.databasePath = m_data->filePath(QStringLiteral("base.sqlite"));
    m_main = std::make_unique<MainWindow>(options);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
}

void TestStationShell::cleanup()
{
    m_main.reset();
    m_data.reset();
    m_cable.reset();
}

void TestStationShell::choose(const char *action)
{
    auto *item = m_main->findChild<QAction *>(QLatin1String(action));
    QVERIFY2(item, action);
    item->trigger();
}

QWidget *TestStationShell::topLevel(const QString &name) const
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name)
            return w;
    return nullptr;
}

void TestStationShell::startsWithMainWindowAlone()
{
    QCOMPARE(m_main->windowTitle(), QStringLiteral("Principal"));
    QCOMPARE(m_main->controlPanel(), nullptr);
    // Nothing listens until the panel is opened.
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    QTRY_COMPARE(probe.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
    QStringList visible;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            visible << w->objectName();
    QCOMPARE(visible, QStringList{"MDIForm1"});
}

void TestStationShell::menuTree()
{
    const QList<QAction *> top = m_main->menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("&Inicio"));
    QCOMPARE(top[0]->menu()->objectName(), QString::fromUtf8("º"));
    QCOMPARE(top[1]->text(), QStringLiteral("&Ayuda"));
    QStringList inicio, ayuda;
    for (QAction *a : top[0]->menu()->actions())
        inicio << a->text();
    for (QAction *a : top[1]->menu()->actions())
        ayuda << a->text();
    QCOMPARE(inicio, (QStringList{"&Control", "Salir"}));
    QCOMPARE(ayuda, (QStringList{"&Usuarios", "&Contenido", "Integrantes", "Usar la casa"}));
}

void TestStationShell::salirAndMenuBringTheSamePanelBack()
{
    choose("mnuinicio_cpassword");
    QPointer<ControlPanel> panel = m_main->controlPanel();
    QVERIFY(panel && panel->isVisible());
    panel->roomBox(RoomId::sala)->setChecked(true);

    panel->findChild<QPushButton *>("cmdsalir")->click();
    QVERIFY(panel->isHidden());
    QVERIFY(m_main->isVisible());

    choose("mnuinicio_cpassword");
    QCOMPARE(m_main->controlPanel(), panel.data());
    QVERIFY(panel->isVisible());
    QVERIFY(panel->roomBox(RoomId::sala)->isChecked());
    QCOMPARE(logLines(panel), QStringList{QStringLiteral("[Esperando Conexión]")});
}

void TestStationShell::closingThePanelEndsTheClientAndStartsAfresh()
{
    choose("mnuinicio_cpassword");
    QPointer<ControlPanel> panel = m_main->controlPanel();
    TestClient client;
    QVERIFY(client.connectTo(m_port));
    QTRY_COMPARE(logLines(panel).size(), 2);

    panel->close();
    QTRY_VERIFY(panel.isNull());
    QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);

    choose("mnuinicio_cpassword");
    QVERIFY(m_main->controlPanel());
    QCOMPARE(logLines(m_main->controlPanel()), QStringList{QStringLiteral("[Esperando Conexión]")});
    TestClient again;
    QVERIFY(again.connectTo(m_port));
    QTRY_COMPARE(logLines(m_main->controlPanel()).size(), 2);
}

void TestStationShell::salirEndsWithoutClosingAnyWindow()
{
    choose("mnuinicio_cpassword");
    QPointer<ControlPanel> panel = m_main->controlPanel();
    TestClient client;
    QVERIFY(client.connectTo(m_port));
    QTRY_COMPARE(logLines(panel).size(), 2);

    // The event loop is told to end; no window is asked to close, so the
    // panel's close handling (which would end the client's connection) does
    // not run: the process's end releases everything.
    QEventLoop loop;
    QTimer::singleShot(0, m_main.get(), [this] { choose("mnuinicio_salir"); });
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0);
    QVERIFY(!panel.isNull());
    QVERIFY(panel->isVisible());
    QTest::qWait(50);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestStationShell::sideScreensAreKeptWhileHidden_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("returnButton");
    QTest::addColumn<bool>("returnShowsMain");
    QTest::newRow("users") << "mnuayuda_Comandos"
                           << "frmComandos"
                           << "Comandos basicos para serial e internet"
                           << "cmdregresar" << false;
    QTest::newRow("contents") << "mnuayuda_contenido"
                              << "frmcontenido"
                              << "Contenido"
                              << "cmdregresar" << true;
    QTest::newRow("members") << "mnuayuda_integrantes"
                             << "frmIntegrantes"
                             << "Form1"
                             << "cmdRegresar" << false;
    QTest::newRow("help") << "mnuayuda_casa"
                          << "frmAyuda2"
                          << "Ayuda del programa principal"
                          << "cmdregresar" << false;
}

void TestStationShell::sideScreensAreKeptWhileHidden()
{
    QFETCH(QString, action);
    QFETCH(QString, screen);
    QFETCH(QString, caption);
    QFETCH(QString, returnButton);
    QFETCH(bool, returnShowsMain);
    choose(action.toLatin1());
    QPointer<QWidget> window = topLevel(screen);
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->windowTitle(), caption);

    m_main->hide();
    auto *back = window->findChild<QPushButton *>(returnButton);
    QVERIFY(back);
    back->click();
    QVERIFY(window->isHidden());
    QCOMPARE(m_main->isVisible(), returnShowsMain);
    choose(action.toLatin1());
    QCOMPARE(topLevel(screen), window.data());

    window->close();
    QTRY_VERIFY(window.isNull());
    choose(action.toLatin1());
    QVERIFY(topLevel(screen));
}

void TestStationShell::f1OpensContents()
{
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main.get()));
    QTest::keyClick(m_main.get(), Qt::Key_F1);
    QWidget *contents = topLevel("frmcontenido");
    QVERIFY(contents && contents->isVisible());
}

QTEST_MAIN(TestStationShell)
#include "tst_station_shell.moc"
