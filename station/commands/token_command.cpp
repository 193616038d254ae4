#include "station/commands/token_command.h"

#include "shared/core/problem_report.h"
#include "station/api/api_tokens.h"
#include "station/core/station_options.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("token", text);
}

void printLine(const QString &line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
}

} // namespace

int runTokenCommand(const StationOptions &options)
{
    const ApiTokens tokens(options.settingsFile);
    QString error;
    if (options.tokenAction == u"list") {
        if (tokens.list().isEmpty())
            reportOnStderr(tr("No hay ningún token de la API en %1; se crea uno con lumstation "
                              "--token create NOMBRE")
                               .arg(options.settingsFile));
        for (const ApiTokens::Entry &entry : tokens.list())
            printLine(QStringLiteral("%1\t%2").arg(
                entry.name,
                entry.lastUse.isValid() ? entry.lastUse.toLocalTime().toString(Qt::ISODate)
                                        : tr("sin usar")));
        return 0;
    }
    if (options.tokenAction == u"revoke") {
        if (!tokens.revoke(options.tokenName, error)) {
            reportOnStderr(error);
            return 1;
        }
        reportOnStderr(tr("token «%1» revocado en %2; la estación en marcha ya no lo acepta")
                           .arg(options.tokenName, options.settingsFile));
        return 0;
    }
    if (!ApiTokens::isValidName(options.tokenName)) {
        tokens.create(options.tokenName, error);
        reportOnStderr(error);
        return 2;
    }
    const QString token = tokens.create(options.tokenName, error);
    if (token.isEmpty()) {
        reportOnStderr(error);
        return 1;
    }
    printLine(token);
    reportOnStderr(tr("token «%1» creado: guárdelo ahora, no se vuelve a mostrar (en %2 solo "
                      "queda su resumen)")
                       .arg(options.tokenName, options.settingsFile));
    return 0;
}
