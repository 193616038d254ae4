#include "help/help_texts.h"

QString controlExplanation(QStringView control)
{
    for (const ControlExplanation &row : ControlExplanations) {
        if (row.control == control)
            return row.text.toString();
    }
    return {};
}

QString roomExplanation(RoomId room, bool ticked)
{
    const QString sentence = ticked
        ? QStringLiteral("Al habilitar el checkbox %1 usted prendera la luz")
        : QStringLiteral("Al deshabilitar el checkbox %1 usted apagara la luz");
    return sentence.arg(roomEntry(room).helpPhrase);
}
