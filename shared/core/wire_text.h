// How texts travel on the serial line and on TCP: one byte per character,
// Latin-1 both ways, with nothing added. Characters beyond Latin-1 go out
// as '?'.
#pragma once

#include <QByteArray>
#include <QString>

inline QByteArray toWire(const QString &text)
{
    return text.toLatin1();
}

inline QString fromWire(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}
