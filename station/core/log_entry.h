// How one entry of the station's log reads in its file: the time it was
// logged, then its text on one line, with line ends and other control
// characters written as escapes and the backslash doubled. Pure functions:
// no file, no clock.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace LogEntry {

// "yyyy-MM-dd HH:mm:ss.zzz+hh:mm ": local time and its offset from UTC, so
// that the hour the clocks repeat reads twice apart.
constexpr qsizetype StampBytes = 30;

// The time an entry begins with, in local time with its offset.
QByteArray stamp(qint64 msecs);
// Whether the bytes from at on begin as stamp() makes them.
bool looksStamped(QByteArrayView bytes, qsizetype at);

// How many bytes appendEscaped() makes of a text, so that a long entry is
// given its room at once.
qsizetype escapedBytes(QStringView kept);
// The text kept of a line, escaped, straight into out in UTF-8; when the
// line was longer (length), a note says how long it was.
void appendEscaped(QByteArray &out, QStringView kept, qsizetype length);
// A whole entry: the time, the text and the line end.
void append(QByteArray &out, qint64 msecs, QStringView kept, qsizetype length);
// How one line reads in the file, after its time, with no more than
// maxCharacters of it kept.
QString text(QStringView line, qsizetype maxCharacters);

// What finishes an entry whose write was cut short.
QByteArray cutMark();

} // namespace LogEntry
