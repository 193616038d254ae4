#pragma once

#include "image_list.h"
#include "log_file.h"
#include "program_options.h"
#include "room_pictures.h"
#include "rooms_state.h"
#include "routines.h"
#include "serial_control.h"
#include "socket_control.h"
#include "users.h"

#include <QSet>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class HousePlan;
class QCheckBox;
class QLabel;
class QPushButton;

namespace Ui {
class ControlPanel;
}

// The station's control panel. Which rooms are lit is kept in a RoomsState:
// whatever changes a room (a tick of its box, the general off, a typed or
// received command, sign-out, a routine) sets it there, and each change runs
// the room box's handler, which sets the box and paints the plan and the
// picture. Winsock1 is the TCP link to one remote client, whose light
// commands set the rooms and go on to the house through Comm1, the serial
// line. A user signs in by name, and the right password shows the user's
// routine button. Start-up runs in load(); "S&alir" only hides the panel,
// closing it ends the client's link.
class ControlPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ControlPanel(const ProgramOptions &options, QWidget *parent = nullptr);
    ~ControlPanel() override;

    void load();

    HousePlan *plan() const { return m_plan; }
    QCheckBox *roomBox(RoomId room) const { return m_roomBoxes[static_cast<int>(room)]; }
    // The key of the picture that imgimagen holds, empty before the first.
    QString pictureKey() const { return m_pictureKey; }
    const RoomsState &rooms() const { return m_rooms; }
    const QTimer &routineTimer(RoutineId routine) const
    {
        return m_routineTimers[static_cast<int>(routine)];
    }
    qint16 currentRoutineStep() const { return routineStep; }

    // How the panel sounds the platform's beep (QApplication::beep).
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }

signals:
    void mainWindowWanted();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void roomBox_Click(RoomId room, bool lit);
    void txtnombre_Change();
    void txtpassword_Change();
    void cmdnombre_Click();
    void cmdpassword_Click();
    void cmdsesion_Click();
    void cmdapagar_Click();
    void cmdsalir_Click();
    void cmdtransmitir_Click();
    void routineButton_Click(RoutineId routine);
    void routineTimer_Timer(RoutineId routine);
    void Winsock1_ConnectionRequest(int requestId);
    void Winsock1_DataArrival();
    void Winsock1_Close();
    void Winsock1_Error(const QString &message);
    void Winsock1_IdleTimeout(int seconds);
    void Winsock1_ConnectionRefused(const QString &address, SocketControl::Refusal why);
    void Comm1_PortLost(const QString &message);
    void Comm1_PortRestored();

    void startListening();
    void obey(const LightCommand &command, const RoomOrder &allOffOrder);
    void turnAllOff(const RoomOrder &order);
    void showPicture(const PictureChoice &picture);
    void makeDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const;
    void writeToSerial(const QString &text);
    void log(const QString &line);
    void logProblem(const QString &message);
    ImageList &imageList(QStringView name);
    void chainTabOrder();

    Ui::ControlPanel *ui;
    LogFile m_logFile;
    HousePlan *m_plan;
    std::array<QCheckBox *, RoomCount> m_roomBoxes{};
    std::array<QLabel *, UserCount> m_greetings{};           // in UserTable order
    std::array<QPushButton *, UserCount> m_routineButtons{}; // in UserTable order
    SocketControl Winsock1;
    SerialControl Comm1;
    ImageList imlimagenes;
    ImageList imlimagenes2;
    ProgramOptions m_options;
    RoomsState m_rooms;
    UserDirectory m_users;
    std::function<void()> m_beep;
    std::array<QTimer, RoutineCount> m_routineTimers; // tmrtobiel ... tmrrinka
    qint16 routineStep = 0;                           // shared by the five routines
    QString m_pictureKey;
    QTimer m_listenRetry; // runs only while the port cannot be listened on
    QSet<QString> m_refusedAddresses;
};
