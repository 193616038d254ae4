// The writes a program made to its serial line, each with its time, as
// write_times_shim.cpp records them where the program writes: what tests
// judge a line's spacing by.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

struct TimedWrite
{
    QByteArray bytes;
    qint64 nanoseconds; // the monotonic clock as the write began
};

// The record so far; a line being written is left for the next call.
QList<TimedWrite> readTimedWrites(const QString &recordFile);

// A program started with this environment records its writes to device
// into recordFile (the shim is preloaded).
void recordWritesIn(QProcessEnvironment &environment, const QString &device,
                    const QString &recordFile);

// What is wrong with the writes of a burst of commands: each must be one
// write of its own, in order, begun no sooner than the window (its bytes'
// time and the silence after it) of the one before it is over after that
// one began. Empty when nothing is.
QString spacingFault(const QList<TimedWrite> &writes, const QByteArrayList &commands,
                     const QList<qint64> &windows);

// In a test that links lumwritetimes: from now on this process's writes to
// device go into recordFile, which starts empty; 0 when they will.
extern "C" int recordWritesTo(const char *device, const char *recordFile);
