#pragma once

#include <QWidget>

namespace Ui {
class MembersScreen;
}

// Who made the system: the school, the project and its five members. The
// members list can be edited but is never stored, and Tab never stops on it.
class MembersScreen : public QWidget
{
    Q_OBJECT

public:
    explicit MembersScreen(QWidget *parent = nullptr);
    ~MembersScreen() override;

    // One member a line, surnames first, by first surname; CRLF line ends.
    static QString membersText();

private:
    Ui::MembersScreen *ui;
};
