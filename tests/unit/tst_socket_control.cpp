#include "shared/core/link_connection.h"
#include "shared/core/link_listener.h"
#include "shared/core/listen_retry.h"

#include "shared/core/wire_text.h"
#include "tests/support/link_server.h"
#include "tests/support/stepped_clock.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TestSocketControl : public QObject
{
    Q_OBJECT

private slots:
    void listensOnAnyAddress_data();
    void listensOnAnyAddress();
    void aSecondClientIsRefusedAtConnect();
    void clientsInTheSameInstantAreServedInTurn();
    void clientsBackToBackAreAllServed();
    void allowedClients_data();
    void allowedClients();
    void idleClientIsLetGo();
    void textsBothWaysUnchanged();
    void peerCloseThenListenAgain();
    void resetEndsTheConnection();
    void closeEndsTheClientsConnection();
    void clientConnectReportsFailure();
    void clientConnectGivesUpInTime();
    void clientCloseEndsAnAttemptAtOnce();
    void listenFailureSaysWhy();
    void listenRetrySaysEachChangeOnce();
};

void TestSocketControl::listensOnAnyAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4 loopback") << "127.0.0.1";
    QTest::newRow("IPv6 loopback") << "::1";
}

void TestSocketControl::listensOnAnyAddress()
{
    QFETCH(QString, address);
    Server server;
    QVERIFY(server.listener.listen());
    QCOMPARE(server.state(), (Server::State::Listening));
    QVERIFY(server.listener.localPort() != 0);

    QTcpSocket client;
    client.connectToHost(address, server.listener.localPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(server.state(), (Server::State::Connected));
    QCOMPARE(server.link().remoteAddress(), address);
}

void TestSocketControl::aSecondClientIsRefusedAtConnect()
{
    Server server;
    QVERIFY(server.listener.listen());
    const quint16 port = server.listener.localPort();
    connect(&server.link(), &LinkConnection::closed, &server,
            [&] { QVERIFY(server.listener.listen()); });
    QSignalSpy requests(&server.listener, &LinkListener::clientAccepted);
    QSignalSpy refused(&server.listener, &LinkListener::connectionRefused);
    QTcpSocket first;
    first.connectToHost("127.0.0.1", port);
    QVERIFY(first.waitForConnected(5000));
    QTRY_COMPARE(server.state(), Server::State::Connected);

    // Nothing listens while the first is served: the system refuses the
    // second at connect, and the server never hears of it.
    QTcpSocket second;
    second.connectToHost("127.0.0.1", port);
    QVERIFY(!second.waitForConnected(5000));
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);
    QTest::qWait(50);
    QCOMPARE(requests.count(), 1);
    QCOMPARE(refused.count(), 0);

    // The first is still served.
    QSignalSpy arrived(&server.link(), &LinkConnection::dataArrival);
    first.write("c1");
    QTRY_VERIFY(arrived.count() > 0);
    QCOMPARE(server.link().readAll(), QStringLiteral("c1"));
    QCOMPARE(first.state(), QAbstractSocket::ConnectedState);

    // Once it leaves, the next one is accepted on the same port.
    first.disconnectFromHost();
    QTRY_COMPARE(server.state(), Server::State::Listening);
    QCOMPARE(server.listener.localPort(), port);
    QTcpSocket third;
    third.connectToHost("127.0.0.1", port);
    QVERIFY(third.waitForConnected(5000));
    QTRY_COMPARE(server.state(), Server::State::Connected);
    QCOMPARE(requests.count(), 2);
    third.write("s");
    QTRY_VERIFY(arrived.count() > 1);
    QCOMPARE(server.link().readAll(), QStringLiteral("s"));
    QCOMPARE(refused.count(), 0);
}

void TestSocketControl::clientsInTheSameInstantAreServedInTurn()
{
    // All three are let in before the server takes any: each is served in
    // turn, once the one before has left, with what it sent; none is reset.
    Server server;
    QVERIFY(server.listener.listen());
    QStringList received;
    connect(&server.link(), &LinkConnection::dataArrival, &server,
            [&] { received << server.link().readAll(); });
    connect(&server.link(), &LinkConnection::closed, &server,
            [&] { QVERIFY(server.listener.listen()); });
    QSignalSpy accepted(&server.listener, &LinkListener::clientAccepted);
    QSignalSpy refused(&server.listener, &LinkListener::connectionRefused);
    QTcpSocket first, second, third;
    for (QTcpSocket *client : {&first, &second, &third}) {
        client->connectToHost("127.0.0.1", server.listener.localPort());
        QVERIFY(client->waitForConnected(5000));
    }
    first.write("c1");
    first.disconnectFromHost();
    second.write("s");
    QVERIFY(second.waitForBytesWritten(5000));
    third.write("g");
    QVERIFY(third.waitForBytesWritten(5000));
    QTRY_COMPARE(received, (QStringList{"c1", "s"}));
    // The second still holds on: the third waits, connected, and the port
    // refuses anyone new.
    QCOMPARE(accepted.count(), 2);
    QCOMPARE(server.state(), Server::State::Connected);
    QTcpSocket late;
    late.connectToHost("127.0.0.1", server.listener.localPort());
    QVERIFY(!late.waitForConnected(5000));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);

    second.disconnectFromHost();
    QTRY_COMPARE(received, (QStringList{"c1", "s", "g"}));
    QCOMPARE(accepted.count(), 3);
    QCOMPARE(third.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(refused.count(), 0);
}

void TestSocketControl::clientsBackToBackAreAllServed()
{
    // Each client sends and closes, and the next connects at once, before
    // the server has seen the close: refused while the server still holds
    // the one before, it tries again after the server's next turn. Every
    // text arrives, in order.
    Server server;
    QVERIFY(server.listener.listen());
    QStringList received;
    int closes = 0;
    connect(&server.link(), &LinkConnection::dataArrival, &server,
            [&] { received << server.link().readAll(); });
    connect(&server.link(), &LinkConnection::closed, &server, [&] {
        ++closes;
        QVERIFY(server.listener.listen());
    });
    QStringList sent;
    for (int i = 0; i < 200; ++i) {
        QTcpSocket client;
        for (int attempt = 0;; ++attempt) {
            client.connectToHost("127.0.0.1", server.listener.localPort());
            if (client.waitForConnected(5000))
                break;
            QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
            QVERIFY(attempt < 1000);
            QCoreApplication::processEvents();
        }
        sent << QString::number(i);
        client.write(sent.last().toLatin1());
        client.disconnectFromHost();
        if (client.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(client.waitForDisconnected(5000));
        // A few cycles without a turn of the server's event loop at all.
        if (i % 3 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE(closes, 200);
    QCOMPARE(received, sent);
}

void TestSocketControl::allowedClients_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<bool>("served");
    QTest::newRow("anyone") << "" << true;
    QTest::newRow("loopback range") << "127.0.0.0/8" << true;
    QTest::newRow("that address") << "127.0.0.1" << true;
    QTest::newRow("another range") << "10.0.0.0/8" << false;
    QTest::newRow("another address") << "192.168.1.20" << false;
}

void TestSocketControl::allowedClients()
{
    QFETCH(QString, allowed);
    QFETCH(bool, served);
    Server server;
    if (!allowed.isEmpty())
        server.listener.setAllowedClients({QHostAddress::parseSubnet(allowed)});
    QVERIFY(server.listener.listen());
    QSignalSpy refused(&server.listener, &LinkListener::connectionRefused);
    QTcpSocket client;
    client.connectToHost("127.0.0.1", server.listener.localPort());
    QVERIFY(client.waitForConnected(5000));
    if (served) {
        QTRY_COMPARE(server.state(), Server::State::Connected);
        QCOMPARE(refused.count(), 0);
    } else {
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().at(1).value<LinkListener::Refusal>(),
                 LinkListener::Refusal::NotAllowed);
        QCOMPARE(server.state(), Server::State::Listening);
    }
}

void TestSocketControl::idleClientIsLetGo()
{
    SteppedClock clock(QDateTime(QDate(2026, 5, 12), QTime(10, 0), Qt::UTC));
    Server server(&clock);
    server.link().setIdleTimeout(1);
    QVERIFY(server.listener.listen());
    QSignalSpy idle(&server.link(), &LinkConnection::idleTimeout);
    QSignalSpy closed(&server.link(), &LinkConnection::closed);
    QSignalSpy arrived(&server.link(), &LinkConnection::dataArrival);
    QTcpSocket client;
    client.connectToHost("127.0.0.1", server.listener.localPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(server.state(), Server::State::Connected);

    // Sending keeps the client in.
    clock.advance(700);
    client.write("c1");
    QTRY_COMPARE(arrived.count(), 1);
    clock.advance(700);
    QCOMPARE(server.state(), Server::State::Connected);
    QCOMPARE(closed.count(), 0);

    clock.advance(300);
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(idle.count(), 1);
    QCOMPARE(idle.first().at(0).toInt(), 1);
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

void TestSocketControl::textsBothWaysUnchanged()
{
    Server server;
    QVERIFY(server.listener.listen());
    LinkConnection client;
    QSignalSpy connected(&client, &LinkConnection::connected);
    client.setRemoteHost("127.0.0.1");
    client.setRemotePort(server.listener.localPort());
    client.connectToHost();
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(client.state(), (LinkConnection::State::Connected));
    QTRY_COMPARE(server.state(), (Server::State::Connected));

    const QString texts[] = {QStringLiteral("c1"), QString::fromUtf8("baño con ñ y á"),
                             QStringLiteral("apagar\r\n"), QString::fromLatin1("a\0b", 3)};
    for (const QString &text : texts) {
        QSignalSpy arrived(&server.link(), &LinkConnection::dataArrival);
        QVERIFY(client.sendData(text));
        QTRY_VERIFY(arrived.count() > 0);
        QCOMPARE(server.link().readAll(), text);

        QSignalSpy back(&client, &LinkConnection::dataArrival);
        QVERIFY(server.link().sendData(text));
        QTRY_VERIFY(back.count() > 0);
        QCOMPARE(client.readAll(), text);
    }
    // One byte per character on the wire.
    QCOMPARE(toWire(QString::fromUtf8("ñ")), QByteArray("\xf1"));
}

void TestSocketControl::peerCloseThenListenAgain()
{
    Server server;
    QVERIFY(server.listener.listen());
    const quint16 port = server.listener.localPort();
    QSignalSpy closed(&server.link(), &LinkConnection::closed);
    connect(&server.link(), &LinkConnection::closed, &server,
            [&] { QVERIFY(server.listener.listen()); });

    for (int round = 0; round < 3; ++round) {
        QTcpSocket client;
        client.connectToHost("127.0.0.1", port);
        QVERIFY(client.waitForConnected(5000));
        QTRY_COMPARE(server.state(), (Server::State::Connected));
        client.disconnectFromHost();
        QTRY_COMPARE(closed.count(), round + 1);
        QCOMPARE(server.state(), (Server::State::Listening));
        QCOMPARE(server.listener.localPort(), port);
    }
}

void TestSocketControl::resetEndsTheConnection()
{
    Server server;
    QVERIFY(server.listener.listen());
    QSignalSpy closed(&server.link(), &LinkConnection::closed);
    QTcpSocket client;
    client.connectToHost("127.0.0.1", server.listener.localPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(server.state(), (Server::State::Connected));
    // Linger 0 turns the close into a reset.
    const qintptr fd = client.socketDescriptor();
    struct linger hard
    {
        1, 0
    };
    QCOMPARE(::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    client.abort();
    QTRY_COMPARE(closed.count(), 1);
    QTest::qWait(50);
    QCOMPARE(closed.count(), 1);
}

void TestSocketControl::closeEndsTheClientsConnection()
{
    Server server;
    QVERIFY(server.listener.listen());
    QSignalSpy closedHere(&server.link(), &LinkConnection::closed);
    QTcpSocket client;
    client.connectToHost("127.0.0.1", server.listener.localPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(server.state(), (Server::State::Connected));
    server.link().sendData(QStringLiteral("adios"));
    server.listener.close();
    QCOMPARE(server.state(), (Server::State::Closed));
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(client.readAll(), QByteArray("adios"));
    QCOMPARE(closedHere.count(), 0);
}

void TestSocketControl::clientConnectReportsFailure()
{
    quint16 freePort;
    {
        Server probe;
        QVERIFY(probe.listener.listen());
        freePort = probe.listener.localPort();
    }
    LinkConnection client;
    QSignalSpy failed(&client, &LinkConnection::connectFailed);
    QSignalSpy broken(&client, &LinkConnection::socketError);
    QSignalSpy closed(&client, &LinkConnection::closed);
    client.setRemoteHost("127.0.0.1");
    client.setRemotePort(freePort);
    client.connectToHost();
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QString::fromUtf8("conexión rechazada"));
    QCOMPARE(client.state(), LinkConnection::State::Closed);
    QTest::qWait(50);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(broken.count(), 0);
    QCOMPARE(closed.count(), 0);
}

void TestSocketControl::clientConnectGivesUpInTime()
{
    // A listener whose queue is full never answers: the kernel drops the
    // newcomer's handshake, which would otherwise retry for minutes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    QCOMPARE(::listen(listener, 0), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    QTcpSocket filler;
    filler.connectToHost("127.0.0.1", port);
    QVERIFY(filler.waitForConnected(5000));

    LinkConnection client;
    client.setConnectTimeout(400);
    QSignalSpy failed(&client, &LinkConnection::connectFailed);
    QSignalSpy connected(&client, &LinkConnection::connected);
    client.setRemoteHost("127.0.0.1");
    client.setRemotePort(port);
    client.connectToHost();
    QTest::qWait(200);
    QCOMPARE(client.state(), LinkConnection::State::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 3000);
    QCOMPARE(failed.first().at(0).toString(),
             QString::fromUtf8("el servidor no respondió en 0.4 s"));
    QCOMPARE(client.state(), LinkConnection::State::Closed);
    QCOMPARE(connected.count(), 0);
    ::close(listener);
}

void TestSocketControl::clientCloseEndsAnAttemptAtOnce()
{
    // Two attempts back to back, as two quick presses of a connect button:
    // the server sees the first one gone before the second arrives, so it
    // serves the second rather than turning it away.
    Server server;
    QVERIFY(server.listener.listen());
    connect(&server.link(), &LinkConnection::closed, &server, [&] { server.listener.listen(); });
    QSignalSpy refused(&server.listener, &LinkListener::connectionRefused);
    LinkConnection client;
    QSignalSpy connected(&client, &LinkConnection::connected);
    QSignalSpy closed(&client, &LinkConnection::closed);
    client.setRemoteHost("127.0.0.1");
    client.setRemotePort(server.listener.localPort());
    client.connectToHost();
    client.close();
    client.connectToHost();
    QTRY_COMPARE(connected.count(), 1);
    QTRY_COMPARE(server.state(), Server::State::Connected);
    QVERIFY(client.sendData("c1"));
    QSignalSpy arrived(&server.link(), &LinkConnection::dataArrival);
    QTRY_VERIFY(arrived.count() > 0);
    QCOMPARE(server.link().readAll(), QStringLiteral("c1"));
    QTest::qWait(50);
    QCOMPARE(refused.count(), 0);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(client.state(), LinkConnection::State::Connected);
}

void TestSocketControl::listenFailureSaysWhy()
{
    Server first;
    QVERIFY(first.listener.listen());
    LinkListener second;
    second.setLocalPort(first.listener.localPort());
    QVERIFY(!second.listen());
    QVERIFY(!second.errorString().isEmpty());
    QVERIFY(!second.isListening());
    QCOMPARE(second.client().state(), LinkConnection::State::Closed);
}

// A port taken for a while: the first failure and the recovery are said,
// the tries between are not.
void TestSocketControl::listenRetrySaysEachChangeOnce()
{
    using Outcome = ListenRetry::Outcome;
    ListenRetry retry;
    QCOMPARE(retry.after(true), Outcome::Listening);
    QCOMPARE(retry.after(false), Outcome::Failed);
    QCOMPARE(retry.after(false), Outcome::StillFailing);
    QCOMPARE(retry.after(false), Outcome::StillFailing);
    QCOMPARE(retry.after(true), Outcome::ListeningAgain);
    QCOMPARE(retry.after(true), Outcome::Listening);
    // Stopped (the owner closed), a new failure is said again.
    QCOMPARE(retry.after(false), Outcome::Failed);
    retry.stop();
    QCOMPARE(retry.after(false), Outcome::Failed);
}

QTEST_GUILESS_MAIN(TestSocketControl)
#include "tst_socket_control.moc"
