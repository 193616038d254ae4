#include "frmcontenido.h"
#include "ui_frmcontenido.h"

#include "forms.h"

#include <QFile>

frmcontenido::frmcontenido(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::frmcontenido)
{
    ui->setupUi(this);
    setUpForm(this, bgrColour(0x404000));
    move(twipsPoint(2280, 1275));
    ui->txtcontenido->setPlainText(documentationText());
    ui->txtcontenido->setFocus();

    connect(ui->cmdregresar, &QPushButton::clicked, this, &frmcontenido::cmdregresar_Click);
}

frmcontenido::~frmcontenido()
{
    delete ui;
}

QString frmcontenido::documentationText()
{
    QFile file(QStringLiteral(":/texts/contenido.txt"));
    file.open(QIODevice::ReadOnly); // compiled in: it cannot be missing
    return QString::fromUtf8(file.readAll());
}

void frmcontenido::cmdregresar_Click()
{
    emit mainWindowWanted();
    hide();
}
