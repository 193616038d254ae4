#pragma once

#include "shared/core/serial_control.h"

#include <QWidget>

class HousePlan;

namespace Ui {
class BoardWindow;
}

// The house model panel: the far end of the station's serial line. Every
// read of the line is one candidate light command, painted on the plan;
// anything else is ignored. It never writes to the line.
class BoardWindow : public QWidget
{
    Q_OBJECT

public:
    explicit BoardWindow(const QString &serialDevice, QWidget *parent = nullptr);
    ~BoardWindow() override;

    // Sets up and opens the serial port; on failure errorString() says why.
    bool load();
    QString errorString() const { return m_errorString; }

    HousePlan *plan() const { return m_plan; }

    static const QString PsalmText;

private:
    void readCommand();
    void showPortLost(const QString &message);
    void showPortRestored();
    void showPortState(const QString &message);
    void askForPromptReads();

    Ui::BoardWindow *ui;
    HousePlan *m_plan;
    SerialControl m_serial;
    QString m_serialDevice;
    QString m_errorString;
};
