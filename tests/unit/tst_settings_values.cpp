// The settings' values read one at a time: [network] allowed_clients
// entries and idle_timeout. (Ports: tst_remote_client and tst_reliability.)
#include "shared/core/settings_values.h"

#include <QTest>

class TestSettingsValues : public QObject
{
    Q_OBJECT

private slots:
    void allowedClient_data();
    void allowedClient();
    void idleTimeout_data();
    void idleTimeout();
    void addressLetIn_data();
    void addressLetIn();
};

void TestSettingsValues::allowedClient_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("network"); // empty: refused
    QTest::addColumn<int>("bits");

    QTest::newRow("address") << " 10.0.0.7 "
                             << "10.0.0.7" << 32;
    QTest::newRow("network") << "192.168.1.0/24"
                             << "192.168.1.0" << 24;
    QTest::newRow("host bits dropped") << "192.168.1.77/24"
                                       << "192.168.1.0" << 24;
    QTest::newRow("everyone") << "0.0.0.0/0"
                              << "0.0.0.0" << 0;
    QTest::newRow("IPv6") << "fd00::7"
                          << "fd00::7" << 128;
    QTest::newRow("IPv6 network") << "FD00:1::/64"
                                  << "fd00:1::" << 64;
    QTest::newRow("IPv4 in IPv6") << "::ffff:10.0.0.7"
                                  << "::ffff:10.0.0.7" << 128;
    // Forms Qt and inet_aton() take, each naming another host than it seems.
    QTest::newRow("a bare number") << "8"
                                   << "" << 0;
    QTest::newRow("three numbers") << "10.1.2"
                                   << "" << 0;
    QTest::newRow("octal") << "010.0.0.1"
                           << "" << 0;
    QTest::newRow("hexadecimal") << "0x7f.0.0.1"
                                 << "" << 0;
    // Found by fuzz_settings_values: an IPv4 address with IPv6's 128 bits.
    QTest::newRow("NUL and colon") << QString::fromUtf8("8\0:.", 4) << "" << 0;
    QTest::newRow("too many bits") << "10.0.0.0/33"
                                   << "" << 0;
    QTest::newRow("IPv6 too many bits") << "fd00::/129"
                                        << "" << 0;
    QTest::newRow("no bits") << "10.0.0.0/"
                             << "" << 0;
    QTest::newRow("signed bits") << "10.0.0.0/+8"
                                 << "" << 0;
    QTest::newRow("zone") << "fe80::1%eth0"
                          << "" << 0;
    QTest::newRow("a name") << "casa.local"
                            << "" << 0;
    QTest::newRow("empty") << "  "
                           << "" << 0;
}

void TestSettingsValues::allowedClient()
{
    QFETCH(QString, entry);
    QFETCH(QString, network);
    QFETCH(int, bits);
    const std::optional<QPair<QHostAddress, int>> subnet = parseAllowedClient(entry);
    if (network.isEmpty()) {
        QVERIFY(!subnet);
        return;
    }
    QVERIFY(subnet);
    QCOMPARE(subnet->first.toString(), network);
    QCOMPARE(subnet->second, bits);
}

void TestSettingsValues::idleTimeout_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds"); // -1: refused

    QTest::newRow("never") << "0" << 0;
    QTest::newRow("ten minutes") << "600" << 600;
    QTest::newRow("a week") << "604800" << 604800;
    QTest::newRow("past a week") << "604801" << -1;
    QTest::newRow("negative") << "-5" << -1;
    QTest::newRow("words") << "diez" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestSettingsValues::idleTimeout()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);
    const std::optional<int> read = parseIdleTimeout(text);
    QCOMPARE(read.value_or(-1), seconds);
}

void TestSettingsValues::addressLetIn_data()
{
    QTest::addColumn<QStringList>("allowed"); // allowed_clients entries
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("letIn");

    QTest::newRow("no list: any") << QStringList() << "203.0.113.9" << true;
    QTest::newRow("in the network") << QStringList{"192.168.1.0/24"} << "192.168.1.40" << true;
    QTest::newRow("outside it") << QStringList{"192.168.1.0/24"} << "192.168.2.40" << false;
    QTest::newRow("the second entry") << QStringList{"10.0.0.7", "fd00::/64"} << "fd00::9" << true;
    QTest::newRow("one address only") << QStringList{"10.0.0.7"} << "10.0.0.8" << false;
}

void TestSettingsValues::addressLetIn()
{
    QFETCH(QStringList, allowed);
    QFETCH(QString, address);
    QFETCH(bool, letIn);
    QList<QPair<QHostAddress, int>> subnets;
    for (const QString &entry : std::as_const(allowed)) {
        const auto subnet = parseAllowedClient(entry);
        QVERIFY(subnet);
        subnets << *subnet;
    }
    QCOMPARE(isAllowedClient(QHostAddress(address), subnets), letIn);
}

QTEST_GUILESS_MAIN(TestSettingsValues)
#include "tst_settings_values.moc"
