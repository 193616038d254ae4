// A push button whose whole face shows one flat colour, with its caption
// centred: the "graphical" buttons of the forms. The platform style would
// paint gradients and bevels over a button's palette, so it is drawn here.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QStaticText>

class ColourButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QColor faceColour READ faceColour WRITE setFaceColour)

public:
    explicit ColourButton(QWidget *parent = nullptr);
    ColourButton(const QString &caption, QWidget *parent = nullptr);

    QColor faceColour() const { return m_face; }
    void setFaceColour(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawCaption(QPainter &painter, const QRect &area);

    QColor m_face = Qt::white;
    // A plain one-line caption, laid out once: a room that changes colour
    // repaints without shaping its text again.
    QStaticText m_caption;
    QFont m_captionFont;
};
