// The rig of the control panel's suites: a panel on its own station core,
// its serial line one end of a pseudo-terminal pair, listening on a free
// port, its beeps counted; a plain TCP client on loopback; sign-in as a
// user does it.
#pragma once

#include "shared/widgets/event_log.h"
#include "station/panel/control_panel.h"
#include "tests/support/free_port.h"
#include "tests/support/own_passwords.h"
#include "tests/support/pty_pair.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// The passwords the station ships with, in UserTable order.
inline const QStringList ShippedPasswords{"pemrunt", "tesmorol", "valbek", "polvatin", "murenzia"};

// A settings file in which every user has a password of their own
// (OwnPasswords), written once per test program.
inline QString ownPasswordsFile()
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lumstation.conf"));
    if (!QFile::exists(path)) {
        QFile settings(path);
        if (settings.open(QIODevice::WriteOnly))
            settings.write(OwnPasswordsSettings);
    }
    return path;
}

// A station of that settings file, on that port and serial device.
inline StationOptions stationOptions(quint16 port, const QString &serialDevice)
{
    StationOptions options;
    options.tcpPort = port;
    options.serialDevice = serialDevice;
    options.settingsFile = ownPasswordsFile();
    return options;
}

inline std::unique_ptr<ControlPanel> makePanel(const StationOptions &options)
{
    return std::make_unique<ControlPanel>(std::make_unique<StationCore>(options));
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

class PanelRig
{
public:
    // A fresh cable and port each time; options may change anything else.
    // The users have passwords of their own (OwnPasswords) unless the
    // options name another settings file, or none.
    PanelRig()
        : cable(std::make_unique<PtyPair>())
    { }

    StationOptions options()
    {
        port = freeTcpPort();
        return stationOptions(port, cable->slaveName());
    }

    // Makes the panel, loads it and shows it; true once it is on screen.
    bool open(const StationOptions &options)
    {
        panel.reset();
        port = options.tcpPort;
        panel = makePanel(options);
        beeps = 0;
        panel->setBeep([this] { ++beeps; });
        panel->load();
        panel->show();
        return QTest::qWaitForWindowExposed(panel.get());
    }
    bool open() { return open(options()); }

    QStringList log() const { return logLines(panel.get()); }

    // Connected, and the panel has logged the client.
    bool connectClient()
    {
        client = std::make_unique<TestClient>();
        return client->connectTo(port) && QTest::qWaitFor([this] {
                   return log().last() == QLatin1String("[Aceptado cliente 127.0.0.1 ]");
               });
    }

    // One send is one arrival: true once the panel has logged it.
    bool sendAndWait(const QByteArray &text)
    {
        const qsizetype before = log().size();
        client->send(text);
        return QTest::qWaitFor([&] { return log().size() > before; });
    }

    template <typename T> T *control(const QString &name) const
    {
        return panel->findChild<T *>(name);
    }

    // Types the name as a user does and presses Enter.
    void typeName(const QString &name)
    {
        auto *box = control<QLineEdit>(QStringLiteral("txtnombre"));
        QTest::keyClicks(box, name);
        QTest::keyClick(box, Qt::Key_Return);
    }

    void signIn(int user, const QString &password)
    {
        typeName(UserTable[user].loginName.toString());
        auto *box = control<QLineEdit>(QStringLiteral("txtpassword"));
        QTest::keyClicks(box, password);
        QTest::keyClick(box, Qt::Key_Return);
    }
    void signIn(int user) { signIn(user, OwnPasswords[user]); }

    // Types the text into the command entry and presses "Transmitir".
    void transmit(const QString &text)
    {
        control<QLineEdit>(QStringLiteral("txtdisplay"))->setText(text);
        control<QPushButton>(QStringLiteral("cmdtransmitir"))->click();
    }

    std::unique_ptr<PtyPair> cable;
    std::unique_ptr<ControlPanel> panel;
    std::unique_ptr<TestClient> client;
    quint16 port = 0;
    int beeps = 0;
};
