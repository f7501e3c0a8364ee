#pragma once

#include "fwup/device/device_clock.h"
#include "fwup/device/enumerator_name.h"

#include "tvsw/tessal/control_centre.h"

#include <QMetaEnum>
#include <QtGlobal>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

namespace fwup {

// The ControlCentre queue that every device agent sends its requests on.
constexpr int COMMAND_QUEUE_PRIORITY = 1;

// The shape that the device agents (identifier, login agent, updater) share: the state and the next
// state, one way to move between them, and the request awaited in a wait state. What is awaited: the
// state that issued the request, the command whose reply answers it, the deadline on the agent's
// clock, the re-issues made since the request was last answered and the unit's refusal of it, if it
// refused. A wait without a request of its own (a pause, a login run by another agent) awaits
// command 0; one without a time limit has no deadline. State is the agent's enum, with a meta-object.
template <typename State>
class DeviceStateMachine
{
public:
    // `running`: the states in which the agent is running. `outOfBounds`: the fatal error that a value
    // outside the enum is in isRunning(); none: such a value is not running.
    DeviceStateMachine(DeviceClock clock, std::initializer_list<State> running, char const *outOfBounds = nullptr)
        : m_clock(clock_or_steady(std::move(clock)))
        , m_outOfBounds(outOfBounds)
    {
        for (State const value : running)
            m_running |= bit(value);
    }

    bool isRunning() const
    {
        if (m_outOfBounds && !QMetaEnum::fromType<State>().valueToKey(int(state)))
            qFatal("%s", m_outOfBounds);
        return m_running & bit(state);
    }

    // A fresh start in `first`: nothing issued, awaited or chosen before counts.
    void start(State first)
    {
        issuer = State();
        nextState = State();
        moveTo(first);
    }

    // The one move: the request of `next`, if it issues one, starts without re-issues or refusals.
    void moveTo(State next)
    {
        state = next;
        settle();
    }

    // To the state chosen while waiting.
    void goToNextState()
    {
        State const next = nextState;
        nextState = State();
        moveTo(next);
    }

    // `request` goes out on the agent's queue; its reply is awaited in `wait`, for at most waitMs.
    template <typename Cmd>
    void issue(tvsw::tessal::ControlCentre &centre, std::unique_ptr<Cmd> const &request, State wait, qint64 waitMs)
    {
        centre.queueCommand(request, COMMAND_QUEUE_PRIORITY);
        await(wait, Cmd::COMMAND_ID, waitMs);
    }

    // The present state has just issued the request: it now waits in `wait`, for at most waitMs
    // (negative: no limit).
    void await(State wait, uint16_t command, qint64 waitMs)
    {
        issuer = state;
        state = wait;
        m_wait = wait;
        m_command = command;
        m_deadline = waitMs < 0 ? std::optional<qint64>() : std::optional<qint64>(m_clock() + waitMs);
        m_answered = false;
    }

    // The request stays awaited, now in `wait`: its issuer, deadline, re-issues and refusal stay.
    void keepWaitingIn(State wait) { state = wait; }

    std::optional<qint64> deadline() const { return m_deadline; }
    // The command whose reply is awaited (0: none).
    uint16_t command() const { return m_command; }
    // The request awaited has had its first answer.
    bool answered() const { return m_answered; }
    bool overdue() const { return m_deadline && m_clock() >= *m_deadline; }

    // After the deadline: back to the issuing state, which sends the request again, unless maxReissues
    // re-issues have already been made; then false, and the owner gives up.
    bool reissue(int maxReissues)
    {
        if (attempts >= maxReissues)
            return false;
        ++attempts;
        state = issuer;
        issuer = State();
        return true;
    }

    // Whether a reply to `command`, arriving now, is the first answer to the request awaited.
    // A request issued again after its time-out can be answered twice, and a unit may repeat a reply.
    bool take(uint16_t replyCommand)
    {
        if (m_answered || state != m_wait || replyCommand != m_command)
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

    State state = State();
    // Chosen while waiting, taken by goToNextState().
    State nextState = State();
    // The state that issued the request awaited.
    State issuer = State();
    int attempts = 0;
    // The ERR status of the last refusal of the request, through its re-issues.
    std::optional<uint8_t> refusal;

private:
    static quint64 bit(State value)
    {
        int const index = int(value);
        return index >= 0 && index < 64 ? quint64(1) << index : 0;
    }

    DeviceClock m_clock;
    char const *m_outOfBounds;
    quint64 m_running = 0;
    State m_wait = State();
    uint16_t m_command = 0;
    std::optional<qint64> m_deadline;
    bool m_answered = true;
};

// A reply handler of the agent's, installed for Cmd: every agent takes its replies as
// handleX(std::unique_ptr<Cmd> &&) member functions.
template <typename Cmd, typename Agent>
void install_reply_handler(tvsw::tessal::ControlCentre &centre, Agent *agent,
                           void (Agent::*handler)(std::unique_ptr<Cmd> &&))
{
    centre.setHandler<Cmd>([agent, handler](std::unique_ptr<Cmd> &&reply) { (agent->*handler)(std::move(reply)); });
}

} // namespace fwup
