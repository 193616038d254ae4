#pragma once

#include <QFrame>

class QLabel;
class QToolButton;

// The record navigation bar of a data-bound screen: buttons for the first
// and the previous record, the bar's caption, buttons for the next and the
// last record. It only asks; the screen moves. Like the forms' data
// control, it never takes the keyboard focus.
class RecordNavigator : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)

public:
    enum class Move { First, Previous, Next, Last };
    Q_ENUM(Move)

    explicit RecordNavigator(QWidget *parent = nullptr);

    QString caption() const;
    void setCaption(const QString &caption);
    QToolButton *button(Move move) const;

signals:
    void moveRequested(RecordNavigator::Move move);

private:
    QToolButton *addButton(Move move);

    QLabel *m_caption;
    QToolButton *m_buttons[4] = {};
};
