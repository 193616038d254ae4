// Reads passwords from standard input, one a line (without echo on a
// terminal), and prints a hash of each, with a fresh salt, in the form the
// station keeps.
#include "station/core/password_hash.h"
#include "station/core/secret_input.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        std::fputs("usage: hash_password < passwords\n", stderr);
        return 2;
    }
    int count = 0;
    for (QString password; readSecretLine(QStringLiteral("Contraseña: "), password);) {
        if (password.isEmpty())
            continue;
        std::printf("%s\n", qPrintable(hashPassword(password)));
        std::fflush(stdout);
        ++count;
    }
    return count > 0 ? 0 : 1;
}
