// The HTTP API's tokens: long random secrets, one per name, of which the
// settings file keeps only a SHA-256 digest ([tokens] NAME=sha256$HEX), with
// the users' password hashes and under the same rule (readable by its owner
// only). A token carries 256 random bits, so a fast digest is enough: no one
// can guess one to try against it. The digests are read again whenever the
// file changed (it is replaced whole on each change: a new inode), so a
// running station sees a token created or revoked at once, and a check
// costs one stat() otherwise.
//
// When each token was last used is kept apart, in the station's data folder
// (tokens_used.ini), written at most once a minute per token.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

class ApiTokens
{
public:
    static constexpr int TokenBytes = 32;
    static constexpr int TokenChars = 43; // base64url, no padding
    static constexpr int MaxNameChars = 32;
    // What a revoked token's line holds: no digest matches it.
    static constexpr char Revoked[] = "revocado";

    explicit ApiTokens(const QString &settingsFile, const QString &usesFile = defaultUsesFile());

    // A new token for name (a name already used gets a new one, and the old
    // one stops working); empty with error set when it cannot be stored.
    QString create(const QString &name, QString &error) const;
    // False with error set for an unknown name or a file that cannot change.
    bool revoke(const QString &name, QString &error) const;

    struct Entry
    {
        QString name;
        QDateTime lastUse; // invalid: never used
    };
    QList<Entry> list() const;

    // The name of the token the text is, or empty. Every stored digest is
    // compared, each in constant time, whatever matches first.
    QString nameOf(QByteArrayView token) const;
    // Notes that the named token was used now.
    void noteUse(const QString &name) const;

    // Whether a text has a token's shape: 43 characters of base64url.
    static bool looksLikeToken(QByteArrayView text);
    // Letters, digits, '_' and '-', 1 to MaxNameChars.
    static bool isValidName(const QString &name);
    static QString defaultUsesFile();

private:
    struct Digests
    {
        QByteArray fileStamp; // device, inode, size and change time; empty: none read
        QList<QPair<QString, QByteArray>> byName;
    };
    const QList<QPair<QString, QByteArray>> &digests() const;

    QString m_settingsFile;
    QString m_usesFile;
    mutable Digests m_digests;
    mutable QHash<QString, qint64> m_lastNotedMs; // by this process, since the epoch
};
