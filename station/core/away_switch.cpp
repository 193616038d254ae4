#include "station/core/away_switch.h"

#include <QStringList>

std::optional<QVector<RoomId>> roomsFromCodes(const QString &codes, QString &error)
{
    QVector<RoomId> rooms;
    for (const QString &code : codes.split(u',', Qt::SkipEmptyParts)) {
        const RoomEntry *found = nullptr;
        for (const RoomEntry &row : RoomTable)
            if (row.roomCode == code.trimmed())
                found = &row;
        if (!found) {
            error = QObject::tr("«%1» no es el código de una habitación (ba, co, c1, c2, c3, g, j, "
                                "pa, p, s)")
                        .arg(code.left(8));
            return std::nullopt;
        }
        if (!rooms.contains(found->id))
            rooms << found->id;
    }
    if (rooms.isEmpty()) {
        error = QObject::tr("no se eligió ninguna habitación (códigos separados por comas, p. ej. "
                            "c1,s,co)");
        return std::nullopt;
    }
    return rooms;
}

QString roomCodes(const QVector<RoomId> &rooms)
{
    QStringList codes;
    for (RoomId room : rooms)
        codes << roomEntry(room).roomCode.toString();
    return codes.join(u',');
}
