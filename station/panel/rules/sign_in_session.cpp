#include "station/panel/rules/sign_in_session.h"

#include "station/core/station_core.h"

SignInSession::SignInSession(StationCore &core, QObject *parent)
    : QObject(parent)
    , m_core(core)
{
    for (int i = 0; i < RoutineCount; ++i) {
        const Routine &played = routine(RoutineId(i));
        ClockTimer *timer = m_routineTimers[i] = new ClockTimer(&core.clock(), this);
        timer->setObjectName(played.timerName.toString());
        timer->setInterval(RoutineTickMilliseconds);
        connect(timer, &ClockTimer::timeout, this, [this, id = played.id] { playRoutineStep(id); });
    }
}

SignInSession::NameCheck SignInSession::checkName(QStringView name) const
{
    NameCheck check;
    for (const UserEntry &user : UserTable) {
        if (name == user.loginName)
            check.user = &user;
        else
            ++check.beeps;
    }
    return check;
}

const UserEntry *SignInSession::checkPassword(QStringView name, const QString &password) const
{
    // Only the user whose name was accepted can match; the check takes some
    // 50 ms, once per press.
    const UserEntry *user = findUser(name);
    if (!user)
        return nullptr;
    const PasswordVerdict verdict = m_core.users().checkPassword(*user, password);
    if (verdict.match == PasswordVerdict::Damaged)
        m_core.reportProblem(verdict.damage);
    return verdict.match == PasswordVerdict::Matches ? user : nullptr;
}

void SignInSession::signOut()
{
    m_core.turnAllOff(AllOffOrder);
    // A routine timer still running plays its routine again from the start.
    m_routineStep = 0;
}

void SignInSession::startRoutine(RoutineId routine)
{
    ClockTimer &timer = *m_routineTimers[static_cast<int>(routine)];
    if (!timer.isActive())
        timer.start();
}

void SignInSession::playRoutineStep(RoutineId routine)
{
    if (routineTick(routine, m_routineStep, m_core.rooms()) == RoutineTimer::Stops)
        m_routineTimers[static_cast<int>(routine)]->stop();
}
