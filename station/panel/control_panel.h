#pragma once

#include "station/core/station_core.h"
#include "station/panel/image_list.h"
#include "station/panel/rules/room_pictures.h"
#include "station/panel/rules/sign_in_session.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class HousePlan;
class QCheckBox;
class QLabel;
class QPushButton;

namespace Ui {
class ControlPanel;
}

// The station's control panel, a view of the station's core: the room
// boxes, plan and picture follow the core's rooms; the log shows the core's
// lines; each control's handler turns its event into a call on the core or
// on the sign-in session and shows what comes back. The panel owns its core:
// closing the panel ends the client's link, and the serial line goes with
// the window. "S&alir" only hides it.
class ControlPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ControlPanel(std::unique_ptr<StationCore> core, QWidget *parent = nullptr);
    ~ControlPanel() override;

    // Start-up: the connection fields, then the core starts.
    void load();

    StationCore &core() const { return *m_core; }
    const SignInSession &session() const { return m_session; }
    HousePlan *plan() const { return m_plan; }
    QCheckBox *roomBox(RoomId room) const { return m_roomBoxes[static_cast<int>(room)]; }
    // The key of the picture that imgimagen holds, empty before the first.
    QString pictureKey() const { return m_pictureKey; }
    const RoomsState &rooms() const { return m_core->rooms(); }
    const ClockTimer &routineTimer(RoutineId routine) const
    {
        return m_session.routineTimer(routine);
    }
    qint16 currentRoutineStep() const { return m_session.routineStep(); }

    // How the panel sounds the platform's beep (QApplication::beep).
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }

signals:
    void mainWindowWanted();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showRoom(RoomId room, bool lit);
    void preferNameButton();
    void preferPasswordButton();
    void checkName();
    void checkPassword();
    void signOut();
    void turnAllOff();
    void backToMainWindow();
    void transmit();
    void appendLogLine(const QString &line);
    void showLogo();
    void showListeningProblem(const QString &message);

    void showPicture(const PictureChoice &picture);
    void makeDefaultButton(QPushButton *button);
    ImageList &imageList(QStringView name);
    void chainTabOrder();

    Ui::ControlPanel *ui;
    std::unique_ptr<StationCore> m_core;
    SignInSession m_session;
    HousePlan *m_plan;
    std::array<QCheckBox *, RoomCount> m_roomBoxes{};
    std::array<QLabel *, UserCount> m_greetings{};           // in UserTable order
    std::array<QPushButton *, UserCount> m_routineButtons{}; // in UserTable order
    // The two picture lists the room table names "imlimagenes" and
    // "imlimagenes2"; the second holds the logo too.
    ImageList m_pictures;
    ImageList m_otherPictures;
    std::function<void()> m_beep;
    QString m_pictureKey;
};
