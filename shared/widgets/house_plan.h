// The floor plan of the house: ten flat-coloured room buttons, yellow where
// the light is on, white where it is off. Every window builds its own plan
// at its own origin; the buttons only take the focus when pressed.
#pragma once

#include "shared/core/rooms.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <array>

class ColourButton;

class HousePlan : public QWidget, public RoomLights
{
    Q_OBJECT

public:
    enum class TabOrder { Rising, Falling };

    // originTwips: top-left corner of the patio in the window's client area.
    HousePlan(QWidget *window, QPoint originTwips, const QColor &initialColour, TabOrder order);

    void lightRoom(RoomId room) override;
    void darkenRoom(RoomId room) override;
    void darkenAll() override;

    ColourButton *button(RoomId room) const;

    // The ten buttons in the window's tab order, for the window to chain in.
    QList<QWidget *> tabChain() const;

    static QColor litColour();
    static QColor darkColour();
    // Untouched rooms on the station's windows: the colour of an active
    // title bar's text, white in the usual schemes.
    static QColor systemColour9();

    static constexpr QSize SizeTwips{2655, 4935};

private:
    void paint(RoomId room, const QColor &colour);

    std::array<ColourButton *, RoomCount> m_buttons{};
    TabOrder m_order;
};
