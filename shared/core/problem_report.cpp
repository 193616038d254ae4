#include "shared/core/problem_report.h"

#include <QCoreApplication>

#include <cstdio>

void reportOnStderr(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString problemLine(const QString &message)
{
    reportOnStderr(message);
    return QLatin1Char('[') + message + QLatin1Char(']');
}
