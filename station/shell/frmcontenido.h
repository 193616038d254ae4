#pragma once

#include <QWidget>

namespace Ui {
class frmcontenido;
}

// The station's user documentation, an editable text that is never
// stored: what the user types lasts while the screen is hidden.
class frmcontenido : public QWidget
{
    Q_OBJECT

public:
    explicit frmcontenido(QWidget *parent = nullptr);
    ~frmcontenido() override;

    // The documentation as written, CRLF line ends and all.
    static QString documentationText();

signals:
    void mainWindowWanted();

private:
    void cmdregresar_Click();

    Ui::frmcontenido *ui;
};
