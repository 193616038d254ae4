// A control panel wired for tests: its serial line is a pseudo-terminal
// pair and it listens on a free loopback port.
#pragma once

#include "event_log.h"
#include "control_panel.h"
#include "pty_pair.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

inline quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

inline ProgramOptions stationOptions(quint16 port, const QString &serialDevice)
{
    ProgramOptions options;
    options.tcpPort = port;
    options.serialDevice = serialDevice;
    return options;
}

inline QStringList logLines(const QWidget *panel)
{
    return panel->findChild<EventLog *>(QStringLiteral("lstDatos"))->lines();
}

inline QList<RoomId> litRooms(const ControlPanel &panel)
{
    QList<RoomId> lit;
    for (const RoomEntry &row : RoomTable)
        if (panel.roomBox(row.id)->isChecked())
            lit << row.id;
    return lit;
}

// A plain TCP client on loopback, as a remote user would be.
class TestClient
{
public:
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    QTcpSocket socket;
};
