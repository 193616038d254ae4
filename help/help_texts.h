// What the help screen says about each of its controls.
#pragma once

#include "shared/core/rooms.h"

#include <QString>
#include <QStringView>

#include <array>

struct ControlExplanation
{
    QStringView control; // the control's name
    QStringView text;    // shown exactly, blanks included
};

// Every control that explains itself, other than the room check boxes.
inline constexpr std::array<ControlExplanation, 13> ControlExplanations{{
    {u"cmdtobiel", u"Se ejecuta la rutina personalizada del usuario"},
    {u"cmdnombre", u"Se confirma el nombre de usuario"},
    {u"cmdpassword", u"Se confirma el password"},
    {u"cmdsalir", u"Se devuelve al menu principal"},
    {u"cmdsesion", u"Se cierra la sesion de usuario"},
    {u"cmdtransmitir", u"Confirma la informacion que sera enviada "},
    {u"cmdapagar", u"Apaga todas las luces que esten prendidas"},
    {u"lstDatos", u"Muestra los comandos que se mandan y reciben, es una ventana de chat"},
    {u"txtdisplay", u"Se manda informacion a la casa serial y al programa en internet"},
    {u"txtIPservidor", u"Identificacion del servidor"},
    {u"txtnombre",
     u"Se escribe el nombre del usuario y se habilita  la caja y el boton de contraseña"},
    {u"txtpassword", u"Se escribe la contraseña del usuario"},
    {u"txtPuerto", u"Numero del puerto"},
}};

// The text for a control of the table above; empty for any other name.
QString controlExplanation(QStringView control);

// What ticking (or clearing) a room's check box does, with the room's help phrase.
QString roomExplanation(RoomId room, bool ticked);
