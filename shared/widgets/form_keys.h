// Enter and Escape on a window, the forms' way, in one place for every
// window of the three programs:
// - Enter (Return, or the keypad's Enter) on a focused push button presses
//   that button;
// - Enter anywhere else presses the window's default button (its push
//   button whose isDefault() is set), when it is visible and enabled; a
//   control that uses Enter itself, as a multi-line text box does, keeps it;
// - Escape presses the window's cancel button, where it has one.
// Each window still says which button is its default, and may move that
// role while it runs.
#pragma once

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QPushButton;
class QWidget;

class FormKeys : public QObject
{
    Q_OBJECT

public:
    // For a window whose push buttons are all made: call it at the end of
    // the window's constructor. The keys go with the window.
    static void install(QWidget *window, QAbstractButton *cancelButton = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FormKeys(QWidget *window, QAbstractButton *cancelButton);
    QPushButton *defaultButton() const;

    QWidget *m_window;
    QPointer<QAbstractButton> m_cancel;
};
