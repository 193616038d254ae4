// The panel's controls for each user: the label that greets them and the
// button of their routine.
#pragma once

#include "station/core/users.h"

#include <QStringView>

#include <array>

struct UserControls
{
    QStringView greetingLabel; // the label that greets the user
    QStringView routineButton; // shown when the password is right
};

// In UserTable order.
inline constexpr std::array<UserControls, UserCount> UserControlTable{{
    {u"lbltobiel", u"cmdtobiel"},
    {u"lblquiloma", u"cmdquiloma"},
    {u"lbldalumir", u"cmddalumir"},
    {u"lblosvan", u"cmdosvan"},
    {u"lblrinka", u"cmdrinka"},
}};
