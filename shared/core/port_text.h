// A TCP port written by a person: on the command line, in a settings file,
// or in the remote client's port box.
#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

enum class PortText {
    Whole,      // digits only: "5007"
    RoundedDown // a decimal number, rounded down: "5007.9" is 5007
};

// The port from 1 to 65535 that the text names, or nothing. Blanks around
// the number are allowed; "," also separates decimals.
std::optional<quint16> parsePort(QStringView text, PortText form = PortText::Whole);
