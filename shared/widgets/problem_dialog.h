// A problem worth a dialog in a window: said on standard error too, shown in
// a dialog that does not block the event loop.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The dialog goes when it is closed; the pointer is for closing it sooner.
QMessageBox *reportProblem(QWidget *parent, const QString &title, const QString &message);
// The same dialog, for a problem already said on standard error.
QMessageBox *showProblem(QWidget *parent, const QString &title, const QString &message);
