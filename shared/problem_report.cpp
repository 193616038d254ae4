#include "problem_report.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>

void reportOnStderr(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
}

QMessageBox *reportProblem(QWidget *parent, const QString &title, const QString &message)
{
    reportOnStderr(message);
    auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}
