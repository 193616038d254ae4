#pragma once

#include "help/help_screen.h"
#include "shared/core/link_connection.h"
#include "shared/core/program_options.h"

#include <QPointer>
#include <QWidget>

class HousePlan;

namespace Ui {
class RemoteWindow;
}

// The remote client's window, with one TCP link to the station;
// a single button connects and disconnects. Every text sent with "Enviar"
// and every text the station sends is logged and painted on the window's
// own house plan, which mirrors only what passed through this client.
// "&Ayuda" shows the help screen frmAyuda, a window of its own that may
// stay open after this one has closed.
class RemoteWindow : public QWidget
{
    Q_OBJECT

public:
    explicit RemoteWindow(const ProgramOptions &options, QWidget *parent = nullptr);
    ~RemoteWindow() override;

    HousePlan *plan() const { return m_plan; }
    // Null until "&Ayuda" is first pressed, or after it was closed.
    HelpScreen *helpScreen() const { return m_help; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadTarget(const ProgramOptions &options);
    void toggleConnection();
    void sendText();
    void showHelp();
    void onConnected();
    void onClosed();
    void onArrival();
    void onConnectFailed(const QString &reason);
    void onLinkError(const QString &message);

    bool takeTarget();
    void paintPlan(const QString &text);
    void log(const QString &line);
    void logProblem(const QString &message);
    void chainTabOrder();

    Ui::RemoteWindow *ui;
    HousePlan *m_plan;
    LinkConnection m_link;
    QPointer<HelpScreen> m_help;
    bool m_unloaded = false;
};
