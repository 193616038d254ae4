// Where a part reads the time and waits for it: the wall clock, which may be
// stepped (by hand, by NTP), a monotonic one, which never is, and timers
// that go off by the monotonic one. The programs use the system's clocks and
// Qt's timers; a test gives a clock it moves itself, whose timers go off as
// it passes their time, so that minutes of a part's life pass in no time.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

class ClockTimer;

class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0; // UTC
    virtual qint64 monotonicNs() const = 0;

    // The system's clocks: what a part uses when given none.
    static Clock &system();

protected:
    friend class ClockTimer;
    // A clock that makes its timers go off itself says so; the system's
    // leaves them to Qt.
    virtual bool firesTimers() const { return false; }
    // For such a clock: a timer started, to go off at that monotonic time,
    // or stopped (or destroyed).
    virtual void timerStarted(ClockTimer &, qint64 /*dueNs*/) { }
    virtual void timerStopped(ClockTimer &) { }
    // The timer goes off now, as Qt's would: a single shot stops, any other
    // is due again an interval later.
    void fire(ClockTimer &timer);
};

// A QTimer that goes off by a clock: with the system's, a QTimer of the same
// interval, kind and single shot; with a clock that fires its timers, when
// that clock passes its time.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    // clock: null for the system's; else it must outlive the timer.
    explicit ClockTimer(Clock *clock = nullptr, QObject *parent = nullptr);
    ~ClockTimer() override;

    void setInterval(int ms);
    int interval() const { return m_timer.interval(); }
    void setSingleShot(bool singleShot) { m_timer.setSingleShot(singleShot); }
    bool isSingleShot() const { return m_timer.isSingleShot(); }
    void setTimerType(Qt::TimerType type) { m_timer.setTimerType(type); }
    bool isActive() const { return m_clock ? m_active : m_timer.isActive(); }

    void start(int ms);
    void start();
    void stop();

signals:
    void timeout();

private:
    friend class Clock;

    Clock *m_clock; // null: Qt's timer goes off
    QTimer m_timer; // its settings always; it runs only with no clock
    bool m_active = false;
};
