#include "shared/widgets/colour_button.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QStyle>

// The face covers the whole button: nothing behind it is drawn first.
ColourButton::ColourButton(QWidget *parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ColourButton::ColourButton(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent)
{
    setAutoDefault(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ColourButton::setFaceColour(const QColor &colour)
{
    if (colour == m_face)
        return;
    m_face = colour;
    // Only the face inside the border changes: the neighbours that share
    // the border need no repaint.
    update(rect().adjusted(1, 1, -1, -1));
}

void ColourButton::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect face = rect();
    painter.fillRect(face, m_face);

    // One dark line round the edge; neighbours that overlap by a pixel share
    // it. Filled, not stroked: a fill of a solid colour costs next to nothing.
    const QColor border(64, 64, 64);
    painter.fillRect(face.left(), face.top(), face.width(), 1, border);
    painter.fillRect(face.left(), face.bottom(), face.width(), 1, border);
    painter.fillRect(face.left(), face.top(), 1, face.height(), border);
    painter.fillRect(face.right(), face.top(), 1, face.height(), border);
    if (isDown()) {
        painter.setPen(QColor(128, 128, 128));
        painter.drawRect(face.adjusted(1, 1, -2, -2));
    }
    if (isDefault()) {
        painter.setPen(Qt::black);
        painter.drawRect(face.adjusted(1, 1, -2, -2));
    }

    const QPoint shift = isDown() ? QPoint(1, 1) : QPoint();
    // A neighbour's repaint touches only the shared edge: the caption
    // stays as it is.
    if (event->region().intersects(face.adjusted(2, 2, -2, -2)))
        drawCaption(painter, face.translated(shift).adjusted(2, 0, -2, 0));

    if (hasFocus()) {
        // A dotted ring inside the border, in the caption's colour: the
        // style's focus frame would tint the whole face, and the face must
        // keep its exact colour (a lit room is 255, 255, 0).
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(face.adjusted(3, 3, -4, -4).translated(shift));
    }
}

void ColourButton::drawCaption(QPainter &painter, const QRect &area)
{
    painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText)
                               : palette().color(QPalette::Disabled, QPalette::ButtonText));
    const QString caption = text();
    if (!caption.contains(QLatin1Char('&'))) {
        if (m_caption.text() != caption || m_captionFont != font()) {
            m_caption.setText(caption);
            m_caption.setTextFormat(Qt::PlainText);
            m_captionFont = font();
            m_caption.prepare(QTransform(), m_captionFont);
        }
        const QSizeF size = m_caption.size();
        if (size.width() <= area.width()) {
            painter.drawStaticText(QPointF(area.x() + (area.width() - size.width()) / 2,
                                           area.y() + (area.height() - size.height()) / 2),
                                   m_caption);
            return;
        }
    }
    // An access key to underline, or a caption that needs more than one line.
    style()->drawItemText(&painter, area, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextWordWrap,
                          palette(), isEnabled(), caption);
}
