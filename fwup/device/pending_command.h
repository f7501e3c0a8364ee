#pragma once

#include "fwup/device/device_clock.h"
#include "fwup/device/device_state_machine.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace fwup {

// What a device state machine waits for after an issue state: the state that issued the request, the
// state that waits, the command whose reply answers it, the deadline on the machine's clock, the
// re-issues made since the request was last answered and the unit's refusal of it, if it refused.
// A wait without a request of its own (a pause, a login run by another agent) awaits command 0; one
// without a time limit has no deadline.
template <typename State>
class PendingCommand
{
public:
    explicit PendingCommand(DeviceClock clock)
        : m_clock(clock_or_steady(std::move(clock)))
    {
    }

    // `state` has just issued the request: it now waits in `wait`, for at most waitMs (negative: no limit).
    void await(State &state, State wait, uint16_t command, qint64 waitMs)
    {
        issuer = state;
        state = wait;
        m_wait = wait;
        m_command = command;
        m_deadline = waitMs < 0 ? std::optional<qint64>() : std::optional<qint64>(m_clock() + waitMs);
        m_answered = false;
    }

    std::optional<qint64> deadline() const { return m_deadline; }
    // The command whose reply is awaited (0: none).
    uint16_t command() const { return m_command; }
    // The request awaited has had its first answer.
    bool answered() const { return m_answered; }
    bool overdue() const { return m_deadline && m_clock() >= *m_deadline; }

    // After the deadline: back to the issuing state, which sends the request again, unless maxReissues
    // re-issues have already been made; then false, and the owner gives up.
    bool reissue(State &state, int maxReissues)
    {
        if (attempts >= maxReissues)
            return false;
        ++attempts;
        state = issuer;
        issuer = State();
        return true;
    }

    // Whether a reply to `command`, arriving in `state`, is the first answer to the request awaited.
    // A request issued again after its time-out can be answered twice, and a unit may repeat a reply.
    bool take(State state, uint16_t command)
    {
        if (m_answered || state != m_wait || command != m_command)
            return false;
        m_answered = true;
        return true;
    }

    // The request has been dealt with: the next one starts without re-issues or refusals.
    void settle()
    {
        attempts = 0;
        refusal.reset();
    }

    State issuer = State();
    int attempts = 0;
    // The ERR status of the last refusal of the request, through its re-issues.
    std::optional<uint8_t> refusal;

private:
    DeviceClock m_clock;
    State m_wait = State();
    uint16_t m_command = 0;
    std::optional<qint64> m_deadline;
    bool m_answered = true;
};

} // namespace fwup
