// The forms are laid out in twips; at 96 dots per inch 15 twips make one
// logical pixel.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>

constexpr int twips(int t)
{
    return (t + 7) / 15; // to the nearest pixel
}

constexpr QPoint twipsPoint(int left, int top)
{
    return {twips(left), twips(top)};
}

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}

// Colours written the forms' way, &H00BBGGRR&.
constexpr QRgb bgrColour(unsigned int bgr)
{
    return qRgb(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff);
}
