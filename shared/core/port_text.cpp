#include "shared/core/port_text.h"

std::optional<quint16> parsePort(QStringView text, PortText form)
{
    text = text.trimmed();
    qsizetype digits = 0;
    quint32 value = 0;
    for (; digits < text.size() && text[digits].isDigit() && text[digits].unicode() < 128;
         ++digits) {
        value = value * 10 + quint32(text[digits].unicode() - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    if (digits < text.size()) {
        // Only a fraction may follow, and only where one is read as a number.
        if (form != PortText::RoundedDown || (text[digits] != u'.' && text[digits] != u','))
            return std::nullopt;
        for (qsizetype i = digits + 1; i < text.size(); ++i)
            if (!text[i].isDigit() || text[i].unicode() >= 128)
                return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return quint16(value);
}
