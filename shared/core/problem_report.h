// How the programs tell the user that something went wrong: on standard
// error always, and as a bracketed line in the program's log.
#pragma once

#include <QString>

void reportOnStderr(const QString &message);

// Says the message on standard error and returns the log line for it.
QString problemLine(const QString &message);
