// The real lumstation --headless on a machine with no display: it relays,
// logs to standard error and to its file, and ends cleanly on a signal.
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/pty_pair.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void relaysWithNoDisplayAndEndsCleanly_data();
    void relaysWithNoDisplayAndEndsCleanly();
};

void TestHeadless::relaysWithNoDisplayAndEndsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestHeadless::relaysWithNoDisplayAndEndsCleanly()
{
    QFETCH(int, signal);
    PtyPair cable;
    QVERIFY(cable.isValid());
    QTemporaryDir home;
    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    QVERIFY(port != 0);

    QProcess station;
    QProcessEnvironment env = noDisplayEnvironment(home.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    station.setProcessEnvironment(env);
    station.start(QStringLiteral(LUMSTATION),
                  {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--serial-port"), cable.slaveName()});
    QVERIFY(station.waitForStarted(5000));

    QByteArray errors;
    const auto said = [&](const QByteArray &what) {
        return QTest::qWaitFor([&] {
            errors += station.readAllStandardError();
            return errors.contains(what);
        });
    };
    QVERIFY2(said("[Esperando Conexi\xc3\xb3n]"), errors.constData());

    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(client.waitForConnected(5000));
    QVERIFY2(said("[Aceptado cliente 127.0.0.1 ]"), errors.constData());
    client.write("c1");
    QVERIFY(client.waitForBytesWritten(1000));
    QVERIFY(cable.waitForReceived(2, 5000));
    QCOMPARE(cable.received(), QByteArray("c1"));
    QVERIFY2(said("<-c1"), errors.constData());
    // What a client sends reaches standard error with its controls escaped.
    client.write("\x1b[2J");
    QVERIFY(client.waitForBytesWritten(1000));
    QVERIFY2(said("<-\\x1b[2J"), errors.constData());

    ::kill(pid_t(station.processId()), signal);
    QVERIFY(station.waitForFinished(3000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(!late.waitForConnected(1000)); // nothing listens any more

    QFile log(home.filePath(QStringLiteral("data/lum/lumstation/lumstation.log")));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    const QByteArray written = log.readAll();
    QVERIFY2(written.contains(" <-c1\n"), written.constData());
    QVERIFY2(written.contains(" <-\\x1b[2J\n"), written.constData());
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
