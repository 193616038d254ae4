#include "shared/core/settings_values.h"

#include <algorithm>

namespace {

bool isDecimal(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Four numbers from 0 to 255, none with a leading zero. The shorter and
// octal or hexadecimal forms that inet_aton() and Qt also take ("10.1",
// "010.0.0.1", "0x7f.1", a bare "8") would let in another host than the
// one a person meant.
bool isDottedQuad(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (QStringView part : parts)
        if (!isDecimal(part) || part.size() > 3 || (part.size() > 1 && part.front() == u'0')
            || part.toInt() > 255)
            return false;
    return true;
}

// Hexadecimal groups and colons (an IPv4 tail allowed); no zone: "%eth0"
// names no host on another machine's network.
bool isIPv6Text(QStringView text)
{
    if (!text.contains(u':'))
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')
              || c == u':' || c == u'.'))
            return false;
    return true;
}

} // namespace

std::optional<int> parseIdleTimeout(QStringView text)
{
    bool ok = false;
    const int seconds = text.toInt(&ok);
    if (!ok || seconds < 0 || seconds > MaxIdleTimeoutSeconds)
        return std::nullopt;
    return seconds;
}

std::optional<QPair<QHostAddress, int>> parseAllowedClient(QStringView entry)
{
    entry = entry.trimmed();
    const qsizetype slash = entry.indexOf(u'/');
    const QStringView address = slash < 0 ? entry : entry.left(slash);
    const bool ipv4 = isDottedQuad(address);
    if (!ipv4 && !isIPv6Text(address))
        return std::nullopt;
    const int longest = ipv4 ? 32 : 128;
    int bits = longest;
    if (slash >= 0) {
        const QStringView prefix = entry.mid(slash + 1);
        if (!isDecimal(prefix) || prefix.size() > 3 || prefix.toInt() > longest)
            return std::nullopt;
        bits = prefix.toInt();
    }
    // Qt reads the address (IPv6's many forms) and keeps the network's part.
    const QPair<QHostAddress, int> subnet
        = QHostAddress::parseSubnet(address.toString() + u'/' + QString::number(bits));
    if (subnet.first.isNull() || subnet.second != bits)
        return std::nullopt;
    return subnet;
}

bool isAllowedClient(const QHostAddress &address,
                     const QList<QPair<QHostAddress, int>> &allowedClients)
{
    if (allowedClients.isEmpty())
        return true;
    return std::any_of(
        allowedClients.cbegin(), allowedClients.cend(),
        [&](const QPair<QHostAddress, int> &subnet) { return address.isInSubnet(subnet); });
}
