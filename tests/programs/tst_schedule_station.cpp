// The real lumstation --headless and its schedule: an entry added with
// lumstation --schedule add while the station runs is picked up at once,
// listed with its next run, and at its minute its code reaches the serial
// line and the log says "[horario <name>] <code>"; bad fields are refused;
// the day's draw of a spread is kept, so every list shows the same time.
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestScheduleStation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void entryAddedWhileRunningReachesTheLine();
    void listShowsOneTimeForASpread();
    void badFieldsAreRefused_data();
    void badFieldsAreRefused();

private:
    // lumstation --schedule ... on the test's store; its exit status.
    int schedule(const QStringList &arguments);
    // Whether the station says it, after the first `from` bytes it said.
    bool said(const QByteArray &what, int msecs, qsizetype from = 0);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<PtyPair> m_cable;
    std::unique_ptr<QProcess> m_station;
    QString m_settings;
    QString m_store;
    QByteArray m_errors;
    QByteArray m_out;    // the last command's standard output
    QByteArray m_outErr; // and its standard error
};

void TestScheduleStation::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_cable = std::make_unique<PtyPair>();
    QVERIFY(m_cable->isValid());
    m_store = m_home->filePath("casa.sqlite");
    m_settings = m_home->filePath("lumstation.ini");
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[house]\nstore=" + m_store.toUtf8() + '\n');
}

void TestScheduleStation::cleanup()
{
    if (m_station && m_station->state() != QProcess::NotRunning) {
        m_station->kill();
        m_station->waitForFinished(5000);
    }
    m_station.reset();
}

int TestScheduleStation::schedule(const QStringList &arguments)
{
    QProcess command;
    command.setProcessEnvironment(noDisplayEnvironment(m_home->path()));
    command.start(LUMSTATION, QStringList{"--settings", m_settings, "--schedule"} + arguments);
    if (!command.waitForFinished(10000))
        return -1;
    m_out = command.readAllStandardOutput();
    m_outErr = command.readAllStandardError();
    return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
}

bool TestScheduleStation::said(const QByteArray &what, int msecs, qsizetype from)
{
    return QTest::qWaitFor(
        [&] {
            m_errors += m_station->readAllStandardError();
            return m_errors.indexOf(what, from) >= 0;
        },
        msecs);
}

void TestScheduleStation::entryAddedWhileRunningReachesTheLine()
{
    m_station = std::make_unique<QProcess>();
    m_station->setProcessEnvironment(noDisplayEnvironment(m_home->path()));
    m_station->start(LUMSTATION,
                     {"--headless", "--settings", m_settings, "--port",
                      QString::number(freeTcpPort(QHostAddress::LocalHost)), "--serial-port",
                      m_cable->slaveName()});
    QVERIFY(m_station->waitForStarted(5000));
    // The station watches its schedule's marker once it has made it.
    QVERIFY2(said("[Esperando Conexi\xc3\xb3n]", 10000), m_errors.constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_store + ".horarios"), 10000);
    QTest::qWait(200);

    // The next whole minute of the local clock, with time left to add it:
    // the test waits for it once, up to 70 s.
    QDateTime now = QDateTime::currentDateTime();
    if (now.time().second() >= 50) {
        QTest::qWait((61 - now.time().second()) * 1000);
        now = QDateTime::currentDateTime();
    }
    const QDateTime due = now.addSecs(60 - now.time().second()).addMSecs(-now.time().msec());
    const QString when = due.toString("HH:mm");

    const qsizetype before = m_errors.size();
    QCOMPARE(schedule({"add", "--name", "prueba", "--when", when, "--command", "c1"}), 0);
    QCOMPARE(m_out,
             QByteArray("Horario \xc2\xabprueba\xc2\xbb a\xc3\xb1"
                        "adido.\n"));
    // Heard through the marker, without a restart.
    QVERIFY2(said("[almac\xc3\xa9n] horario 'prueba' a\xc3\xb1"
                  "adido",
                  5000, before),
             m_errors.constData());

    QCOMPARE(schedule({"list"}), 0);
    const QList<QByteArray> lines = m_out.split('\n');
    QVERIFY2(lines.size() >= 2, m_out.constData());
    QCOMPARE(lines[1],
             "prueba\t" + when.toUtf8() + "\ttodos\t0\tc1\ts\xc3\xad\t"
                 + due.toString("yyyy-MM-dd HH:mm").toUtf8());

    QVERIFY2(said("[horario prueba] c1", 75000, before), m_errors.constData());
    QVERIFY(m_cable->waitForReceived(2, 5000));
    QCOMPARE(m_cable->received(), QByteArray("c1"));
    // Not before its minute.
    QVERIFY(QDateTime::currentDateTime() >= due);

    // Switched off and removed while running: said, and gone from the list.
    QCOMPARE(schedule({"disable", "--name", "prueba"}), 0);
    QVERIFY(said("horario 'prueba' desactivado", 5000, before));
    QCOMPARE(schedule({"remove", "--name", "PRUEBA"}), 0);
    QVERIFY(said("horario 'prueba' borrado", 5000, before));
    QCOMPARE(schedule({"list"}), 0);
    QCOMPARE(m_out.count('\n'), 1);

    m_station->terminate();
    QVERIFY(m_station->waitForFinished(10000));
    QCOMPARE(m_station->exitCode(), 0);
}

void TestScheduleStation::listShowsOneTimeForASpread()
{
    QCOMPARE(schedule({"add", "--name", "jard\xc3\xadn", "--when", "20:00", "--spread", "120",
                       "--command", "j"}),
             0);
    // Five processes, each drawing what is not drawn yet: one time.
    QByteArray first;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(schedule({"list"}), 0);
        QVERIFY2(m_outErr.isEmpty(), m_outErr.constData());
        const QList<QByteArray> lines = m_out.split('\n');
        QVERIFY2(lines.size() >= 2 && lines[1].count('\t') == 6, m_out.constData());
        const QByteArray next = lines[1].split('\t').last();
        QVERIFY2(QDateTime::fromString(QString::fromUtf8(next), "yyyy-MM-dd HH:mm").isValid(),
                 next.constData());
        if (i == 0)
            first = next;
        QCOMPARE(next, first);
    }
}

void TestScheduleStation::badFieldsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("no such hour") << QStringList{"add",   "--name",    "x", "--when",
                                                 "25:00", "--command", "c1"}
                                  << 2
                                  << QByteArray("\xc2\xab"
                                                "cu\xc3\xa1ndo\xc2\xbb");
    QTest::newRow("no light command")
        << QStringList{"add", "--name", "x", "--when", "07:00", "--command", "hola"} << 2
        << QByteArray("\xc2\xab"
                      "orden\xc2\xbb");
    QTest::newRow("sun without coordinates")
        << QStringList{"add", "--name", "x", "--when", "anochecer", "--command", "c1"} << 2
        << QByteArray("latitude");
    QTest::newRow("no time") << QStringList{"add", "--name", "x", "--command", "c1"} << 2
                             << QByteArray("--schedule add necesita cu\xc3\xa1ndo: --when HH:MM");
    QTest::newRow("no time nor command")
        << QStringList{"add", "--name", "x"} << 2
        << QByteArray("--when HH:MM, amanecer o anochecer (anochecer+30, \xe2\x80\xa6); y la "
                      "orden: --command ORDEN");
    QTest::newRow("no name") << QStringList{"remove"} << 2 << QByteArray("--name");
    QTest::newRow("none to remove") << QStringList{"remove", "--name", "nada"} << 1
                                    << QByteArray("\xc2\xab"
                                                  "nada\xc2\xbb");
    QTest::newRow("no action") << QStringList{"borrar"} << 2 << QByteArray("list, add");
}

void TestScheduleStation::badFieldsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, message);

    QCOMPARE(schedule(arguments), status);
    QVERIFY2(m_outErr.contains(message), m_outErr.constData());
    // Nothing was stored.
    if (QFile::exists(m_store)) {
        QCOMPARE(schedule({"list"}), 0);
        QCOMPARE(m_out.count('\n'), 1);
    }
}

QTEST_GUILESS_MAIN(TestScheduleStation)
#include "tst_schedule_station.moc"
