#pragma once

#include "help_screen.h"
#include "link_connection.h"
#include "program_options.h"

#include <QPointer>
#include <QWidget>

class HousePlan;

namespace Ui {
class RemoteWindow;
}

// The remote client's window. Winsock2 is its one TCP link to the station;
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
    HelpScreen *helpScreen() const { return frmAyuda; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load(const ProgramOptions &options);
    void cmdConectar_Click();
    void cmdEnviar_Click();
    void cmdAyuda_Click();
    void Winsock2_Connect();
    void Winsock2_Close();
    void Winsock2_DataArrival();
    void Winsock2_ConnectFailed(const QString &reason);
    void Winsock2_Error(const QString &message);

    bool takeTarget();
    void paintPlan(const QString &text);
    void log(const QString &line);
    void logProblem(const QString &message);
    void chainTabOrder();

    Ui::RemoteWindow *ui;
    HousePlan *m_plan;
    LinkConnection Winsock2;
    QPointer<HelpScreen> frmAyuda;
    bool m_unloaded = false;
};
