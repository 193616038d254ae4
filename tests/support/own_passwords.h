// A station whose owner has given every user a password of their own, as
// docs/usage.md asks: the settings that say so, and the passwords, in
// UserTable order. The hashes were made once by tools/hash_password.
#pragma once

#include <QByteArray>
#include <QStringList>

inline const QStringList OwnPasswords{"propia-tobiel", "propia-quiloma", "propia-dalumir",
                                      "propia-osvan", "propia-fenorita"};

inline const QByteArray OwnPasswordsSettings
    = "[users]\n"
      "tobiel=pbkdf2-sha256$40000$/nAimG59d0LGPoN9+0W17g==$SZNbiipvjontriQ5JQlr/"
      "B1CPkaF3Db7pX560CiUtss=\n"
      "quiloma=pbkdf2-sha256$40000$ps4YLUaU/"
      "jKYYR+m29CkvA==$jIRm91uC0qWIngvTMdQZ1KXT0cYvvnioacGWKKA5srA=\n"
      "dalumir=pbkdf2-sha256$40000$flVp7ejiMA5qNBs9GIjWhA==$2AuWJTENXXyZ2ZjW5y/"
      "1t6zGaxIkOg9toLJh7rCFXYQ=\n"
      "osvan=pbkdf2-sha256$40000$k5UFlTT2NqoIGotCmkEq6Q==$7WeHZNmaOBAtuonQLEx5yxMdfFN+"
      "K38B929oJdzsUlI=\n"
      "fenorita=pbkdf2-sha256$40000$sqIYsFSxqbd9ISeZtjEJPw==$WyngTpfZpbaDst8Q7t3q+"
      "QQXCxwYmxVbwvdCifGuf7I=\n";
