#include "shared/widgets/form_keys.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

// Return, or the keypad's Enter, with no other modifier.
bool isEnter(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isPressable(const QAbstractButton *button)
{
    return button && button->isVisible() && button->isEnabled();
}

} // namespace

void FormKeys::install(QWidget *window, QAbstractButton *cancelButton)
{
    new FormKeys(window, cancelButton);
}

FormKeys::FormKeys(QWidget *window, QAbstractButton *cancelButton)
    : QObject(window)
    , m_window(window)
    , m_cancel(cancelButton)
{
    // A key goes first to the focused control, then, when that control
    // leaves it, up to the window: the buttons are watched for their own
    // press, the window for every other.
    window->installEventFilter(this);
    for (QPushButton *button : window->findChildren<QPushButton *>())
        if (button->window() == window)
            button->installEventFilter(this);
}

QPushButton *FormKeys::defaultButton() const
{
    for (QPushButton *button : m_window->findChildren<QPushButton *>())
        if (button->isDefault() && button->window() == m_window)
            return button;
    return nullptr;
}

bool FormKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (watched != m_window) {
        // A push button of the window, which has the key.
        auto *button = static_cast<QPushButton *>(watched);
        if (!isEnter(key) || !isPressable(button))
            return false;
        button->click();
        return true;
    }
    if (isEnter(key)) {
        QPushButton *button = defaultButton();
        if (!isPressable(button))
            return false;
        button->click();
        return true;
    }
    if (key->key() == Qt::Key_Escape && isPressable(m_cancel)) {
        m_cancel->click();
        return true;
    }
    return false;
}
