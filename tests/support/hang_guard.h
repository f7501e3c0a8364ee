#pragma once

#include <QElapsedTimer>

// How long a test waits for an event before it takes the wait for a hang. A guard, never a verdict:
// long enough for a shared machine under any load, and below the 300 s CTest gives a test.
constexpr int kHangGuardMs = 120000;

// The guard for a long run of steps (pictures, say) that takes minutes on a busy machine: it runs from
// the last step seen, so that it is against a step that never comes.
class StepGuard
{
public:
    explicit StepGuard(int guardMs = kHangGuardMs) : m_guardMs(guardMs) { m_sinceStep.start(); }

    // Whether the guard has run out, given how many steps have been made so far.
    bool expired(int steps)
    {
        if (steps != m_steps)
            m_sinceStep.restart();
        m_steps = steps;
        return m_sinceStep.elapsed() >= m_guardMs;
    }

private:
    QElapsedTimer m_sinceStep;
    int m_guardMs;
    int m_steps = 0;
};
