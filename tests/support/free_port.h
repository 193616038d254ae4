// A TCP port free at this moment, for a test's own server or program.
#pragma once

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

// 0 when none could be had. Taken below the system's range of ephemeral
// ports, from which every outgoing connection (a test's clients, a broker's)
// takes its own port: a port asked of the system with listen(0) comes from
// that range too, and on a busy machine a connection took one between the
// test's asking and the program's listening. The port is free again as this
// returns: a program started on it still reports a taken port as it would
// for a user.
inline quint16 freeTcpPort(const QHostAddress &address = QHostAddress::Any)
{
    int ephemeralFrom = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        ephemeralFrom = range.readAll().simplified().split(' ').value(0).toInt();
    const int from = 20000;
    QTcpServer probe;
    for (int attempt = 0; attempt < 100 && ephemeralFrom > from + 1000; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(from, ephemeralFrom));
        if (probe.listen(address, port))
            return probe.serverPort();
    }
    if (!probe.listen(address, 0))
        return 0;
    return probe.serverPort();
}
