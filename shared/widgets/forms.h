// Units and colours of the windows' layouts. Places and sizes are given in
// twips; at 96 dots per inch 15 twips make one logical pixel.
#pragma once

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <memory>

struct CommandLineTable;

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

// A window's background and the small default font its fixed layout was
// measured with; its controls keep their usual colours.
inline void setUpForm(QWidget *window, QRgb background)
{
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    window->setPalette(palette);
    QFont font = window->font();
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setPointSize(8);
    window->setFont(font);
}

// A window's place, given as the top-left corner of its client area (the
// window without the title bar and border that a window manager puts round
// it). setGeometry() places the client area, where move() would place the
// frame's corner and leave the client area a title bar lower.
inline void placeClientArea(QWidget *window, QPoint topLeft)
{
    window->setGeometry(QRect(topLeft, window->size()));
}

// A window that opens in the middle of the screen, frame and all: its
// client area is centred at once, and the frame, whose size only the
// window manager knows, once the window is first on screen.
void centreOnScreen(QWidget *window);

// A program's window icon, compiled in at :/icons/<program>-16.png and -32.png.
inline QIcon programIcon(const QString &program)
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/%1-16.png").arg(program));
    icon.addFile(QStringLiteral(":/icons/%1-32.png").arg(program));
    return icon;
}

// The application object of a program with windows: a QApplication, or a
// QCoreApplication when it opens none this time (an option of the table
// that opens no window, or only its help or version asked for), which then
// needs no display. readOptions reads the command line into the program's
// options (a usage error ends the program with status 2): before any
// display is opened, unless one of Qt's own window options is given, which
// only the window's application knows. Null, said on standard error, when a
// window is wanted and there is no display at all (where Qt would abort);
// withoutDisplay then says what runs without one. A display named that does
// not answer is said as much, and the program ends with status 1.
std::unique_ptr<QCoreApplication>
makeApplication(int &argc, char **argv, const CommandLineTable &table,
                const std::function<void(QCoreApplication &)> &readOptions,
                const QString &withoutDisplay = {});
