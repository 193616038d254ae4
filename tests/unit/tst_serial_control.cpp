#include "shared/core/serial_control.h"
#include "tests/support/pty_pair.h"

#include "shared/core/wire_text.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestSerialControl : public QObject
{
    Q_OBJECT

private slots:
    void bytesTravelUnchanged_data();
    void bytesTravelUnchanged();
    void longWritesWaitForRoom();
    void readTakesAllThatWaits();
    void openFailureSaysWhy();
    void outputWithPortClosed();
    void deviceGoneIsReportedOnce();
    void reopensByItselfWhenTheDeviceReturns_data();
    void reopensByItselfWhenTheDeviceReturns();
};

void TestSerialControl::bytesTravelUnchanged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("code") << QByteArray("c1");
    QTest::newRow("NUL inside") << QByteArray("a\0b\0", 4);
    QTest::newRow("line end") << QByteArray("apagar\r\n");
    QTest::newRow("latin-1 ñ") << QByteArray("ba\xf1o");
    QTest::newRow("control bytes") << QByteArray("\x03\x11\x13\x7f\xff", 5);
}

// Station side writes, the cable's far end reads; then the other way.
void TestSerialControl::bytesTravelUnchanged()
{
    QFETCH(QByteArray, bytes);
    PtyPair cable;
    QVERIFY(cable.isValid());
    SerialControl port;
    QVERIFY2(port.open(cable.slaveName()), qPrintable(port.errorString()));

    QVERIFY(port.write(fromWire(bytes)));
    QTRY_COMPARE(cable.received(), bytes);

    QSignalSpy comm(&port, &SerialControl::arrived);
    QVERIFY(cable.write(bytes));
    QTRY_VERIFY(comm.count() > 0);
    QByteArray got; // a slow line may deliver the bytes in more than one read
    QTRY_COMPARE(got += toWire(port.readAll()), bytes);
}

// Texts far longer than the line's buffer, one right after another: what
// the line cannot take at once waits for room, in order, and the port is
// never taken for lost.
void TestSerialControl::longWritesWaitForRoom()
{
    PtyPair cable;
    SerialControl port;
    QVERIFY(port.open(cable.slaveName()));
    QSignalSpy lost(&port, &SerialControl::portLost);
    QByteArray sent;
    for (char first : {'a', 'n'}) {
        QByteArray text;
        for (int i = 0; i < 40000; ++i)
            text += char(first + i % 13);
        QVERIFY2(port.write(fromWire(text)), qPrintable(port.errorString()));
        sent += text;
    }
    QVERIFY(port.write(QStringLiteral("c1")));
    sent += "c1";
    QTRY_VERIFY(cable.received().size() >= sent.size());
    QCOMPARE(cable.received(), sent);
    QCOMPARE(lost.count(), 0);
}

void TestSerialControl::readTakesAllThatWaits()
{
    PtyPair cable;
    SerialControl port;
    QVERIFY(port.open(cable.slaveName()));
    QSignalSpy comm(&port, &SerialControl::arrived);
    QVERIFY(cable.write("c1"));
    QVERIFY(cable.write("s"));
    QVERIFY(cable.write("ap"));
    // Let all of it arrive before anyone reads.
    QTRY_VERIFY(comm.count() > 0);
    QTest::qWait(50);
    QCOMPARE(port.readAll(), QStringLiteral("c1sap"));
    QCOMPARE(port.readAll(), QString());
}

void TestSerialControl::openFailureSaysWhy()
{
    SerialControl port;
    QVERIFY(!port.open(QStringLiteral("/dev/no-such-serial-port")));
    QVERIFY(!port.isOpen());
    QVERIFY2(port.errorString().contains("/dev/no-such-serial-port"),
             qPrintable(port.errorString()));
    QVERIFY2(port.errorString().contains(QStringLiteral("no existe")),
             qPrintable(port.errorString()));
}

void TestSerialControl::outputWithPortClosed()
{
    SerialControl port;
    QVERIFY(!port.open(QStringLiteral("/dev/no-such-serial-port")));
    QVERIFY(!port.write(QStringLiteral("c1")));
    QVERIFY(port.errorString().contains(QStringLiteral("no está abierto")));
    QCOMPARE(port.readAll(), QString());
}

void TestSerialControl::deviceGoneIsReportedOnce()
{
    auto cable = std::make_unique<PtyPair>();
    SerialControl port;
    QVERIFY(port.open(cable->slaveName()));
    QSignalSpy lost(&port, &SerialControl::portLost);
    QSignalSpy comm(&port, &SerialControl::arrived);
    cable->close();
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!port.isOpen());
    QVERIFY2(lost.first().at(0).toString().contains(QStringLiteral("ya no existe")),
             qPrintable(lost.first().at(0).toString()));
    // No storm afterwards.
    const int commSoFar = comm.count();
    QTest::qWait(200);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(comm.count(), commSoFar);

    // The same control opens a device that comes back.
    cable = std::make_unique<PtyPair>();
    QVERIFY2(port.open(cable->slaveName()), qPrintable(port.errorString()));
    QVERIFY(port.write(QStringLiteral("g")));
    QTRY_COMPARE(cable->received(), QByteArray("g"));
}

// The device is reached through a fixed name, as a virtual cable's link or a
// udev name would be; the device behind it goes and comes back.
void TestSerialControl::reopensByItselfWhenTheDeviceReturns_data()
{
    QTest::addColumn<bool>("openAtFirst");
    QTest::newRow("lost while open") << true;
    QTest::newRow("missing at start") << false;
}

void TestSerialControl::reopensByItselfWhenTheDeviceReturns()
{
    QFETCH(bool, openAtFirst);
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyLUZ"));
    auto cable = std::make_unique<PtyPair>();
    if (openAtFirst)
        QVERIFY(QFile::link(cable->slaveName(), link));

    SerialControl port;
    port.setReopenInterval(100);
    QSignalSpy lost(&port, &SerialControl::portLost);
    QSignalSpy restored(&port, &SerialControl::portRestored);
    QCOMPARE(port.open(link), openAtFirst);
    if (openAtFirst) {
        cable->close();
        QFile::remove(link);
        QTRY_COMPARE(lost.count(), 1);
    }
    QTest::qWait(350); // a few tries find nothing, and say nothing
    QCOMPARE(restored.count(), 0);
    QCOMPARE(lost.count(), openAtFirst ? 1 : 0);

    cable = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(cable->slaveName(), link));
    QTRY_COMPARE(restored.count(), 1);
    QVERIFY(port.isOpen());
    QVERIFY(port.write(QStringLiteral("c1")));
    QTRY_COMPARE(cable->received(), QByteArray("c1"));
    QTest::qWait(250);
    QCOMPARE(restored.count(), 1);
    QCOMPARE(lost.count(), openAtFirst ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestSerialControl)
#include "tst_serial_control.moc"
