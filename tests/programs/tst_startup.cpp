// What the real programs say as they start: the fix for a port or a device
// they cannot use (said once), settings typos and conflicts, and the exit
// statuses that scripts and the systemd unit rely on, a mistaken command line
// said as such before any display is looked for.
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// nobody: the ordinary user the start-ups run as when the test runs as root.
constexpr uid_t ScratchUser = 65534;

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void namesTheFixOnce_data();
    void namesTheFixOnce();
    void settingsTyposAndConflicts_data();
    void settingsTyposAndConflicts();
    void exitStatuses_data();
    void exitStatuses();

private:
    // Starts lumstation --headless with arguments, as an ordinary user.
    void startStation(QProcess &station, QStringList arguments, bool ordinaryUser);
    // Standard error until it holds what (or the wait ends), then SIGTERM.
    QByteArray errorsUntil(QProcess &station, const QByteArray &what, int extraMs = 0);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<PtyPair> m_cable;
};

void TestStartup::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Writable by the scratch user too.
    QVERIFY(::chmod(QFile::encodeName(m_home->path()).constData(), 0777) == 0);
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    QVERIFY(::chmod(QFile::encodeName(m_cable->slaveName()).constData(), 0666) == 0);
}

void TestStartup::startStation(QProcess &station, QStringList arguments, bool ordinaryUser)
{
    QProcessEnvironment environment = noDisplayEnvironment(m_home->path());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    station.setProcessEnvironment(environment);
    arguments.prepend(QStringLiteral("--headless"));
    if (!arguments.contains(QStringLiteral("--serial-port")))
        arguments << QStringLiteral("--serial-port") << m_cable->slaveName();
    if (ordinaryUser && ::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("setpriv is missing (util-linux)");
            QSKIP("setpriv is missing: cannot start as an ordinary user");
        }
        arguments = QStringList{QStringLiteral("--reuid=%1").arg(ScratchUser),
                                QStringLiteral("--regid=%1").arg(ScratchUser),
                                QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all"),
                                QStringLiteral(LUMSTATION)}
            + arguments;
        station.start(setpriv, arguments);
    } else {
        station.start(QStringLiteral(LUMSTATION), arguments);
    }
    QVERIFY(station.waitForStarted(5000));
}

QByteArray TestStartup::errorsUntil(QProcess &station, const QByteArray &what, int extraMs)
{
    QByteArray errors;
    // A row that ends on its own stops the wait early; the caller checks what was said.
    [[maybe_unused]] const bool said = QTest::qWaitFor(
        [&] {
            errors += station.readAllStandardError();
            return errors.contains(what) || station.state() == QProcess::NotRunning;
        },
        10000);
    if (extraMs > 0)
        QTest::qWait(extraMs);
    if (station.state() != QProcess::NotRunning) {
        ::kill(pid_t(station.processId()), SIGTERM);
        station.waitForFinished(5000);
    }
    return errors + station.readAllStandardError();
}

void TestStartup::namesTheFixOnce_data()
{
    QTest::addColumn<QString>("what"); // the refused thing
    QTest::addColumn<QStringList>("fixes");
    QTest::newRow("port below 1024 as an ordinary user")
        << "port-1007"
        << QStringList{"por debajo de 1024",
                       "--port 5007",
                       "port=5007 en el grupo [network]",
                       "lumremote --port 5007",
                       "setcap cap_net_bind_service=+ep",
                       "net.ipv4.ip_unprivileged_port_start=1007"};
    QTest::newRow("port taken") << "port-taken"
                                << QStringList{"otro programa lo usa", "--port ",
                                               "lumremote --port"};
    QTest::newRow("web port taken")
        << "web-taken"
        << QStringList{"No se puede escuchar la página web", "--web-port ", "en el grupo [web]"};
    // As root the device is given to root and its group (as /dev/ttyS0 is
    // to dialout), or to root alone; as anyone else it is the user's own.
    QTest::newRow("serial device of another group")
        << "serial-0660"
        << QStringList{"sin permiso para abrirlo", "permisos 0660",
                       "su usuario no está en el grupo dialout", "como root, adduser ",
                       " dialout, y cierre la sesión y vuelva a entrar"};
    QTest::newRow("serial device of root alone") << "serial-0600"
                                                 << QStringList{"sin permiso para abrirlo",
                                                                "es de root",
                                                                "permisos 0600",
                                                                "solo root puede abrirlo",
                                                                "chgrp dialout",
                                                                "chmod 660",
                                                                "--serial-port"};
}

void TestStartup::namesTheFixOnce()
{
    QFETCH(QString, what);
    QFETCH(QStringList, fixes);
    QTcpServer holder; // a port taken by another program
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const QString taken = QString::number(holder.serverPort());
    const QString free = QString::number(freeTcpPort());
    QStringList arguments{QStringLiteral("--port"),
                          what == QLatin1String("port-1007") ? QStringLiteral("1007") : free};
    QByteArray once = "No se puede escuchar en el puerto";
    if (what == QLatin1String("port-1007")) {
        QFile start(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        if (start.open(QIODevice::ReadOnly) && start.readAll().trimmed().toInt() <= 1007)
            QSKIP("this machine lets every user listen on port 1007");
    } else if (what == QLatin1String("port-taken")) {
        arguments[1] = taken;
    } else if (what == QLatin1String("web-taken")) {
        arguments << QStringLiteral("--web-port") << taken;
        once = "No se puede escuchar la página web";
    } else {
        const QByteArray device = QFile::encodeName(m_cable->slaveName());
        if (::geteuid() == 0) {
            const group *dialout = ::getgrnam("dialout");
            QVERIFY2(dialout, "no dialout group");
            QVERIFY(::chown(device.constData(), 0, what.endsWith(u"0660") ? dialout->gr_gid : 0)
                    == 0);
            QVERIFY(::chmod(device.constData(), what.endsWith(u"0660") ? 0660 : 0600) == 0);
        } else {
            QVERIFY(::chmod(device.constData(), 0) == 0);
            fixes = QStringList{"sin permiso para abrirlo", "permisos 0000", "chmod u+rw"};
        }
        once = "No se puede abrir el puerto serie";
    }

    QProcess station;
    startStation(station, arguments, true);
    // Past the first retry: the fix is still said once.
    const QByteArray errors = errorsUntil(station, once, 3500);
    QCOMPARE(errors.count(once), 1);
    const QString text = QString::fromUtf8(errors);
    for (const QString &fix : std::as_const(fixes))
        QVERIFY2(text.contains(fix),
                 qPrintable(QStringLiteral("«%1» missing in:\n%2").arg(fix, text)));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
}

void TestStartup::settingsTyposAndConflicts_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // -1: it starts, and is ended
    QTest::addColumn<QString>("said");

    QTest::newRow("[web] prot") << QByteArray("[web]\nprot=8080\n") << QStringList() << -1
                                << "la clave prot del grupo [web] no se conoce y no se usa; "
                                   "¿quería decir port?";
    QTest::newRow("[netwrok]") << QByteArray("[netwrok]\nport=5007\n") << QStringList() << -1
                               << "el grupo [netwrok] no es de este programa y no se usa; "
                                  "¿quería decir [network]?";
    QTest::newRow("[mqtt] hots") << QByteArray("[mqtt]\nhots=broker\n") << QStringList() << -1
                                 << "¿quería decir host?";
    QTest::newRow("a key above every group")
        << QByteArray("idle_timout=60\n[network]\nport=5007\n") << QStringList() << -1
        << "la clave idle_timout está fuera de todo grupo y no se usa; ¿quería decir "
           "[network] idle_timeout?";
    QTest::newRow("nothing near")
        << QByteArray("[serial]\nzzzzzzzzzz=1\n") << QStringList() << -1
        << "la clave zzzzzzzzzz del grupo [serial] no se conoce y no se usa\n";
    QTest::newRow("known keys, users too")
        << QByteArray("[network]\nport=5007\n[users]\nosvan=x\n[web]\nport=8081\n") << QStringList()
        << -1 << "";
    QTest::newRow("--port and --web-port alike")
        << QByteArray() << QStringList{"--port", "5007", "--web-port", "5007"} << 2
        << "el puerto 5007 es a la vez el del cliente";
    QTest::newRow("[network] port and [web] port alike")
        << QByteArray("[network]\nport=5008\n[web]\nport=5008\n") << QStringList() << 2
        << "el puerto 5008 es a la vez el del cliente";
    QTest::newRow("--web-port 0") << QByteArray() << QStringList{"--web-port", "0"} << 2
                                  << "«0» (de 1 a 65535; sin puerto no hay página)";
    QTest::newRow("[web] port=0") << QByteArray("[web]\nport=0\n") << QStringList() << 2
                                  << "[web] port: «0» (de 1 a 65535";
    QTest::newRow("idle_timeout beyond a week")
        << QByteArray("[network]\nidle_timeout=604801\n") << QStringList() << 2
        << "(de 0, nunca, a 604800, una semana)";
}

void TestStartup::settingsTyposAndConflicts()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    const QString file = m_home->filePath(QStringLiteral("lumstation.ini"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(settings);
    out.close();
    // One that starts listens on free ports (the command line wins over the file).
    if (status < 0)
        arguments << QStringLiteral("--port") << QString::number(freeTcpPort())
                  << QStringLiteral("--web-port") << QString::number(freeTcpPort());
    arguments << QStringLiteral("--settings") << file;
    QProcess station;
    startStation(station, arguments, false);
    const QString errors
        = QString::fromUtf8(errorsUntil(station, QByteArrayLiteral("[Esperando Conexi\xc3\xb3n]")));
    if (status >= 0) {
        QCOMPARE(station.exitCode(), status);
    } else {
        QVERIFY2(errors.contains(QStringLiteral("[Esperando Conexión]")), qPrintable(errors));
        QCOMPARE(station.exitCode(), 0);
    }
    if (said.isEmpty()) {
        QVERIFY2(!errors.contains(QStringLiteral("no se usa")), qPrintable(errors));
    } else {
        QVERIFY2(errors.contains(said), qPrintable(errors));
        QCOMPARE(errors.count(said), 1);
    }
}

// Where a program looks for a display: none at all, one named that does not
// answer, or Qt's offscreen platform.
enum class Display { None, Stale, Offscreen };
Q_DECLARE_METATYPE(Display)

namespace {

// An X display number that nothing serves: no socket of that number.
QString staleDisplay()
{
    for (int number = 97; number < 200; ++number)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return QStringLiteral(":%1").arg(number);
    return {};
}

} // namespace

void TestStartup::exitStatuses_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Display>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // a part of standard error

    const QStringList programs{QStringLiteral(LUMSTATION), QStringLiteral(LUMREMOTE),
                               QStringLiteral(LUMBOARD)};
    for (const QString &program : programs) {
        const QByteArray name = QFileInfo(program).fileName().toLatin1();
        const QString optionsList
            = "; la lista de opciones: " + QString::fromLatin1(name) + " --help";
        QTest::newRow(name + " --help")
            << program << QStringList{"--help"} << Display::Offscreen << 0 << "";
        QTest::newRow(name + " --version")
            << program << QStringList{"--version"} << Display::Offscreen << 0 << "";
        // The command line is read before any display: a mistake in it is
        // said as such whatever the display.
        for (const auto &[display, where] :
             {std::pair{Display::Offscreen, ""}, std::pair{Display::None, ", no display"},
              std::pair{Display::Stale, ", display not answering"}}) {
            QTest::newRow(name + " unknown option" + where)
                << program << QStringList{"--headles"} << display << 2 << optionsList;
            QTest::newRow(name + " stray argument" + where)
                << program << QStringList{"casa"} << display << 2 << "argumento no esperado";
            QTest::newRow(name + " option without its value" + where)
                << program << QStringList{"--settings"} << display << 2 << optionsList;
            QTest::newRow(name + " settings file missing" + where)
                << program << QStringList{"--settings", "/no/such.ini"} << display << 2
                << "no existe el fichero de configuración";
        }
        QTest::newRow(name + " no display")
            << program << QStringList() << Display::None << 1 << "no hay pantalla";
        QTest::newRow(name + " display not answering")
            << program << QStringList() << Display::Stale << 1
            << "la pantalla no responde y no se puede abrir la ventana";
    }
    QTest::newRow("lumstation typo, the option meant named")
        << programs[0] << QStringList{"--headles"} << Display::None << 2
        << "; ¿quería decir --headless?; la lista de opciones: lumstation --help";
    QTest::newRow("lumremote typo, the option meant named")
        << programs[1] << QStringList{"--hots", "casa"} << Display::Stale << 2
        << "; ¿quería decir --host?";
    QTest::newRow("lumboard typo, the option meant named")
        << programs[2] << QStringList{"--serial-prot=/dev/ttyS1"} << Display::None << 2
        << "; ¿quería decir --serial-port?";
    QTest::newRow("lumstation --name, a name Qt's windows take too, no display")
        << programs[0] << QStringList{"--name", "noche"} << Display::None << 2
        << "--name solo vale con --schedule";
    QTest::newRow("lumstation with no display names --headless")
        << programs[0] << QStringList() << Display::None << 1 << "lumstation --headless";
    QTest::newRow("lumstation with a display not answering names --headless")
        << programs[0] << QStringList() << Display::Stale << 1 << "lumstation --headless";
    QTest::newRow("lumstation bad port") << programs[0] << QStringList{"--port", "casa"}
                                         << Display::Offscreen << 2 << "puerto TCP no válido";
    QTest::newRow("lumstation bad port, no display")
        << programs[0] << QStringList{"--port", "casa"} << Display::None << 2
        << "puerto TCP no válido";
    QTest::newRow("lumremote bad port")
        << programs[1] << QStringList{"--port", "0"} << Display::Offscreen << 2 << "(de 1 a 65535)";
}

void TestStartup::exitStatuses()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(Display, display);
    QFETCH(int, status);
    QFETCH(QString, said);
    QProcess run;
    QProcessEnvironment environment = noDisplayEnvironment(m_home->path());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (display == Display::Offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (display == Display::Stale) {
        const QString stale = staleDisplay();
        QVERIFY(!stale.isEmpty());
        environment.insert(QStringLiteral("DISPLAY"), stale);
    }
    run.setProcessEnvironment(environment);
    run.start(program, arguments);
    QVERIFY(run.waitForStarted(5000));
    run.closeWriteChannel();
    QVERIFY(run.waitForFinished(10000));
    const QString errors = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == status,
             qPrintable(QStringLiteral("%1, %2").arg(run.exitCode()).arg(errors)));
    QVERIFY2(errors.contains(said), qPrintable(errors));
    // One line, in the program's own words: nothing of Qt's in English.
    if (status != 0)
        QVERIFY2(!errors.contains(QLatin1String("qt.qpa"))
                     && !errors.contains(QLatin1String("Aborted")),
                 qPrintable(errors));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
