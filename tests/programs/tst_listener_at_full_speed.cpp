// Clients at full speed against the station's listener: each connects,
// sends and closes, and the next comes at once. A client that meets the
// port closed waits for the system's next try of its handshake (a second),
// so this runs for seconds of real time, with the programs' tests.
#include "tests/support/link_server.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

class TestListenerAtFullSpeed : public QObject
{
    Q_OBJECT

private slots:
    void clientsAtFullSpeedLoseNothing();
};

void TestListenerAtFullSpeed::clientsAtFullSpeedLoseNothing()
{
    // Clients on a thread of their own, each connect, send, close, and the
    // next at once, trying again at once when refused: a connection that
    // the system completed is served with its text, whenever in the
    // listener's closing it came.
    Server server;
    QVERIFY(server.listener.listen());
    const quint16 port = server.listener.localPort();
    QStringList received;
    connect(&server.link(), &LinkConnection::dataArrival, &server,
            [&] { received << server.link().readAll(); });
    connect(&server.link(), &LinkConnection::closed, &server,
            [&] { QVERIFY(server.listener.listen()); });
    constexpr int Clients = 300;
    std::atomic<int> connected{0};
    std::atomic<bool> stop{false};
    std::thread clients([&] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < Clients && !stop; ++i) {
            int fd = -1;
            while (!stop) {
                fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                    break;
                ::close(fd);
                fd = -1;
            }
            if (fd < 0)
                return;
            const QByteArray text = QByteArray::number(i);
            [[maybe_unused]] const ssize_t sent = ::send(fd, text.constData(), text.size(), 0);
            ::close(fd);
            ++connected;
        }
    });
    // The event loop runs until the last text, with no pause between turns
    // (a poll would sleep between them while the clients spin on refusals).
    QEventLoop loop;
    connect(&server.link(), &LinkConnection::dataArrival, &loop, [&] {
        if (received.size() >= Clients)
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool all = received.size() >= Clients;
    stop = true;
    clients.join();
    QStringList expected;
    for (int i = 0; i < connected; ++i)
        expected << QString::number(i);
    QCOMPARE(connected.load(), Clients);
    QVERIFY(all);
    QCOMPARE(received, expected);
}

QTEST_GUILESS_MAIN(TestListenerAtFullSpeed)
#include "tst_listener_at_full_speed.moc"
