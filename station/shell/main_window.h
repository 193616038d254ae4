#pragma once

#include "station/core/station_options.h"
#include "station/panel/control_panel.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <functional>

// The station's main window: a menu bar over an empty frame. Every screen
// it opens is a top-level window of its own, created on first show, kept
// while hidden and created afresh after it is closed. "Salir" ends the
// program at once.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const StationOptions &options, QWidget *parent = nullptr);
    ~MainWindow() override;

    ControlPanel *controlPanel() const
    {
        return qobject_cast<ControlPanel *>(m_screens.value(QStringLiteral("frmControl")));
    }
    // Inicio > Control, as the user chooses it.
    void openControlPanel();

signals:
    // The control panel has loaded: its station core has started.
    void stationStarted(StationCore &core);

private:
    void quit();
    void openUsers();
    void openContents();
    void openMembers();
    void openHouseHelp();

    void showScreen(QWidget *screen);
    // Shows the screen called name: made by create the first time, and
    // again after it was closed; kept while hidden.
    void showScreen(const QString &name, const std::function<QWidget *()> &create);
    void bringBack();

    StationOptions m_options;
    QHash<QString, QPointer<QWidget>> m_screens;
};
