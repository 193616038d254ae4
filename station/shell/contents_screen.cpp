#include "station/shell/contents_screen.h"
#include "ui_contents_screen.h"

#include "shared/widgets/form_colours.h"
#include "shared/widgets/form_keys.h"

#include <QFile>

ContentsScreen::ContentsScreen(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ContentsScreen)
{
    ui->setupUi(this);
    setUpForm(this, FormColour::DarkTeal);
    placeClientArea(this, twipsPoint(2280, 1275));
    ui->txtcontenido->setPlainText(documentationText());
    ui->txtcontenido->setFocus();

    connect(ui->cmdregresar, &QPushButton::clicked, this, &ContentsScreen::backToMainWindow);
    FormKeys::install(this); // Enter presses the focused button
}

ContentsScreen::~ContentsScreen()
{
    delete ui;
}

QString ContentsScreen::documentationText()
{
    QFile file(QStringLiteral(":/texts/contenido.txt"));
    file.open(QIODevice::ReadOnly); // compiled in: it cannot be missing
    return QString::fromUtf8(file.readAll());
}

void ContentsScreen::backToMainWindow()
{
    emit mainWindowWanted();
    hide();
}
