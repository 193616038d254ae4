// Qt's own texts in Spanish, as the programs speak whatever the system's
// language.
#pragma once

class QCoreApplication;

// Installs Qt's Spanish translation on app (the reasons a socket gives, the
// command line's errors), when the system has it.
void loadSpanishTexts(QCoreApplication &app);
