#pragma once

// Time that moves only when the test moves it, and the rule by which a test moves it while the
// program waits on it.

#include <QObject>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <functional>
#include <optional>

// Milliseconds of a clock that stands still until the test moves it.
class TestClock
{
public:
    qint64 now() const { return m_now; }
    void advance(qint64 ms) { m_now += ms; }
    void advanceTo(qint64 at) { m_now = std::max(m_now, at); }
    std::function<qint64()> function()
    {
        return [this] { return m_now; };
    }

private:
    qint64 m_now = 0;
};

// Moves a TestClock on while the program waits on it and nothing is on its way: to the earliest
// deadline of the agents, or to the device side's next event when that comes first. It looks on every
// pass of the event loop, also inside loops that run within a slot (identification's), and jumps only
// when two looks in a row saw the same picture, with every open connection pumped by the host in
// between (so that nothing the host had queued is still to go) and nothing readable on the device
// side. What the program does at each moment of the clock then does not depend on how fast the
// machine is: its timers only pace its polls.
class ClockDriver : public QObject
{
public:
    struct Probe
    {
        // The earliest deadline of the agents that wait on the clock; none while none does.
        std::function<std::optional<qint64>()> deadline;
        // When the device side next does something by itself (a reply becomes readable, a unit comes
        // back); at or before now: something is readable.
        std::function<std::optional<qint64>()> deviceEvent;
        // Changes whenever anything happens: traffic, states, connections opened.
        std::function<QVector<qint64>()> picture;
        // The reads of each open connection so far.
        std::function<QVector<qint64>()> pumps;
    };

    ClockDriver(TestClock &clock, Probe probe)
        : m_clock(clock)
        , m_probe(std::move(probe))
    {
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, &ClockDriver::look);
        m_timer.start();
    }

    // A further condition of every jump, while set.
    void setIdle(std::function<bool()> idle) { m_idle = std::move(idle); }
    // Where the clock goes while no agent waits (a test that lets time pass), and how far it goes
    // while one does; none: it stays.
    void setHorizon(std::optional<qint64> horizon) { m_horizon = horizon; }
    // Where the clock goes while no agent waits; while one does, it goes to the agent's deadline.
    void setIdleHorizon(std::optional<qint64> horizon) { m_idleHorizon = horizon; }

    void look()
    {
        qint64 const now = m_clock.now();
        std::optional<qint64> const deadline = m_probe.deadline();
        std::optional<qint64> const event = m_probe.deviceEvent();
        QVector<qint64> picture = m_probe.picture();
        picture << now << (deadline ? *deadline : -1);
        QVector<qint64> const pumps = m_probe.pumps();
        bool const quiet = !(event && *event <= now);
        bool const settled = quiet && m_seen && picture == m_picture && pumpedSince(pumps);
        m_seen = quiet;
        m_picture = picture;
        m_pumps = pumps;
        if (!settled)
            return;
        std::optional<qint64> target = deadline;
        if (m_horizon && (!target || *m_horizon < *target))
            target = m_horizon;
        if (!target)
            target = m_idleHorizon;
        if (target && event && *event < *target)
            target = event;
        // A deadline already reached is the agent's to act on at its next poll.
        if (!target || *target <= now || (m_idle && !m_idle()))
            return;
        m_clock.advanceTo(*target);
        m_seen = false;
    }

private:
    bool pumpedSince(QVector<qint64> const &pumps) const
    {
        if (pumps.size() != m_pumps.size())
            return false;
        for (int i = 0; i < pumps.size(); ++i) {
            if (pumps[i] <= m_pumps[i])
                return false;
        }
        return true;
    }

    TestClock &m_clock;
    Probe m_probe;
    QTimer m_timer;
    std::function<bool()> m_idle;
    std::optional<qint64> m_horizon;
    std::optional<qint64> m_idleHorizon;
    bool m_seen = false;
    QVector<qint64> m_picture;
    QVector<qint64> m_pumps;
};
