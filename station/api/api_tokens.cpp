#include "station/api/api_tokens.h"

#include "shared/core/settings_file.h"
#include "station/core/owner_only.h"
#include "station/core/password_hash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cstdlib>

namespace {

const QString Group = QStringLiteral("tokens");
const QString DigestPrefix = QStringLiteral("sha256$");
constexpr qint64 UseWriteIntervalMs = 60 * 1000;

QString tr(const char *text)
{
    return QCoreApplication::translate("tokens", text);
}

QByteArray digestOf(QByteArrayView token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// The [tokens] entries: name and stored text.
QList<QPair<QString, QString>> storedTokens(const QString &settingsFile)
{
    QList<QPair<QString, QString>> entries;
    if (settingsFile.isEmpty())
        return entries;
    QSettings settings(settingsFile, QSettings::IniFormat);
    settings.beginGroup(Group);
    for (const QString &name : settings.childKeys())
        entries.append({name, settings.value(name).toString()});
    return entries;
}

// What tells one version of the file from the next: it is replaced whole
// (a new inode), and its change time is kept to the nanosecond.
QByteArray fileStamp(const QString &file)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &status) != 0)
        return QByteArrayLiteral("-");
    return QByteArray::number(quint64(status.st_dev)) + ':'
        + QByteArray::number(quint64(status.st_ino)) + ':'
        + QByteArray::number(qint64(status.st_size)) + ':'
        + QByteArray::number(qint64(status.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(status.st_ctim.tv_nsec));
}

} // namespace

ApiTokens::ApiTokens(const QString &settingsFile, const QString &usesFile)
    : m_settingsFile(settingsFile)
    , m_usesFile(usesFile)
{
    // One an older station left readable by others becomes its owner's.
    tightenToOwner(m_usesFile);
}

QString ApiTokens::defaultUsesFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/tokens_used.ini");
}

bool ApiTokens::isValidName(const QString &name)
{
    if (name.isEmpty() || name.size() > MaxNameChars)
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_' && c != u'-')
            return false;
    return true;
}

bool ApiTokens::looksLikeToken(QByteArrayView text)
{
    if (text.size() != TokenChars)
        return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
              || c == '_'))
            return false;
    return true;
}

QString ApiTokens::create(const QString &name, QString &error) const
{
    if (!isValidName(name)) {
        error = tr("«%1» no vale como nombre de token: use letras, cifras, '_' o '-', hasta %2")
                    .arg(name)
                    .arg(MaxNameChars);
        return {};
    }
    if (m_settingsFile.isEmpty()) {
        error = tr("no hay fichero de configuración donde guardar el token");
        return {};
    }
    QByteArray random(TokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                          TokenBytes / sizeof(quint32));
    const QByteArray token
        = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!writeSettingsValue(m_settingsFile, Group, name,
                            DigestPrefix + QString::fromLatin1(digestOf(token).toHex()), error))
        return {};
    return QString::fromLatin1(token);
}

bool ApiTokens::revoke(const QString &name, QString &error) const
{
    for (const auto &[stored, value] : storedTokens(m_settingsFile))
        if (stored == name && value != QLatin1String(Revoked))
            return writeSettingsValue(m_settingsFile, Group, name, QString::fromLatin1(Revoked),
                                      error);
    error = tr("no hay ningún token llamado «%1» (lumstation --token list los muestra)").arg(name);
    return false;
}

QList<ApiTokens::Entry> ApiTokens::list() const
{
    const QSettings uses(m_usesFile, QSettings::IniFormat);
    QList<Entry> entries;
    for (const auto &[name, value] : storedTokens(m_settingsFile))
        if (value.startsWith(DigestPrefix))
            entries.append({name,
                            QDateTime::fromString(uses.value(Group + u'/' + name).toString(),
                                                  Qt::ISODateWithMs)});
    return entries;
}

QString ApiTokens::nameOf(QByteArrayView token) const
{
    if (!looksLikeToken(token))
        return {};
    const QByteArray presented = digestOf(token);
    QString found;
    for (const auto &[name, stored] : digests())
        if (constantTimeEquals(presented, stored) && found.isEmpty())
            found = name;
    return found;
}

const QList<QPair<QString, QByteArray>> &ApiTokens::digests() const
{
    const QByteArray stamp = m_settingsFile.isEmpty() ? QByteArray() : fileStamp(m_settingsFile);
    if (stamp == m_digests.fileStamp && !stamp.isEmpty())
        return m_digests.byName;
    m_digests = {stamp, {}};
    for (const auto &[name, value] : storedTokens(m_settingsFile))
        if (value.startsWith(DigestPrefix))
            m_digests.byName.append(
                {name, QByteArray::fromHex(value.mid(DigestPrefix.size()).toLatin1())});
    return m_digests.byName;
}

void ApiTokens::noteUse(const QString &name) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Noted by this process within the minute: the file need not be read.
    const auto noted = m_lastNotedMs.constFind(name);
    if (noted != m_lastNotedMs.constEnd()
        && std::abs(now.toMSecsSinceEpoch() - *noted) < UseWriteIntervalMs)
        return;
    m_lastNotedMs.insert(name, now.toMSecsSinceEpoch());
    // Created 0600 before QSettings writes it: its rewrites keep the mode.
    makeOwnerOnlyFolder(QFileInfo(m_usesFile).absolutePath());
    createOwnerOnlyFile(m_usesFile);
    QSettings uses(m_usesFile, QSettings::IniFormat);
    const QString key = Group + u'/' + name;
    const QDateTime last = QDateTime::fromString(uses.value(key).toString(), Qt::ISODateWithMs);
    if (last.isValid() && last.msecsTo(now) < UseWriteIntervalMs)
        return;
    uses.setValue(key, now.toString(Qt::ISODateWithMs));
}
