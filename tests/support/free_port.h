// A TCP port free at this moment, for a test's own server or program.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

// 0 when none could be had. The port is free again as this returns, so
// another process may take it first: a program started on it still reports
// a refused port as it would for a user.
inline quint16 freeTcpPort(const QHostAddress &address = QHostAddress::Any)
{
    QTcpServer probe;
    if (!probe.listen(address, 0))
        return 0;
    return probe.serverPort();
}
