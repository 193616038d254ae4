// A password hash entry as the settings file's [users] holds it, and a
// password typed against it. An entry that is not of the form
// pbkdf2-sha256$<iterations>$<salt>$<key> (iterations in bounds, salt and
// key base64 of their sizes) must be called damaged, with the reason, and
// never crash or take long; a well-formed one must give a plain yes or no.
//
// The input is the password, a NUL, then the entry.
#include "station/core/password_hash.h"
#include "tests/fuzz/fuzz_check.h"

#include <QByteArray>
#include <QString>

namespace {

bool isBase64Of(QStringView text, qsizetype bytes)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == bytes;
}

// The form, read plainly: what checkPassword must accept.
bool isWellFormed(QStringView entry)
{
    const QList<QStringView> parts = entry.split(u'$');
    if (parts.size() != 4 || parts[0] != u"pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    return ok && iterations >= MinPasswordIterations && iterations <= MaxPasswordIterations
        && isBase64Of(parts[2], PasswordSaltBytes) && isBase64Of(parts[3], PasswordKeyBytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QString password = QString::fromUtf8(nul < 0 ? QByteArray() : input.left(nul));
    const QString entry = QString::fromUtf8(nul < 0 ? input : input.mid(nul + 1));

    const PasswordVerdict verdict = checkPassword(password, entry);
    LUM_FUZZ_CHECK(isWellFormed(entry) == (verdict.match != PasswordVerdict::Damaged));
    LUM_FUZZ_CHECK(verdict.match != PasswordVerdict::Damaged || !verdict.damage.isEmpty());

    // The comparison takes any two byte strings, of any sizes.
    const QByteArray first = input.left(qsizetype(size) / 2);
    const QByteArray second = input.mid(qsizetype(size) / 2);
    LUM_FUZZ_CHECK(constantTimeEquals(first, second) == (first == second));
    LUM_FUZZ_CHECK(constantTimeEquals(first, first));
    return 0;
}
