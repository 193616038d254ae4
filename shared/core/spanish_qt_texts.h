// Qt's own texts that a user reads and Qt 6.4's Spanish catalogue
// (qt6-translations-l10n) leaves in English: the --help lines of
// QCommandLineParser. Installed after Debian's catalogue, so asked first.
#pragma once

#include <QTranslator>

class OwnQtTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override;
    bool isEmpty() const override { return false; }
};
