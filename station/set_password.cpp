#include "set_password.h"

#include "problem_report.h"
#include "program_options.h"
#include "secret_input.h"
#include "users.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {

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

int setPasswordFromInput(const ProgramOptions &options)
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
    if (isatty(STDIN_FILENO)) {
        QString again;
        if (!readSecretLine(tr("Repítala: "), again) || again != password)
            return fail(tr("las dos contraseñas no coinciden; no se cambia nada"), 2);
    }

    const UserDirectory users(options.settingsFile);
    if (const QString error = users.setPassword(*user, password); !error.isEmpty())
        return fail(error, 1);
    reportOnStderr(tr("contraseña de %1 cambiada en %2")
                       .arg(user->loginName.toString(), options.settingsFile));
    return 0;
}
