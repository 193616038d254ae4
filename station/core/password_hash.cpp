#include "station/core/password_hash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {

const QString Scheme = QStringLiteral("pbkdf2-sha256");

QString tr(const char *text)
{
    return QCoreApplication::translate("passwords", text);
}

QByteArray deriveKey(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, PasswordKeyBytes);
}

bool decodeBase64(QStringView text, qsizetype bytes, QByteArray &decoded)
{
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != bytes)
        return false;
    decoded = result.decoded;
    return true;
}

PasswordVerdict damaged(const QString &why)
{
    return {PasswordVerdict::Damaged, why};
}

} // namespace

QString hashPassword(const QString &password, int iterations)
{
    QByteArray salt(PasswordSaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()),
                                          PasswordSaltBytes / sizeof(quint32));
    return QStringList{Scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(deriveKey(password, salt, iterations).toBase64())}
        .join(u'$');
}

PasswordVerdict checkPassword(const QString &password, QStringView storedHash)
{
    const QList<QStringView> parts = storedHash.split(u'$');
    if (parts.size() != 4 || parts[0] != Scheme)
        return damaged(tr("no tiene la forma %1$iteraciones$sal$clave").arg(Scheme));
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < MinPasswordIterations || iterations > MaxPasswordIterations)
        return damaged(tr("número de iteraciones no válido (de %1 a %2)")
                           .arg(MinPasswordIterations)
                           .arg(MaxPasswordIterations));
    QByteArray salt;
    QByteArray key;
    if (!decodeBase64(parts[2], PasswordSaltBytes, salt))
        return damaged(tr("la sal no es base64 de %1 bytes").arg(PasswordSaltBytes));
    if (!decodeBase64(parts[3], PasswordKeyBytes, key))
        return damaged(tr("la clave no es base64 de %1 bytes").arg(PasswordKeyBytes));
    return {constantTimeEquals(deriveKey(password, salt, iterations), key)
                ? PasswordVerdict::Matches
                : PasswordVerdict::Differs,
            {}};
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
