#include "station/commands/set_password.h"

#include "shared/core/problem_report.h"
#include "station/core/secret_input.h"
#include "station/core/station_options.h"
#include "station/core/users.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {

// As common guidance for passwords that people choose asks.
constexpr int MinimumPasswordLength = 8;

QString tr(const char *text)
{
    return QCoreApplication::translate("set-password", text);
}

int fail(const QString &message, int status)
{
    reportOnStderr(message);
    return status;
}

} // namespace

int setPasswordFromInput(const StationOptions &options)
{
    const UserEntry *user = findUser(options.setPasswordUser);
    if (!user) {
        QStringList names;
        for (const UserEntry &known : UserTable)
            names << known.loginName.toString();
        return fail(tr("«%1» no es un usuario de la estación (son %2)")
                        .arg(options.setPasswordUser, names.join(QStringLiteral(", "))),
                    2);
    }

    QString password;
    if (!readSecretLine(tr("Nueva contraseña de %1: ").arg(options.setPasswordUser), password))
        return fail(tr("no se pudo leer la contraseña de la entrada estándar"), 2);
    if (password.isEmpty())
        return fail(tr("la contraseña no puede estar vacía"), 2);
    if (password.size() < MinimumPasswordLength)
        return fail(tr("la contraseña tiene %1 caracteres y necesita al menos %2: una más corta "
                       "se adivina probando pronto; no se cambia nada")
                        .arg(password.size())
                        .arg(MinimumPasswordLength),
                    2);
    if (isatty(STDIN_FILENO)) {
        QString again;
        if (!readSecretLine(tr("Repítala: "), again) || again != password)
            return fail(tr("las dos contraseñas no coinciden; no se cambia nada"), 2);
    }

    const UserDirectory::Change change
        = UserDirectory(options.settingsFile).setPassword(*user, password);
    switch (change.result) {
    case UserDirectory::Change::Refused:
        return fail(change.message, 2);
    case UserDirectory::Change::NotStored:
        return fail(change.message, 1);
    case UserDirectory::Change::Stored:
        break;
    }
    reportOnStderr(tr("contraseña de %1 cambiada en %2 (solo su línea de [users]; el resto "
                      "del fichero sigue igual, comentarios incluidos)")
                       .arg(user->loginName.toString(), options.settingsFile));
    return 0;
}
