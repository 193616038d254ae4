#include "station/core/users.h"

#include "shared/core/settings_file.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("users", text);
}

} // namespace

const UserEntry *findUser(QStringView loginName)
{
    for (const UserEntry &user : UserTable)
        if (user.loginName == loginName)
            return &user;
    return nullptr;
}

QString UserDirectory::settingsKey(const UserEntry &user)
{
    return QStringLiteral("users/") + user.loginName.toString();
}

bool UserDirectory::hasFactoryPassword(const UserEntry &user) const
{
    if (m_settingsFile.isEmpty())
        return true;
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    const QString stored = settings.value(settingsKey(user)).toString();
    return stored.isEmpty() || stored == user.defaultPasswordHash;
}

bool UserDirectory::holdsHashes() const
{
    if (m_settingsFile.isEmpty())
        return false;
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("users"));
    return !settings.childKeys().isEmpty();
}

QString UserDirectory::storedHash(const UserEntry &user) const
{
    const QString shipped = user.defaultPasswordHash.toString();
    if (m_settingsFile.isEmpty())
        return shipped;
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    return settings.value(settingsKey(user), shipped).toString();
}

PasswordVerdict UserDirectory::checkPassword(const UserEntry &user, const QString &password,
                                             QString *checkedHash) const
{
    const QString stored = storedHash(user);
    if (checkedHash)
        *checkedHash = stored;
    PasswordVerdict verdict = ::checkPassword(password, stored);
    if (verdict.match == PasswordVerdict::Damaged)
        verdict.damage = tr("La contraseña guardada de «%1» en %2 está dañada (%3): no se acepta "
                            "ninguna; cámbiela con lumstation --set-password %1")
                             .arg(user.loginName.toString(), m_settingsFile, verdict.damage);
    return verdict;
}

UserDirectory::Change UserDirectory::setPassword(const UserEntry &user,
                                                 const QString &password) const
{
    if (::checkPassword(password, user.defaultPasswordHash).match == PasswordVerdict::Matches)
        return {Change::Refused,
                tr("esa es la contraseña de fábrica de %1: elija otra; no se cambia nada")
                    .arg(user.loginName.toString())};
    if (m_settingsFile.isEmpty())
        return {Change::NotStored,
                tr("no hay fichero de configuración donde guardar la contraseña")};
    if (QString error;
        !writeSettingsValue(m_settingsFile, QStringLiteral("users"), user.loginName.toString(),
                            hashPassword(password), error))
        return {Change::NotStored, error};
    return {Change::Stored, {}};
}
