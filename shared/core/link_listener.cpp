#include "shared/core/link_listener.h"
#include "shared/core/settings_values.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

// Hands over the system's descriptors, not sockets: a connection waiting
// for its turn stays in the system, its texts and its close with it, until
// a QTcpSocket is made for it.
class LinkListener::Server : public QTcpServer
{
public:
    explicit Server(LinkListener *owner)
        : QTcpServer(owner)
        , m_owner(owner)
    { }

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->onIncoming(descriptor); }

private:
    LinkListener *m_owner;
};

namespace {

// How long to wait for handshakes under way where the system cannot be
// asked how many there are: a round trip on a local network, many times.
constexpr int UnknownHandshakeWaitMs = 50;

QHostAddress peerOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return plainAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&address)));
}

// While set, the listening socket drops every SYN that opens a handshake
// (flags SYN without ACK, read at byte 13 of the TCP header); the ACKs that
// complete those under way still pass.
bool refuseNewHandshakes(qintptr listening, bool refuse)
{
#ifdef Q_OS_LINUX
    const int fd = int(listening);
    if (!refuse)
        return ::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0) == 0;
    static sock_filter dropOpeningSyn[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),          BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1), BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
    };
    const sock_fprog program{sizeof dropOpeningSyn / sizeof dropOpeningSyn[0], dropOpeningSyn};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
#else
    Q_UNUSED(listening);
    Q_UNUSED(refuse);
    return false;
#endif
}

// Handshakes the system has under way on the port (SYN received, its ACK
// not yet), asked of the kernel's socket diagnostics; -1 when it cannot say.
int handshakesUnderWay(quint16 port)
{
#ifdef Q_OS_LINUX
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    int count = 0;
    for (const int family : {AF_INET, AF_INET6}) {
        struct
        {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } query{};
        query.header.nlmsg_len = sizeof query;
        query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        query.request.sdiag_family = quint8(family);
        query.request.sdiag_protocol = IPPROTO_TCP;
        // Request sockets are kept as TCP_NEW_SYN_RECV (12) in the kernel.
        query.request.idiag_states = (1u << TCP_SYN_RECV) | (1u << 12);
        query.request.id.idiag_sport = htons(port);
        if (::send(fd, &query, sizeof query, 0) != ssize_t(sizeof query)) {
            ::close(fd);
            return -1;
        }
        alignas(nlmsghdr) char buffer[8192];
        for (bool done = false; !done;) {
            const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
            if (length <= 0) {
                ::close(fd);
                return -1;
            }
            int left = int(length);
            for (auto *message = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (message->nlmsg_type == NLMSG_ERROR) {
                    ::close(fd);
                    return -1;
                }
                const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(message));
                if (socket->id.idiag_sport == htons(port))
                    ++count;
            }
        }
    }
    ::close(fd);
    return count;
#else
    Q_UNUSED(port);
    return -1;
#endif
}

} // namespace

LinkListener::LinkListener(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_client(clock)
{
    m_closingCheck.setSingleShot(true);
    m_closingCheck.setInterval(2);
    connect(&m_closingCheck, &QTimer::timeout, this, &LinkListener::finishClosing);
}

LinkListener::~LinkListener()
{
    close();
}

QString LinkListener::localAddress()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

bool LinkListener::listen()
{
    if (!m_waiting.empty()) {
        // The next in line is served rather than anyone new; should it be
        // gone already, the port is listened on after all.
        QTimer::singleShot(0, this, [this] {
            serveNext();
            if (!m_client.isOpen() && !isListening())
                listen();
        });
        return true;
    }
    if (!m_server)
        m_server = new Server(this);
    if (isClosing()) {
        // The client left before the listener had closed: it listens on.
        m_closingCheck.stop();
        m_closingSince.invalidate();
        refuseNewHandshakes(m_server->socketDescriptor(), false);
        return true;
    }
    if (!m_server->isListening()) {
        if (!m_server->listen(QHostAddress::Any, m_localPort)) {
            m_errorString = m_server->errorString();
            m_listenError = m_server->serverError();
            return false;
        }
        m_localPort = m_server->serverPort();
    }
    return true;
}

bool LinkListener::isListening() const
{
    return m_server && m_server->isListening() && !isClosing();
}

void LinkListener::onIncoming(qintptr descriptor)
{
    const Arrival arrival{descriptor, peerOf(descriptor)};
    if (!isAllowedClient(arrival.address, m_allowedClients)) {
        refuse(arrival, Refusal::NotAllowed);
        return;
    }
    m_waiting.push_back(arrival);
    if (!isClosing())
        serveNext();
}

void LinkListener::serveNext()
{
    while (!m_client.isOpen() && !m_waiting.empty()) {
        const Arrival next = m_waiting.front();
        m_waiting.pop_front();
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(next.descriptor)) {
            delete socket;
            ::close(int(next.descriptor));
            continue;
        }
        stopListening();
        m_client.take(socket);
        emit clientAccepted();
        return;
    }
}

void LinkListener::stopListening()
{
    if (!m_server || !m_server->isListening() || isClosing())
        return;
    m_closingSince.start();
    if (!refuseNewHandshakes(m_server->socketDescriptor(), true)) {
        // Nothing holds new handshakes back: close now, as soon as those
        // let in are taken.
        while (m_server->isListening() && m_server->waitForNewConnection(0)) { }
        m_server->close();
        m_closingSince.invalidate();
        return;
    }
    finishClosing();
}

void LinkListener::finishClosing()
{
    if (!isClosing())
        return;
    // Asked first: once none is under way and no new one can begin, nothing
    // joins the queue after it has been emptied below.
    const int underWay = handshakesUnderWay(m_localPort);
    const qint64 waited = m_closingSince.elapsed();
    const bool waitMore
        = underWay > 0 ? waited < HandshakeWaitMs : underWay < 0 && waited < UnknownHandshakeWaitMs;
    while (m_server->isListening() && m_server->waitForNewConnection(0)) { }
    if (waitMore) {
        m_closingCheck.start();
        return;
    }
    m_closingSince.invalidate();
    m_server->close();
}

void LinkListener::refuse(const Arrival &arrival, Refusal why)
{
    resetOnClose(arrival.descriptor);
    ::close(int(arrival.descriptor));
    emit connectionRefused(arrival.address.toString(), why);
}

void LinkListener::close()
{
    m_closingCheck.stop();
    m_closingSince.invalidate();
    if (m_server)
        m_server->close();
    while (!m_waiting.empty()) {
        const Arrival arrival = m_waiting.front();
        m_waiting.pop_front();
        refuse(arrival, Refusal::NotListening);
    }
    m_client.close();
}
