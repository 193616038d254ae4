// How the programs tell the user that something went wrong: on standard
// error always, and in a dialog that does not block the event loop.
#pragma once

#include <QString>

class QWidget;

void reportOnStderr(const QString &message);
class QMessageBox;
// The dialog goes when it is closed; the pointer is for closing it sooner.
QMessageBox *reportProblem(QWidget *parent, const QString &title, const QString &message);
