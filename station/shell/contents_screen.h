#pragma once

#include <QWidget>

namespace Ui {
class ContentsScreen;
}

// The station's user documentation, an editable text that is never
// stored: what the user types lasts while the screen is hidden.
class ContentsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ContentsScreen(QWidget *parent = nullptr);
    ~ContentsScreen() override;

    // The documentation as written, CRLF line ends and all.
    static QString documentationText();

signals:
    void mainWindowWanted();

private:
    void backToMainWindow();

    Ui::ContentsScreen *ui;
};
