// Passwords kept only as salted, slow hashes (PBKDF2-HMAC-SHA256), written
//   pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// About 50 ms per check on the station's kind of machine.
inline constexpr int PasswordIterations = 40000;
// Entries outside these bounds are refused as damaged: too weak to trust, or
// so slow that a check would freeze the panel.
inline constexpr int MinPasswordIterations = 10000;
inline constexpr int MaxPasswordIterations = 1000000;
inline constexpr int PasswordSaltBytes = 16;
inline constexpr int PasswordKeyBytes = 32;

// A new hash of the password, with a random salt.
QString hashPassword(const QString &password, int iterations = PasswordIterations);

struct PasswordVerdict
{
    enum Match { Matches, Differs, Damaged };
    Match match = Damaged;
    QString damage; // for Damaged: what is wrong with the stored hash
};

// Whether the password is the one the stored hash was made from. Compares
// the keys in constant time.
PasswordVerdict checkPassword(const QString &password, QStringView storedHash);

// The same bytes? Takes as long whatever the first difference.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
