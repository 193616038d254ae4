/*
 * Exercises SocketControl on loopback, both as a listener that accepts through AcceptingServer and
 * as a client, against plain QTcpSocket peers. AcceptingServer answers each connectionRequest by
 * closing the listening socket and accepting the request id, so one object goes from Listening to
 * Connected and serves one peer at a time. The tests wait on State changes and on the connected,
 * closed, dataArrival and socketError signals with QTRY macros and QSignalSpy. Texts sent either
 * way must arrive unchanged, and toWire puts one byte per character on the wire.
 */
#include "socket_control.h"

#include "wire_text.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

// A server-side SocketControl that accepts as the station does: close the
// listener, then accept.
class AcceptingServer : public QObject
{
public:
    AcceptingServer()
    {
        // Closing before Accept turns listening off, so a later client is refused; Close is
        // skipped when the state is already Closed.
        connect(&socket, &SocketControl::connectionRequest, this, [this](int id) {
            if (socket.State() != SocketControl::Closed)
                socket.Close();
            socket.Accept(id);
        });
    }
    SocketControl socket;
};

class TestSocketControl : public QObject
{
    Q_OBJECT

private slots:
    void listensOnAnyAddress_data();
    void listensOnAnyAddress();
    void acceptStopsListening();
    void textsBothWaysUnchanged();
    void peerCloseThenListenAgain();
    void resetEndsTheConnection();
    void closeEndsTheClientsConnection();
    void clientConnectReportsFailure();
    void listenFailureSaysWhy();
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
    AcceptingServer server;
    // No local port was set, so Listen picks a nonzero port that both IPv4 and IPv6 loopback
    // reach.
    QVERIFY(server.socket.Listen());
    QCOMPARE(server.socket.State(), short(SocketControl::Listening));
    QVERIFY(server.socket.LocalPort() != 0);

    QTcpSocket client;
    client.connectToHost(address, server.socket.LocalPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(server.socket.State(), short(SocketControl::Connected));
    // The remote address reads back as the client dialed it, "::1" included.
    QCOMPARE(server.socket.RemoteHostIP(), address);
}

void TestSocketControl::acceptStopsListening()
{
    AcceptingServer server;
    QVERIFY(server.socket.Listen());
    QTcpSocket first;
    first.connectToHost("127.0.0.1", server.socket.LocalPort());
    QVERIFY(first.waitForConnected(5000));
    QTRY_COMPARE(server.socket.State(), short(SocketControl::Connected));

    QTcpSocket second;
    // The listener's own socket took the first connection, so nothing listens any more: this one
    // is refused while the first stays up.
    second.connectToHost("127.0.0.1", server.socket.LocalPort());
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(first.state(), QAbstractSocket::ConnectedState);
}

void TestSocketControl::textsBothWaysUnchanged()
{
    AcceptingServer server;
    QVERIFY(server.socket.Listen());
    SocketControl client;
    QSignalSpy connected(&client, &SocketControl::connected);
    client.setRemoteHost("127.0.0.1");
    client.setRemotePort(server.socket.LocalPort());
    client.Connect();
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(client.State(), short(SocketControl::Connected));
    QTRY_COMPARE(server.socket.State(), short(SocketControl::Connected));

    // An accented text, a line ending and a NUL built with an explicit length of 3, so the
    // character after it is kept.
    const QString texts[] = {QStringLiteral("c1"), QString::fromUtf8("baño con ñ y á"),
                             QStringLiteral("apagar\r\n"), QString::fromLatin1("a\0b", 3)};
    for (const QString &text : texts) {
        // A fresh spy per text, so each round waits for its own arrival.
        QSignalSpy arrived(&server.socket, &SocketControl::dataArrival);
        QVERIFY(client.SendData(text));
        QTRY_VERIFY(arrived.count() > 0);
        QCOMPARE(server.socket.GetData(), text);

        QSignalSpy back(&client, &SocketControl::dataArrival);
        QVERIFY(server.socket.SendData(text));
        QTRY_VERIFY(back.count() > 0);
        QCOMPARE(client.GetData(), text);
    }
    // One byte per character on the wire.
    QCOMPARE(toWire(QString::fromUtf8("ñ")), QByteArray("\xf1"));
}

void TestSocketControl::peerCloseThenListenAgain()
{
    AcceptingServer server;
    QVERIFY(server.socket.Listen());
    const quint16 port = server.socket.LocalPort();
    QSignalSpy closed(&server.socket, &SocketControl::closed);
    // On the peer's close the handler returns the same object to listening; three rounds check it
    // is Listening again on the same port each time.
    connect(&server.socket, &SocketControl::closed, &server, [&] {
        server.socket.Close();
        QVERIFY(server.socket.Listen());
    });

    for (int round = 0; round < 3; ++round) {
        QTcpSocket client;
        client.connectToHost("127.0.0.1", port);
        QVERIFY(client.waitForConnected(5000));
        QTRY_COMPARE(server.socket.State(), short(SocketControl::Connected));
        client.disconnectFromHost();
        QTRY_COMPARE(closed.count(), round + 1);
        QCOMPARE(server.socket.State(), short(SocketControl::Listening));
        QCOMPARE(server.socket.LocalPort(), port);
    }
}

void TestSocketControl::resetEndsTheConnection()
{
    AcceptingServer server;
    QVERIFY(server.socket.Listen());
    QSignalSpy closed(&server.socket, &SocketControl::closed);
    QTcpSocket client;
    client.connectToHost("127.0.0.1", server.socket.LocalPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(server.socket.State(), short(SocketControl::Connected));
    // Linger 0 turns the close into a reset.
    const qintptr fd = client.socketDescriptor();
    struct linger hard
    {
        1, 0
    };
    // l_onoff 1 with l_linger 0 makes abort send a reset instead of an orderly close.
    QCOMPARE(::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    client.abort();
    QTRY_COMPARE(closed.count(), 1);
    // The wait lets any late signal arrive, so closed must be emitted exactly once for the reset.
    QTest::qWait(50);
    QCOMPARE(closed.count(), 1);
}

void TestSocketControl::closeEndsTheClientsConnection()
{
    AcceptingServer server;
    QVERIFY(server.socket.Listen());
    QSignalSpy closedHere(&server.socket, &SocketControl::closed);
    QTcpSocket client;
    client.connectToHost("127.0.0.1", server.socket.LocalPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(server.socket.State(), short(SocketControl::Connected));
    // Data sent just before Close still reaches the client, and a close made on this side emits no
    // closed signal.
    server.socket.SendData(QStringLiteral("adios"));
    server.socket.Close();
    QCOMPARE(server.socket.State(), short(SocketControl::Closed));
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(client.readAll(), QByteArray("adios"));
    QCOMPARE(closedHere.count(), 0);
}

void TestSocketControl::clientConnectReportsFailure()
{
    quint16 freePort;
    {
        // A listener made and destroyed only to learn a port that nothing listens on afterwards.
        AcceptingServer probe;
        QVERIFY(probe.socket.Listen());
        freePort = probe.socket.LocalPort();
    }
    SocketControl client;
    QSignalSpy failed(&client, &SocketControl::socketError);
    QSignalSpy closed(&client, &SocketControl::closed);
    client.setRemoteHost("127.0.0.1");
    client.setRemotePort(freePort);
    client.Connect();
    // The failed connect is reported once through socketError and never through closed.
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(closed.count(), 0);
    QVERIFY(client.State() != SocketControl::Connected);
}

void TestSocketControl::listenFailureSaysWhy()
{
    AcceptingServer first;
    QVERIFY(first.socket.Listen());
    SocketControl second;
    // The first listener holds the port, so Listen fails, gives a reason and leaves the state
    // Closed.
    second.setLocalPort(first.socket.LocalPort());
    QVERIFY(!second.Listen());
    QVERIFY(!second.errorString().isEmpty());
    QCOMPARE(second.State(), short(SocketControl::Closed));
}

QTEST_GUILESS_MAIN(TestSocketControl)
#include "tst_socket_control.moc"
