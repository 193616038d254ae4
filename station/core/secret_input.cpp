#include "station/core/secret_input.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

termios savedTerminal;
volatile std::sig_atomic_t echoIsOff = 0;

void restoreEcho()
{
    if (echoIsOff) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoIsOff = 0;
    }
}

// Interrupted while echo is off: the terminal gets its echo back first.
extern "C" void restoreEchoAndDie(int signal)
{
    restoreEcho();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

bool readSecretLine(const QString &prompt, QString &line)
{
    const bool terminal = isatty(STDIN_FILENO);
    if (terminal) {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
            termios quiet = savedTerminal;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            quiet.c_lflag |= ECHONL;
            std::signal(SIGINT, restoreEchoAndDie);
            std::signal(SIGTERM, restoreEchoAndDie);
            std::signal(SIGHUP, restoreEchoAndDie);
            if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0)
                echoIsOff = 1;
        }
        // Asked only once nothing typed can show.
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }

    std::string bytes;
    bytes.reserve(256); // grown in place, with no stray copies, for any usual password
    bool gotLine = false;
    for (int c; (c = std::getc(stdin)) != EOF;) {
        gotLine = true;
        if (c == '\n')
            break;
        bytes.push_back(char(c));
    }
    const bool failed = std::ferror(stdin);
    if (terminal) {
        restoreEcho();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }

    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    line = QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
    // Leave no copy of the password behind in this buffer.
    std::fill(bytes.begin(), bytes.end(), '\0');
    return gotLine && !failed;
}
