#include "station/shell/members_screen.h"
#include "ui_members_screen.h"

#include "shared/widgets/form_colours.h"
#include "shared/widgets/form_keys.h"

namespace {

// The forms' bold sans-serif, with look-alikes where it is not installed.
QFont boldSans(qreal points)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans")});
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

} // namespace

MembersScreen::MembersScreen(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MembersScreen)
{
    ui->setupUi(this);
    setUpForm(this, FormColour::DarkTeal);
    paintControls(this,
                  {{u"lbltec", FormColour::LightYellow},
                   {u"lblNombredelProyecto", FormColour::PaleYellow},
                   {u"txtIntegrantes", FormColour::Teal}});
    placeClientArea(this, twipsPoint(3840, 2415));
    ui->lbltec->setFont(boldSans(9.75));
    ui->lblNombredelProyecto->setFont(boldSans(8.25));
    ui->txtIntegrantes->setFont(boldSans(8.25));
    ui->txtIntegrantes->document()->setDocumentMargin(2);
    ui->txtIntegrantes->setPlainText(membersText());
    ui->cmdRegresar->setFocus();

    connect(ui->cmdRegresar, &QPushButton::clicked, this, &QWidget::hide);
    FormKeys::install(this); // Enter presses the focused button
}

MembersScreen::~MembersScreen()
{
    delete ui;
}

QString MembersScreen::membersText()
{
    return QStringLiteral("Arriaga Solis Mariana\r\n"
                          "Benitez Lozano Hector\r\n"
                          "Cardenas Ruiz Paola\r\n"
                          "Ochoa Valdivia Ernesto\r\n"
                          "Trevino Aguirre Lucia\r\n");
}
