#pragma once

#include "frmcontrol.h"
#include "program_options.h"

#include <QMainWindow>
#include <QPointer>

class SideScreen;

// The station's main window: a menu bar over an empty frame. Every screen
// it opens is a top-level window of its own, created on first show, kept
// while hidden and created afresh after it is closed. "Salir" ends the
// program at once.
class MDIForm1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit MDIForm1(const ProgramOptions &options, QWidget *parent = nullptr);
    ~MDIForm1() override;

    frmControl *controlPanel() const { return m_frmControl; }

private:
    void mnuinicio_cpassword_Click();
    void mnuinicio_salir_Click();
    void mnuayuda_Comandos_Click();
    void mnuayuda_contenido_Click();
    void mnuayuda_integrantes_Click();
    void mnuayuda_casa_Click();

    void showScreen(QWidget *screen);
    void bringBack();
    SideScreen *makeSideScreen(const QString &name, const QString &caption,
                               const QString &returnCaption, bool showsMainWindow);

    ProgramOptions m_options;
    QPointer<frmControl> m_frmControl;
    QPointer<SideScreen> m_frmAyuda2;
    QPointer<SideScreen> m_frmComandos;
    QPointer<SideScreen> m_frmcontenido;
    QPointer<SideScreen> m_frmIntegrantes;
};
