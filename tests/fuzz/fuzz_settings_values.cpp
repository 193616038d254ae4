// The settings' values one at a time, as a person may write them in the
// settings file or on the command line: a TCP port (whole, and rounded down
// as the remote client's box reads it), [network] idle_timeout, and one
// entry of [network] allowed_clients. Each reader must refuse or give a
// value in range, and agree with a plain reading of the same rule.
#include "shared/core/port_text.h"
#include "shared/core/settings_values.h"
#include "tests/fuzz/fuzz_check.h"

#include <QString>

namespace {

bool isAsciiDigits(QStringView text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The port the digits name, when from 1 to 65535.
std::optional<quint16> portOf(QStringView digits)
{
    if (digits.isEmpty() || !isAsciiDigits(digits))
        return std::nullopt;
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    if (digits.size() > 5)
        return std::nullopt;
    const uint value = digits.toUInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

void checkPort(const QString &text)
{
    const QStringView trimmed = QStringView(text).trimmed();
    const std::optional<quint16> whole = parsePort(text, PortText::Whole);
    LUM_FUZZ_CHECK(whole == portOf(trimmed));

    qsizetype point = trimmed.indexOf(u'.');
    const qsizetype comma = trimmed.indexOf(u',');
    if (point < 0 || (comma >= 0 && comma < point))
        point = comma;
    std::optional<quint16> expected = portOf(point < 0 ? trimmed : trimmed.left(point));
    if (point >= 0 && !isAsciiDigits(trimmed.mid(point + 1)))
        expected = std::nullopt;
    const std::optional<quint16> rounded = parsePort(text, PortText::RoundedDown);
    LUM_FUZZ_CHECK(rounded == expected);
    if (whole)
        LUM_FUZZ_CHECK(rounded == whole);
}

void checkIdleTimeout(const QString &text)
{
    const std::optional<int> seconds = parseIdleTimeout(text);
    if (!seconds)
        return;
    LUM_FUZZ_CHECK(*seconds >= 0 && *seconds <= MaxIdleTimeoutSeconds);
    LUM_FUZZ_CHECK(parseIdleTimeout(QString::number(*seconds)) == seconds);
}

void checkAllowedClient(const QString &text)
{
    const std::optional<QPair<QHostAddress, int>> subnet = parseAllowedClient(text);
    if (!subnet)
        return;
    const QHostAddress &address = subnet->first;
    LUM_FUZZ_CHECK(!address.isNull());
    const int longest = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    LUM_FUZZ_CHECK(subnet->second >= 0 && subnet->second <= longest);
    // The network holds its own address, and reads the same written out.
    LUM_FUZZ_CHECK(address.isInSubnet(*subnet));
    const QString written = address.toString() + u'/' + QString::number(subnet->second);
    LUM_FUZZ_CHECK(parseAllowedClient(written) == subnet);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkPort(text);
    checkIdleTimeout(text);
    checkAllowedClient(text);
    return 0;
}
