#include "colour_button.h"

#include <QPainter>
#include <QPen>
#include <QStyle>

ColourButton::ColourButton(QWidget *parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
}

ColourButton::ColourButton(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent)
{
    setAutoDefault(false);
}

void ColourButton::setFaceColour(const QColor &colour)
{
    if (colour == m_face)
        return;
    m_face = colour;
    update();
}

void ColourButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect face = rect();
    painter.fillRect(face, m_face);

    // One dark line round the edge; neighbours that overlap by a pixel share it.
    painter.setPen(QColor(64, 64, 64));
    painter.drawRect(face.adjusted(0, 0, -1, -1));
    if (isDown()) {
        painter.setPen(QColor(128, 128, 128));
        painter.drawRect(face.adjusted(1, 1, -2, -2));
    }
    if (isDefault()) {
        painter.setPen(Qt::black);
        painter.drawRect(face.adjusted(1, 1, -2, -2));
    }

    const QPoint shift = isDown() ? QPoint(1, 1) : QPoint();
    const QRect textRect = face.translated(shift);
    painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText)
                               : palette().color(QPalette::Disabled, QPalette::ButtonText));
    style()->drawItemText(&painter, textRect.adjusted(2, 0, -2, 0),
                          Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextWordWrap, palette(),
                          isEnabled(), text());

    if (hasFocus()) {
        // A dotted ring inside the border, in the caption's colour: the
        // style's focus frame would tint the whole face, and the face must
        // keep its exact colour (a lit room is 255, 255, 0).
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(face.adjusted(3, 3, -4, -4).translated(shift));
    }
}
