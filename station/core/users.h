// The station's five users, fixed in the program, and their passwords,
// kept as hashes in the settings file.
#pragma once

#include "station/core/password_hash.h"

#include <QString>
#include <QStringView>

#include <array>

// Each user's light routine, named after its timer.
enum class RoutineId { tobiel, vesko, dalumir, osvan, rinka };
inline constexpr int RoutineCount = 5;

struct UserEntry
{
    QStringView loginName;
    RoutineId routine;
    // The password the station ships with, hashed by tools/hash_password.
    QStringView defaultPasswordHash;
};

inline constexpr int UserCount = 5;

// In the order in which the name and password checks go through them.
inline constexpr std::array<UserEntry, UserCount> UserTable{{
    {u"tobiel", RoutineId::tobiel,
     u"pbkdf2-sha256$40000$tTly1NPfjecCs5iwKQUohg==$IBLWv3IJy2xLmzj/EU2y2FPidja5OSz0oimzTF+64X4="},
    {u"quiloma", RoutineId::vesko,
     u"pbkdf2-sha256$40000$I4fwwSl31FqJygJ/OfC84A==$RJEA8enCXo+xwHdV1GieyPjur5yriDarDeMB3IQObsY="},
    {u"dalumir", RoutineId::dalumir,
     u"pbkdf2-sha256$40000$Fa1s8GLCaS6tBHzzOJBsrg==$Z0/pIA19MYV+eiX8zvFGsJfIXR8sp421BSFeU7JTvHQ="},
    {u"osvan", RoutineId::osvan,
     u"pbkdf2-sha256$40000$IFr7JvtS/+WwMO0DhkGAPQ==$xY4qbHQJ555KDxcz8ovgjjbD2ma2a2TxAC8J0FXCAQA="},
    {u"fenorita", RoutineId::rinka,
     u"pbkdf2-sha256$40000$kxuai6b1G1FBM1SJiUQFyA==$kuBqGAlD+ouREumGDDdJHX2cNqEQTK5MwsjP7ADjSmw="},
}};

// The user of that login name, compared exactly; null for none.
const UserEntry *findUser(QStringView loginName);

// The users' passwords: the hash under the user's login name in the [users]
// group of the settings file, read afresh at each check, or else the one the
// station ships with.
class UserDirectory
{
public:
    explicit UserDirectory(const QString &settingsFile)
        : m_settingsFile(settingsFile)
    { }

    // A damaged stored hash refuses every password; damage says why and
    // what to do.
    // checkedHash, when given, is set to the hash the password was checked
    // against (what a session remembers, to end when it changes).
    PasswordVerdict checkPassword(const UserEntry &user, const QString &password,
                                  QString *checkedHash = nullptr) const;
    // The hash a check of the user's password would use now: the user's own
    // in the settings file, or the one the station ships with.
    QString storedHash(const UserEntry &user) const;
    struct Change
    {
        enum Result {
            Stored,
            Refused,  // not a password to store; nothing written
            NotStored // the settings file could not be changed; it is as it was
        };
        Result result = NotStored;
        QString message; // for Refused and NotStored
    };
    // Stores a hash of the new password, changing nothing else in the
    // settings file (see writeSettingsValue), which is left readable by its
    // owner only. The password the user ships with is refused: every
    // station has it.
    Change setPassword(const UserEntry &user, const QString &password) const;

    // Whether the user still has the password the station ships with: no
    // hash of the user's own in the settings file. Reads no hash.
    bool hasFactoryPassword(const UserEntry &user) const;

    // Whether the settings file holds any password hash ([users] has a
    // key): then it is a file that nobody else should read.
    bool holdsHashes() const;

    static QString settingsKey(const UserEntry &user);

private:
    QString m_settingsFile; // empty: the shipped passwords only
};
