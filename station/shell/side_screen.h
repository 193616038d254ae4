#pragma once

#include <QWidget>

// A screen of the station that is reached from the main menu and not built
// yet: its caption and its way back to the main window.
class SideScreen : public QWidget
{
    Q_OBJECT

public:
    enum class OnReturn { HideOnly, ShowMainWindow };

    SideScreen(const QString &caption, const QString &returnCaption, OnReturn onReturn,
               QWidget *parent = nullptr);

signals:
    void mainWindowWanted();
};
