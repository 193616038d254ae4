// The real lumstation --headless and its away mode from the command line:
// lumstation --away on ROOMS | off | status through the running station's
// local socket, the log's lines, a restart while it is on (what it lit is
// darkened when it ends, after the restart), and bad rooms.
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestAwayStation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void switchedFromTheCommandLine();
    void onAgainAfterARestart();
    void offAfterARestartDarkensWhatItLit();
    void badRequestsAreRefused_data();
    void badRequestsAreRefused();
    void noStationRunning();

private:
    void startStation(const QByteArray &settings);
    void stopStation();
    // lumstation --away ... against the test's station; its exit status.
    int away(const QStringList &arguments);
    // Whether the station says it, after the first `from` bytes it said.
    bool said(const QByteArray &what, int msecs, qsizetype from = 0);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<QProcess> m_station;
    QString m_settings;
    quint16 m_port = 0;
    QByteArray m_errors;
    QByteArray m_out;    // the last command's standard output
    QByteArray m_outErr; // and its standard error
};

void TestAwayStation::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_settings = m_home->filePath("lumstation.ini");
    m_port = freeTcpPort(QHostAddress::LocalHost);
}

void TestAwayStation::cleanup()
{
    stopStation();
}

void TestAwayStation::startStation(const QByteArray &settings)
{
    m_errors.clear(); // this run's log only
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();
    m_station = std::make_unique<QProcess>();
    m_station->setProcessEnvironment(noDisplayEnvironment(m_home->path()));
    m_station->start(LUMSTATION,
                     {"--headless", "--settings", m_settings, "--port", QString::number(m_port),
                      "--serial-port", m_cable->slaveName()});
    QVERIFY(m_station->waitForStarted(5000));
    // Its local socket listens before the start-up lines end.
    QVERIFY2(said("Puerto serie:", 10000), m_errors.constData());
    QVERIFY(QTest::qWaitFor(
        [&] { return !(away({"status"}) == 1 && m_outErr.contains("nadie atiende")); }, 10000));
}

void TestAwayStation::stopStation()
{
    if (m_station && m_station->state() != QProcess::NotRunning) {
        m_station->terminate();
        if (!m_station->waitForFinished(10000))
            m_station->kill();
        m_station->waitForFinished(5000);
    }
    m_station.reset();
}

int TestAwayStation::away(const QStringList &arguments)
{
    QProcess command;
    command.setProcessEnvironment(noDisplayEnvironment(m_home->path()));
    command.start(LUMSTATION,
                  QStringList{"--settings", m_settings, "--port", QString::number(m_port), "--away"}
                      + arguments);
    if (!command.waitForFinished(15000))
        return -1;
    m_out = command.readAllStandardOutput();
    m_outErr = command.readAllStandardError();
    return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
}

bool TestAwayStation::said(const QByteArray &what, int msecs, qsizetype from)
{
    return QTest::qWaitFor(
        [&] {
            m_errors += m_station->readAllStandardError();
            return m_errors.indexOf(what, from) >= 0;
        },
        msecs);
}

void TestAwayStation::switchedFromTheCommandLine()
{
    startStation("[house]\nstore=" + m_home->filePath("casa.sqlite").toUtf8() + '\n');

    QCOMPARE(away({"status"}), 0);
    QCOMPARE(m_out, QByteArray("Modo ausente: desactivado\n"));

    qsizetype before = m_errors.size();
    QCOMPARE(away({"on", "c1,s"}), 0);
    QCOMPARE(m_out, QByteArray("Modo ausente: activado para c1,s\n"));
    QVERIFY2(said("[Modo ausente activado para Cuarto1, Sala]", 5000, before),
             m_errors.constData());

    QCOMPARE(away({"status"}), 0);
    QCOMPARE(m_out, QByteArray("Modo ausente: activado para c1,s\n"));

    before = m_errors.size();
    QCOMPARE(away({"off"}), 0);
    QCOMPARE(m_out, QByteArray("Modo ausente: desactivado\n"));
    QVERIFY2(said("[Modo ausente desactivado", 5000, before), m_errors.constData());
    QCOMPARE(away({"status"}), 0);
    QCOMPARE(m_out, QByteArray("Modo ausente: desactivado\n"));
}

void TestAwayStation::onAgainAfterARestart()
{
    const QByteArray settings = "[house]\nstore=" + m_home->filePath("casa.sqlite").toUtf8() + '\n';
    startStation(settings);
    QCOMPARE(away({"on", "co,j"}), 0);
    stopStation();

    startStation(settings);
    QVERIFY2(said("[Modo ausente activado para Cocina, Jardin]", 5000), m_errors.constData());
    QCOMPARE(away({"status"}), 0);
    QCOMPARE(m_out, QByteArray("Modo ausente: activado para co,j\n"));

    // Off is kept as well.
    QCOMPARE(away({"off"}), 0);
    stopStation();
    startStation(settings);
    QCOMPARE(away({"status"}), 0);
    QCOMPARE(m_out, QByteArray("Modo ausente: desactivado\n"));
    QVERIFY(!m_errors.contains("[Modo ausente activado"));
}

void TestAwayStation::offAfterARestartDarkensWhatItLit()
{
    // A week before, Cocina was lit half an hour before now and darkened
    // an hour after: switched on, the mode lights it.
    const QString store = m_home->filePath("casa.sqlite");
    const QDateTime weekBefore = QDateTime::currentDateTime().addDays(-7);
    QProcess fill;
    fill.setProcessEnvironment(noDisplayEnvironment(m_home->path()));
    fill.start(STORE_FILL, {store});
    QVERIFY(fill.waitForStarted(5000));
    fill.write(weekBefore.addSecs(-30 * 60).toString("yyyy-MM-ddTHH:mm").toUtf8() + " co 1 panel\n"
               + weekBefore.addSecs(60 * 60).toString("yyyy-MM-ddTHH:mm").toUtf8()
               + " co 0 panel\n");
    fill.closeWriteChannel();
    QVERIFY(fill.waitForFinished(10000));
    QCOMPARE(fill.exitCode(), 0);

    const QByteArray settings = "[house]\nstore=" + store.toUtf8() + '\n';
    startStation(settings);
    QCOMPARE(away({"on", "co,j"}), 0);
    QVERIFY(m_cable->waitForReceived(2, 5000));
    QCOMPARE(m_cable->received(), QByteArray("co"));
    stopStation();

    // Restarted, it sets nothing again; off, it darkens what it lit.
    startStation(settings);
    QVERIFY2(said("sigue desde ahora el plan de hoy", 5000), m_errors.constData());
    QCOMPARE(away({"off"}), 0);
    QVERIFY2(said("[Modo ausente desactivado: se apaga Cocina]", 5000), m_errors.constData());
    QVERIFY(m_cable->waitForReceived(5, 5000));
    QCOMPARE(m_cable->received(), QByteArray("coaco"));
}

void TestAwayStation::badRequestsAreRefused_data()
{
    QTest::addColumn<bool>("hasStore");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown room") << true << QStringList{"on", "xx"}
                                  << QByteArray("\xc2\xabxx\xc2\xbb no es el c\xc3\xb3"
                                                "digo de una habitaci\xc3\xb3n")
                                  << 1;
    QTest::newRow("one bad among good")
        << true << QStringList{"on", "c1,zz,s"} << QByteArray("\xc2\xabzz\xc2\xbb") << 1;
    QTest::newRow("no store") << false << QStringList{"on", "c1"}
                              << QByteArray("no tiene modo ausente") << 1;
    QTest::newRow("on without rooms")
        << true << QStringList{"on"} << QByteArray("uso: --away on HABITACIONES") << 2;
    QTest::newRow("unknown action")
        << true << QStringList{"maybe"} << QByteArray("uso: --away on HABITACIONES") << 2;
}

void TestAwayStation::badRequestsAreRefused()
{
    QFETCH(bool, hasStore);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reason);
    QFETCH(int, status);
    // An empty store setting: none, not the default one.
    startStation("[house]\nstore="
                 + (hasStore ? m_home->filePath("casa.sqlite").toUtf8() : QByteArray()) + '\n');
    QCOMPARE(away(arguments), status);
    QVERIFY2(m_outErr.contains(reason), m_outErr.constData());
    QVERIFY(m_out.isEmpty());
    // Nothing switched on.
    QCOMPARE(away({"status"}), hasStore ? 0 : 1);
    if (hasStore)
        QCOMPARE(m_out, QByteArray("Modo ausente: desactivado\n"));
}

void TestAwayStation::noStationRunning()
{
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(away({"status"}), 1);
    QVERIFY2(m_outErr.contains("no hay ninguna estaci\xc3\xb3n en marcha"), m_outErr.constData());
}

QTEST_GUILESS_MAIN(TestAwayStation)
#include "tst_away_station.moc"
