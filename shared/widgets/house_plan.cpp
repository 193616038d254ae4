#include "shared/widgets/house_plan.h"

#include "shared/widgets/colour_button.h"
#include "shared/widgets/forms.h"
#include "shared/widgets/room_controls.h"

#include <QApplication>
#include <QPalette>

namespace {

struct Shape
{
    RoomId room;
    int x, y, width, height; // twips from the patio's corner
};

// Listed in tab order. Neighbours overlap by 15 twips so that they share
// one border line.
constexpr std::array<Shape, RoomCount> PlanShape{{
    {RoomId::patio, 0, 0, 2655, 615},
    {RoomId::cuarto2, 0, 600, 1335, 1215},
    {RoomId::cuarto3, 1320, 600, 1335, 1215},
    {RoomId::pasillo, 960, 1800, 735, 1935},
    {RoomId::bano, 0, 1800, 975, 855},
    {RoomId::cuarto1, 1680, 1800, 975, 1935},
    {RoomId::cocina, 0, 2640, 975, 1095},
    {RoomId::sala, 0, 3720, 1695, 735},
    {RoomId::jardin, 0, 4440, 1695, 495},
    {RoomId::garage, 1680, 3720, 975, 1215},
}};

} // namespace

HousePlan::HousePlan(QWidget *window, QPoint originTwips, const QColor &initialColour,
                     TabOrder order)
    : QWidget(window)
    , m_order(order)
{
    setObjectName(QStringLiteral("housePlan"));
    setGeometry(twipsRect(originTwips.x(), originTwips.y(), SizeTwips.width(), SizeTwips.height()));
    // Created in tab order: the focus chain follows the order of creation.
    QList<Shape> shapes(PlanShape.begin(), PlanShape.end());
    if (order == TabOrder::Falling)
        std::reverse(shapes.begin(), shapes.end());
    for (const Shape &shape : shapes) {
        const RoomEntry &row = roomEntry(shape.room);
        auto *button = new ColourButton(row.planCaption.toString(), this);
        button->setObjectName(roomControls(shape.room).planButtonName.toString());
        button->setGeometry(twipsRect(shape.x, shape.y, shape.width, shape.height));
        button->setFaceColour(initialColour);
        button->setFocusPolicy(Qt::StrongFocus);
        m_buttons[static_cast<int>(shape.room)] = button;
    }
}

void HousePlan::lightRoom(RoomId room)
{
    paint(room, litColour());
}

void HousePlan::darkenRoom(RoomId room)
{
    paint(room, darkColour());
}

void HousePlan::darkenAll()
{
    for (const RoomEntry &row : RoomTable)
        paint(row.id, darkColour());
}

ColourButton *HousePlan::button(RoomId room) const
{
    return m_buttons[static_cast<int>(room)];
}

QList<QWidget *> HousePlan::tabChain() const
{
    QList<QWidget *> chain;
    for (const Shape &shape : PlanShape)
        chain.append(button(shape.room));
    if (m_order == TabOrder::Falling)
        std::reverse(chain.begin(), chain.end());
    return chain;
}

QColor HousePlan::litColour()
{
    return QColor(255, 255, 0);
}

QColor HousePlan::darkColour()
{
    return QColor(255, 255, 255);
}

QColor HousePlan::systemColour9()
{
    return QApplication::palette().color(QPalette::Active, QPalette::HighlightedText);
}

void HousePlan::paint(RoomId room, const QColor &colour)
{
    button(room)->setFaceColour(colour);
}
