#include "station/shell/record_navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaEnum>
#include <QPainter>
#include <QToolButton>

namespace {

// A black triangle pointing left or right, with a bar at its point for the
// first and the last record.
QIcon arrowIcon(RecordNavigator::Move move)
{
    QPixmap picture(8, 8);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const bool left
        = move == RecordNavigator::Move::First || move == RecordNavigator::Move::Previous;
    const bool bar = move == RecordNavigator::Move::First || move == RecordNavigator::Move::Last;
    const int tip = left ? (bar ? 2 : 1) : (bar ? 5 : 6);
    const int base = left ? tip + 4 : tip - 4;
    painter.drawPolygon(QPolygon({QPoint(tip, 4), QPoint(base, 0), QPoint(base, 8)}));
    if (bar)
        painter.drawRect(left ? 0 : 6, 0, 2, 8);
    return QIcon(picture);
}

} // namespace

RecordNavigator::RecordNavigator(QWidget *parent)
    : QFrame(parent)
    , m_caption(new QLabel(this))
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, Qt::white);
    setPalette(face);
    setFocusPolicy(Qt::NoFocus);
    m_caption->setObjectName(QStringLiteral("caption"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(addButton(Move::First));
    layout->addWidget(addButton(Move::Previous));
    layout->addSpacing(3);
    layout->addWidget(m_caption, 1);
    layout->addWidget(addButton(Move::Next));
    layout->addWidget(addButton(Move::Last));
}

QToolButton *RecordNavigator::addButton(Move move)
{
    auto *button = new QToolButton(this);
    button->setIcon(arrowIcon(move));
    button->setIconSize(QSize(8, 8));
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    button->setFixedWidth(15);
    button->setObjectName(
        QString::fromLatin1(QMetaEnum::fromType<Move>().valueToKey(int(move))).toLower());
    m_buttons[int(move)] = button;
    connect(button, &QToolButton::clicked, this, [this, move] { emit moveRequested(move); });
    return button;
}

QString RecordNavigator::caption() const
{
    return m_caption->text();
}

void RecordNavigator::setCaption(const QString &caption)
{
    m_caption->setText(caption);
}

QToolButton *RecordNavigator::button(Move move) const
{
    return m_buttons[int(move)];
}
