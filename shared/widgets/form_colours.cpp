#include "shared/widgets/form_colours.h"

#include "shared/widgets/colour_button.h"

#include <QAbstractScrollArea>
#include <QLineEdit>

using namespace FormColour;

const ControlColours PanelColours = {
    {u"Label1_0", PaleYellow},    {u"Label1_1", PaleGreen},    {u"Label2", PaleGreen},
    {u"lbltobiel", PaleCyan},     {u"lbldalumir", PaleCyan},   {u"lblquiloma", PaleCyan},
    {u"lblosvan", PaleCyan},      {u"lblrinka", PaleCyan},     {u"lblnombre", PaleYellow},
    {u"lblpassword", PaleYellow}, {u"lblayuda", PaleYellow},   {u"cmdnombre", Green},
    {u"cmdpassword", Green},      {u"cmdtobiel", Orange},      {u"cmdquiloma", Orange},
    {u"cmddalumir", Orange},      {u"cmdosvan", Orange},       {u"cmdrinka", Orange},
    {u"chkbaño", PaleYellow},     {u"chkcocina", PaleYellow},  {u"chkcuarto1", PaleYellow},
    {u"chkcuarto2", PaleYellow},  {u"chkcuarto3", PaleYellow}, {u"chkgarage", PaleYellow},
    {u"chkjardin", PaleYellow},   {u"chkpasillo", PaleYellow}, {u"chkpatio", PaleYellow},
    {u"chksala", PaleYellow},     {u"cmdapagar", LightYellow}, {u"cmdsesion", LightYellow},
    {u"cmdsalir", LightYellow},   {u"cmdtransmitir", Peach},
};

void paintControls(QWidget *window, ControlColours colours)
{
    for (const ControlColour &entry : colours) {
        auto *control = window->findChild<QWidget *>(entry.control.toString());
        if (!control)
            continue; // a mock-up leaves some of the panel's controls out
        if (auto *button = qobject_cast<ColourButton *>(control)) {
            button->setFaceColour(entry.colour);
            continue;
        }
        QPalette palette = control->palette();
        if (qobject_cast<QLineEdit *>(control) || qobject_cast<QAbstractScrollArea *>(control)) {
            palette.setColor(QPalette::Base, entry.colour);
        } else {
            palette.setColor(control->backgroundRole(), entry.colour);
            control->setAutoFillBackground(true);
        }
        control->setPalette(palette);
    }
}
