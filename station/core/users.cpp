#include "users.h"

#include <QCoreApplication>
#include <QFile>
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

PasswordVerdict UserDirectory::checkPassword(const UserEntry &user, const QString &password) const
{
    QString stored = user.defaultPasswordHash.toString();
    if (!m_settingsFile.isEmpty()) {
        const QSettings settings(m_settingsFile, QSettings::IniFormat);
        stored = settings.value(settingsKey(user), stored).toString();
    }
    PasswordVerdict verdict = ::checkPassword(password, stored);
    if (verdict.match == PasswordVerdict::Damaged)
        verdict.damage = tr("La contraseña guardada de «%1» en %2 está dañada (%3): no se acepta "
                            "ninguna; cámbiela con lumstation --set-password %1")
                             .arg(user.loginName.toString(), m_settingsFile, verdict.damage);
    return verdict;
}

QString UserDirectory::setPassword(const UserEntry &user, const QString &password) const
{
    if (m_settingsFile.isEmpty())
        return tr("no hay fichero de configuración donde guardar la contraseña");
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.setValue(settingsKey(user), hashPassword(password));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return tr("no se pudo escribir el fichero de configuración %1").arg(m_settingsFile);
    // Hashes are no secrets, but they are nobody else's business either.
    QFile::setPermissions(m_settingsFile, QFile::ReadOwner | QFile::WriteOwner);
    return {};
}
