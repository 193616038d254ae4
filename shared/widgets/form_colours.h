// The windows' colours, in one table. The forms give them as &H00BBGGRR&;
// each is named here once, and each window names its coloured controls.
#pragma once

#include "shared/widgets/forms.h"

#include <QStringView>

#include <initializer_list>

namespace FormColour {
inline constexpr QRgb DarkTeal = bgrColour(0x404000);    // 0, 64, 64
inline constexpr QRgb Teal = bgrColour(0x808000);        // 0, 128, 128
inline constexpr QRgb PaleYellow = bgrColour(0xC0FFFF);  // 255, 255, 192
inline constexpr QRgb LightYellow = bgrColour(0x80FFFF); // 255, 255, 128
inline constexpr QRgb PaleGreen = bgrColour(0xC0FFC0);   // 192, 255, 192
inline constexpr QRgb Green = bgrColour(0x80FF80);       // 128, 255, 128
inline constexpr QRgb PaleCyan = bgrColour(0xFFFFC0);    // 192, 255, 255
inline constexpr QRgb Orange = bgrColour(0x80C0FF);      // 255, 192, 128
inline constexpr QRgb Peach = bgrColour(0xC0E0FF);       // 255, 224, 192
} // namespace FormColour

struct ControlColour
{
    QStringView control; // the control's object name
    QRgb colour;
};
using ControlColours = std::initializer_list<ControlColour>;

// The control panel and the two help screens, which are its mock-ups: the
// same controls in the same colours.
extern const ControlColours PanelColours;

// Paints each named control of the window: a ColourButton's face, a text
// box's or list's base, any other control's background.
void paintControls(QWidget *window, ControlColours colours);
