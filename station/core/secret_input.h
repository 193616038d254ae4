// Reading a password from standard input: without echo when it is a
// terminal, as passwd does.
#pragma once

#include <QString>

// Shows the prompt on standard error when standard input is a terminal, then
// reads one line without its line end. False at the end of the input or on
// a read error.
bool readSecretLine(const QString &prompt, QString &line);
