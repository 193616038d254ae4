// The panel's rules for signing in and out, and the users' routines: what
// the name and password checks decide, what signing out clears, and the one
// step counter that the five routine timers share (on the core's clock). The
// panel only shows what comes back.
#pragma once

#include "shared/core/clock.h"
#include "station/core/users.h"
#include "station/panel/rules/routines.h"

#include <QObject>
#include <QStringView>

#include <array>

class StationCore;

class SignInSession : public QObject
{
    Q_OBJECT

public:
    explicit SignInSession(StationCore &core, QObject *parent = nullptr);

    struct NameCheck
    {
        int beeps = 0;                   // one for each user of another name
        const UserEntry *user = nullptr; // null: the name is nobody's
    };
    // Goes through the users in their order; the name must match exactly.
    NameCheck checkName(QStringView name) const;

    // The user whose routine button shows, or null for a wrong password. The
    // name is the one the name check accepted. A damaged stored hash is
    // reported in the station's log.
    const UserEntry *checkPassword(QStringView name, const QString &password) const;

    // Every room of the panel off (then the logo), and the routines start
    // again from their first step. Running routine timers keep running.
    void signOut();

    // Starts the routine's timer; a run under way goes on as it was.
    void startRoutine(RoutineId routine);
    const ClockTimer &routineTimer(RoutineId routine) const
    {
        return *m_routineTimers[static_cast<int>(routine)];
    }
    qint16 routineStep() const { return m_routineStep; }

private:
    void playRoutineStep(RoutineId routine);

    StationCore &m_core;
    std::array<ClockTimer *, RoutineCount> m_routineTimers; // tmrtobiel ... tmrrinka
    qint16 m_routineStep = 0;                               // shared by the five routines
};
