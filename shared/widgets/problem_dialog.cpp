#include "shared/widgets/problem_dialog.h"

#include "shared/core/problem_report.h"

#include <QMessageBox>

QMessageBox *reportProblem(QWidget *parent, const QString &title, const QString &message)
{
    reportOnStderr(message);
    return showProblem(parent, title, message);
}

QMessageBox *showProblem(QWidget *parent, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}
