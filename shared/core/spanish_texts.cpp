#include "shared/core/spanish_texts.h"

#include "shared/core/spanish_qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void loadSpanishTexts(QCoreApplication &app)
{
    // The windows speak Spanish whatever the system's language: so do Qt's
    // own texts, such as the reasons a socket gives.
    auto *qt = new QTranslator(&app);
    if (qt->load(QLocale(QLocale::Spanish), QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
    app.installTranslator(new OwnQtTexts(&app)); // asked first: the last installed
}
