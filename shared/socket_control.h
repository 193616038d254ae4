// One TCP socket as the programs use it: either listening for a single
// client or being one connection. Texts travel one byte per character,
// Latin-1, with nothing added; each arrival is read whole by GetData().
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

class SocketControl : public QObject
{
    Q_OBJECT

public:
    // The values of State(); only Closed and Connected are ever compared.
    enum SocketState : short {
        Closed = 0,
        Listening = 2,
        Connecting = 6,
        Connected = 7,
        Error = 9,
    };

    explicit SocketControl(QObject *parent = nullptr);
    ~SocketControl() override;

    // Server side.
    static QString LocalIP();
    void setLocalPort(quint16 port) { m_localPort = port; }
    // After listening on port 0 this is the port the system chose.
    quint16 LocalPort() const { return m_localPort; }
    bool Listen(); // on every local address; errorString() on failure
    void Accept(int requestId);
    QString RemoteHostIP() const;

    // Client side.
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    QString RemoteHost() const { return m_remoteHost; }
    void setRemotePort(quint16 port) { m_remotePort = port; }
    quint16 RemotePort() const { return m_remotePort; }
    void Connect(); // returns at once: connected() or socketError() follows

    // Both sides.
    short State() const;
    bool SendData(const QString &text);
    QString GetData();
    void Close();
    QString errorString() const { return m_errorString; }

signals:
    void connectionRequest(int requestId);
    void connected();
    void dataArrival(qint64 bytesTotal);
    // The connection has ended: closed by the peer or broken. Emitted once per
    // connection, never for Close().
    void closed();
    // A failure to report: a broken connection (then closed() follows), or a
    // connection attempt that failed.
    void socketError(const QString &message);

private:
    void onNewConnection();
    void adopt(QTcpSocket *socket);
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void dropConnection();
    void endConnection();

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    bool m_connectionUp = false;
    QHash<int, QTcpSocket *> m_requests; // offered in connectionRequest, not yet accepted
    int m_lastRequestId = 0;
    quint16 m_localPort = 0;
    QString m_remoteHost;
    quint16 m_remotePort = 0;
    QString m_errorString;
};
