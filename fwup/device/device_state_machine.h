#pragma once

#include "fwup/device/device_clock.h"
#include "fwup/device/enumerator_name.h"

#include "tvsw/tessal/control_centre.h"

#include <QMetaEnum>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>

namespace fwup {

// The ControlCentre queue that every device agent sends its requests on.
constexpr int COMMAND_QUEUE_PRIORITY = 1;

// How a reply stands to the agent's requests. Every request sent is owed one answer, and a unit
// answers in the order it was asked: a reply answers the earliest send of its command still owed
// one, and sends of the agent's before that one are taken as lost.
enum class ReplyRole {
    // The first answer to the request awaited (after a refusal, to its sending again).
    ANSWER,
    // An answer owed by a send already answered or given up on: the second answer to a request sent
    // again after its time-out, or the answer to a request before the one awaited. Where a unit's
    // answers to one request differ (each login session is a new one), it is the unit's latest.
    LATE,
    // No send of its command is owed an answer: a repeat, or a reply nobody asked for.
    UNASKED,
};

// The shape that the device agents (identifier, login agent, updater) share: the state and the next
// state, one way to move between them, the request awaited in a wait state, and one way to take a
// reply (take()). What is awaited: the state that issued the request, the command whose reply
// answers it, the deadline on the agent's clock, the re-issues made since the request was last
// answered and the unit's refusal of it, if it refused. A wait without a request of its own (a pause,
// a login run by another agent) awaits command 0; one without a time limit has no deadline. State is
// the agent's enum, with a meta-object.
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
        forgetSends();
        moveTo(first);
    }

    // A new connection: nothing sent on an earlier one is answered on it.
    void forgetSends()
    {
        m_owed.clear();
        m_answered = true;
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
        if (command != 0) {
            // Sent again, the request is still the one awaited; else earlier sends are answered first.
            if (!m_reissuing)
                m_awaitedFrom = m_nextSend;
            m_owed.push_back(Send{m_nextSend++, command});
        }
        m_reissuing = false;
        issuer = state;
        state = wait;
        m_wait = wait;
        m_command = command;
        m_deadline = waitMs < 0 ? std::optional<qint64>() : std::optional<qint64>(m_clock() + waitMs);
        m_answered = false;
    }

    // The request stays awaited, now in `wait`: its issuer, deadline, re-issues and refusal stay.
    void keepWaitingIn(State wait)
    {
        state = wait;
        m_wait = wait;
    }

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
        m_reissuing = true;
        return true;
    }

    // What a reply to `command`, arriving now, is (ReplyRole); it is counted as that.
    ReplyRole take(uint16_t command)
    {
        ReplyRole const result = peek(command);
        if (result != ReplyRole::UNASKED)
            m_owed.erase(m_owed.begin(), owedSendOf(command) + 1);
        m_answered = m_answered || result == ReplyRole::ANSWER;
        return result;
    }

    // The same, without counting it: a reply the agent holds back for a moment.
    ReplyRole peek(uint16_t command) const
    {
        auto const send = owedSendOf(command);
        if (send == m_owed.end())
            return ReplyRole::UNASKED;
        bool const awaited = state == m_wait && command == m_command && send->number >= m_awaitedFrom;
        return awaited && !m_answered ? ReplyRole::ANSWER : ReplyRole::LATE;
    }

    // A reply that the agent knows by its content to answer the request awaited, where the order of
    // sends alone gives it to an earlier one (whose answer was lost): counted as that answer.
    void takeAsAnswer(uint16_t command)
    {
        auto const send = std::find_if(m_owed.begin(), m_owed.end(), [this, command](Send const &owed) {
            return owed.command == command && owed.number >= m_awaitedFrom;
        });
        if (send != m_owed.end())
            m_owed.erase(m_owed.begin(), send + 1);
        m_answered = true;
    }

    // The answer was the unit's refusal: noted, and the request, sent again, awaits its answer anew.
    void refused(uint8_t status)
    {
        refusal = status;
        m_answered = false;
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
    struct Send
    {
        quint64 number;
        uint16_t command;
    };

    // The earliest send of `command` still owed an answer.
    typename std::deque<Send>::const_iterator owedSendOf(uint16_t command) const
    {
        return std::find_if(m_owed.cbegin(), m_owed.cend(), [command](Send const &owed) { return owed.command == command; });
    }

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
    // The sends still owed an answer, in the order they went out; the number of the next one, and
    // that of the first send of the request awaited.
    std::deque<Send> m_owed;
    quint64 m_nextSend = 0;
    quint64 m_awaitedFrom = 0;
    bool m_reissuing = false;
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
