// The help screen: a working mock-up of the station's control panel in
// which every control is shown at once and clicking one explains it in the
// label lblayuda. Its room check boxes light and darken a mock house plan;
// nothing on it reaches the house, the network or the real panel. The
// station and the remote client show the same screen, told apart only by
// the data of a HelpScreenVariant.
#pragma once

#include "shared/core/rooms.h"

#include <QSize>
#include <QStringList>
#include <QWidget>

#include <array>

class HousePlan;
class QCheckBox;

namespace Ui {
class HelpScreen;
}

struct HelpScreenVariant
{
    QString windowName; // the window's object name
    QString caption;
    QSize clientTwips;  // the client area; the windowing system places it
    int shiftDownTwips; // every control this much lower than in the common layout
    // Every control, first tab position first. Labels and the picture keep
    // their places here but take no focus; the first control that does
    // has the focus when the screen opens.
    QStringList tabOrder;

    static HelpScreenVariant station(); // frmAyuda2 of lumstation
    static HelpScreenVariant remote();  // frmAyuda of lumremote
};

class HelpScreen : public QWidget
{
    Q_OBJECT

public:
    explicit HelpScreen(const HelpScreenVariant &variant, QWidget *parent = nullptr);
    ~HelpScreen() override;

    HousePlan *plan() const { return m_plan; }
    QCheckBox *roomBox(RoomId room) const { return m_roomBoxes[static_cast<int>(room)]; }
    // The explanation on show, empty until a control is clicked.
    QString explanation() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showRoom(RoomId room);
    void darkenAllRooms();

    void explain(QStringView control);
    void showExplanation(const QString &text);
    void showPicture();
    void chainTabOrder(const QStringList &order);

    Ui::HelpScreen *ui;
    HousePlan *m_plan;
    std::array<QCheckBox *, RoomCount> m_roomBoxes{};
};
