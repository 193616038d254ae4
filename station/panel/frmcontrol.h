#pragma once

#include "image_list.h"
#include "log_file.h"
#include "program_options.h"
#include "rooms.h"
#include "serial_control.h"
#include "socket_control.h"

#include <QSet>
#include <QTimer>
#include <QWidget>

#include <array>

class HousePlan;
class QCheckBox;

namespace Ui {
class frmControl;
}

// The station's control panel. The ten room check boxes are the panel's
// record of which rooms are lit: whatever changes a room (the user's tick,
// the general off, a command from the remote client) sets a box, and the
// box's handler paints the plan and shows the room's picture. Winsock1 is
// the TCP link to one remote client, whose light commands set the boxes and
// go on to the house through Comm1, the serial line. Start-up runs in
// load(); "S&alir" only hides the panel, closing it ends the client's link.
class frmControl : public QWidget
{
    Q_OBJECT

public:
    explicit frmControl(const ProgramOptions &options, QWidget *parent = nullptr);
    ~frmControl() override;

    void load();

    HousePlan *plan() const { return m_plan; }
    QCheckBox *roomBox(RoomId room) const { return m_roomBoxes[static_cast<int>(room)]; }
    // The key of the picture that imgimagen holds, empty before the first.
    QString pictureKey() const { return m_pictureKey; }

signals:
    void mainWindowWanted();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void roomBox_Click(RoomId room);
    void cmdapagar_Click();
    void cmdsalir_Click();
    void Winsock1_ConnectionRequest(int requestId);
    void Winsock1_DataArrival();
    void Winsock1_Close();
    void Winsock1_Error(const QString &message);
    void Winsock1_IdleTimeout(int seconds);
    void Winsock1_ConnectionRefused(const QString &address, SocketControl::Refusal why);
    void Comm1_PortLost(const QString &message);
    void Comm1_PortRestored();

    void startListening();
    void clearAllRooms();
    void showPicture(const ImageList &list, QStringView key);
    void writeToSerial(const QString &text);
    void log(const QString &line);
    void logProblem(const QString &message);
    ImageList &imageList(QStringView name);
    void chainTabOrder();

    Ui::frmControl *ui;
    LogFile m_logFile;
    HousePlan *m_plan;
    std::array<QCheckBox *, RoomCount> m_roomBoxes{};
    SocketControl Winsock1;
    SerialControl Comm1;
    ImageList imlimagenes;
    ImageList imlimagenes2;
    ProgramOptions m_options;
    QString m_pictureKey;
    QTimer m_listenRetry; // runs only while the port cannot be listened on
    QSet<QString> m_refusedAddresses;
};
