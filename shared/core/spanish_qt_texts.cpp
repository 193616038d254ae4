#include "shared/core/spanish_qt_texts.h"

QString OwnQtTexts::translate(const char *context, const char *sourceText,
                              const char * /*disambiguation*/, int /*n*/) const
{
    if (qstrcmp(context, "QCommandLineParser") != 0)
        return {};
    if (qstrcmp(sourceText, "Displays help on commandline options.") == 0)
        return QStringLiteral("Muestra esta ayuda sobre las opciones.");
    if (qstrcmp(sourceText, "Displays help including Qt specific options.") == 0)
        return QStringLiteral("Muestra la ayuda con las opciones propias de Qt.");
    if (qstrcmp(sourceText, "Displays version information.") == 0)
        return QStringLiteral("Muestra la información de versión.");
    return {};
}
