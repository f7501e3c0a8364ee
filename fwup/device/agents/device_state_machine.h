#pragma once

#include "fwup/device/agents/command_failure.h"
#include "fwup/device/agents/device_clock.h"
#include "fwup/device/agents/enumerator_name.h"

#include "tvsw/tessal/control_centre.h"

#include <QMetaEnum>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>

namespace fwup {

// The ControlCentre queue that every device agent sends its requests on.
constexpr int COMMAND_QUEUE_PRIORITY = 1;

// How an agent knows the answer to its request of one command.
enum class AnswerMatch {
    // The unit answers alike each time: the first answer to any send of the request is the one.
    FIRST,
    // Each answer is a new one (a login session): an answer to a later send of the request, while
    // the agent runs on, replaces the one taken (LATER).
    LATEST,
    // An acceptance names the session it is for: one that names the request's session answers it,
    // whichever of its sends the order of sends gives it to; one that names another does not.
    SESSION,
    // A chunk's acceptance names where the next chunk starts: any other offset than the chunk's own
    // answers it, whichever send the order of sends gives it to. The chunk's own offset, which a
    // copy of the answer the chunk was sent for also names, is the unit asking for it again only
    // when no other answer follows within the quiet (HELD).
    OFFSET,
};

// What the unit's refusal (an ERR answer) of a request does.
enum class OnRefusal {
    // Noted: the request goes again after its wait, and giving up says that it was refused (REFUSED).
    SEND_AGAIN,
    // The agent gives up at once (FAILED).
    FAIL,
    // Taken as the answer all the same (ANSWER).
    ACCEPT,
};

// What a reply is to the agent's requests, as the kit decides it once. Every request sent is owed
// one answer, and a unit answers in the order it was asked: a reply answers the earliest send of its
// command still owed one (unless its content names the one it answers, AnswerMatch), and sends
// before that one are taken as lost.
enum class ReplyRole {
    // The answer to the request awaited: the agent acts on it.
    ANSWER,
    // The answer was a refusal; the request goes again after its wait.
    REFUSED,
    // The answer was a refusal that ends the agent's work.
    FAILED,
    // AnswerMatch::LATEST: a later answer to the request last sent, which replaces the one taken.
    LATER,
    // AnswerMatch::OFFSET: held for the quiet, uncounted; takeHeldAnswer() takes it once it is.
    HELD,
    // An answer owed by a send already answered or given up on: the second answer to a request sent
    // again after its time-out, or the answer to a request before the one awaited.
    LATE,
    // No send of its command is owed an answer: a repeat, or a reply nobody asked for.
    UNASKED,
};

// The shape the device agents share: states, one move, the request awaited in a wait state, and the
// one place that decides which send a reply answers (see README.md). State is the agent's Q_ENUM.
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

    // How replies to `command` are matched and what its refusal does; `quietMs`, for OFFSET, how long a
    // reply naming the chunk's own offset waits for another answer. Undeclared: FIRST, SEND_AGAIN.
    void declare(uint16_t command, AnswerMatch match, OnRefusal onRefusal, qint64 quietMs = 0)
    {
        m_rules[command] = Rule{match, onRefusal, quietMs};
    }

    // A fresh start in `first`: nothing issued, awaited or chosen before counts.
    void start(State first)
    {
        issuer = State();
        nextState = State();
        forgetSends();
        m_lateAnswers = false;
        moveTo(first);
    }

    // A new connection: nothing sent on an earlier one is answered on it.
    void forgetSends()
    {
        m_owed.clear();
        m_latestFrom.clear();
        m_answered = true;
        m_heldUntil.reset();
    }

    // The one move: the request of `next`, if it issues one, starts without re-issues or refusals.
    void moveTo(State next)
    {
        state = next;
        m_reissuing = false;
        m_heldUntil.reset();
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
    // `key`: what its answer names (SESSION: the session; OFFSET: the chunk's offset).
    template <typename Cmd>
    void issue(tvsw::tessal::ControlCentre &centre, std::unique_ptr<Cmd> const &request, State wait, qint64 waitMs,
               std::optional<quint64> key = std::nullopt)
    {
        centre.queueCommand(request, COMMAND_QUEUE_PRIORITY);
        await(wait, Cmd::COMMAND_ID, waitMs, key);
    }

    // The present state has just issued the request: it now waits in `wait`, for at most waitMs
    // (negative: no limit).
    void await(State wait, uint16_t command, qint64 waitMs, std::optional<quint64> key = std::nullopt)
    {
        if (command != 0) {
            // Sent again, the request is still the one awaited; else earlier sends are answered first.
            if (!m_reissuing) {
                m_awaitedFrom = m_nextSend;
                m_latestFrom[command] = m_nextSend;
            }
            m_owed.push_back(Send{m_nextSend++, command, key});
        }
        m_reissuing = false;
        m_heldUntil.reset();
        issuer = state;
        m_issuedIn = state;
        state = wait;
        m_wait = wait;
        m_command = command;
        m_key = key;
        m_deadline = waitMs < 0 ? std::optional<qint64>() : std::optional<qint64>(m_clock() + waitMs);
        m_answered = false;
    }

    // A wait of no request of the agent's own (a pause, another agent's work) in `wait`, for at most
    // waitMs (negative: no limit).
    void enterWaitState(State wait, qint64 waitMs = -1) { await(wait, 0, waitMs); }

    // The request stays awaited, now in `wait`: its issuer, deadline, re-issues and refusal stay.
    void keepWaitingIn(State wait)
    {
        state = wait;
        m_wait = wait;
    }

    // The deadline, or while a reply is held, the end of its quiet.
    std::optional<qint64> deadline() const { return m_heldUntil ? m_heldUntil : m_deadline; }
    // The command whose reply is awaited (0: none), and the wait state it was issued for.
    uint16_t command() const { return m_command; }
    State awaitedIn() const { return m_wait; }
    // The request awaited has had its first answer.
    bool answered() const { return m_answered; }
    bool overdue() const { return !m_heldUntil && m_deadline && m_clock() >= *m_deadline; }
    // Some answer since start() came after its request had been answered or sent again.
    bool lateAnswers() const { return m_lateAnswers; }

    // After the deadline: back to the issuing state, which sends the request again, unless maxReissues
    // re-issues have already been made; then false, and the owner gives up. Until it goes again, the
    // request is still awaited.
    bool reissue(int maxReissues)
    {
        if (attempts >= maxReissues)
            return false;
        ++attempts;
        state = m_issuedIn;
        issuer = State();
        m_reissuing = true;
        return true;
    }

    // How the agent's connection looks once more at the bytes it holds (TessalConnection::huntAgain);
    // none: there is nothing to look at.
    void setLastLook(std::function<void()> look) { m_lastLook = std::move(look); }

    // At the deadline, before the request goes again: a reply found behind a false frame start answers
    // the send it follows. True when the look gave the request awaited its answer, or one to hold for
    // its quiet.
    bool takeLastLook()
    {
        auto const answered = [this] { return m_answered || m_heldUntil.has_value(); };
        bool const before = answered();
        if (m_lastLook)
            m_lastLook();
        return !before && answered();
    }

    // Why the request awaited is given up after `sends` sends: refused the last time it was answered,
    // or left unanswered.
    CommandFailure failureOfAwaited(int sends) const
    {
        return refusal ? CommandFailure::refused(m_command, *refusal) : CommandFailure::noAnswer(m_command, sends);
    }

    // What `reply`, arriving now, is (ReplyRole); it is counted as that. `key`: what its content names,
    // for SESSION and OFFSET matching (none: matched by the order of sends alone).
    template <typename Cmd>
    ReplyRole take(Cmd const &reply, std::optional<quint64> key = std::nullopt)
    {
        ReplyRole const role = judge(Cmd::COMMAND_ID, reply.mode == tvsw::tessal::control::Mode::ERR,
                                     reply.errorStatus, key);
        m_lateAnswers = m_lateAnswers || role == ReplyRole::LATE || role == ReplyRole::LATER;
        return role;
    }

    // Takes the reply held for its quiet as the answer once the quiet has passed with no other answer
    // behind it; true when it did.
    bool takeHeldAnswer()
    {
        if (!m_heldUntil || m_clock() < *m_heldUntil)
            return false;
        m_heldUntil.reset();
        eraseThrough(firstAwaitedSend());
        m_answered = true;
        return true;
    }

    // Whether the last take() passed over a held reply as a copy: another answer came behind it.
    bool passedOverCopy() const { return m_copyPassedOver; }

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
        std::optional<quint64> key;
    };
    struct Rule
    {
        AnswerMatch match = AnswerMatch::FIRST;
        OnRefusal onRefusal = OnRefusal::SEND_AGAIN;
        qint64 quietMs = 0;
    };
    using SendIterator = typename std::deque<Send>::iterator;

    ReplyRole judge(uint16_t command, bool refused, uint8_t status, std::optional<quint64> key)
    {
        auto const found = m_rules.find(command);
        Rule const rule = found == m_rules.end() ? Rule() : found->second;
        bool const awaitedCommand = awaiting() && command == m_command;
        m_copyPassedOver = false;
        if (m_heldUntil && command == m_command) {
            // A second reply naming the chunk's own offset changes nothing: the quiet goes on.
            if (!refused && key && m_key && *key == *m_key && rule.match == AnswerMatch::OFFSET)
                return ReplyRole::HELD;
            // Another answer came behind the one held: that one was a copy.
            m_heldUntil.reset();
            m_copyPassedOver = true;
        }
        SendIterator const earliest = owedSendOf(command);
        if (earliest == m_owed.end())
            return ReplyRole::UNASKED;

        if (!refused && key && awaitedCommand && rule.match == AnswerMatch::SESSION) {
            SendIterator const named = std::find_if(m_owed.begin(), m_owed.end(), [command, key](Send const &owed) {
                return owed.command == command && owed.key == key;
            });
            if (named != m_owed.end()) {
                eraseThrough(named);
                m_answered = true;
                return ReplyRole::ANSWER;
            }
        }
        if (!refused && key && awaitedCommand && m_key && rule.match == AnswerMatch::OFFSET) {
            SendIterator const first = firstAwaitedSend();
            if (first == m_owed.end())
                return lateThrough(earliest);
            if (*key == *m_key) {
                m_heldUntil = m_clock() + rule.quietMs;
                return ReplyRole::HELD;
            }
            eraseThrough(first);
            m_answered = true;
            return ReplyRole::ANSWER;
        }
        if (!refused && key && rule.match == AnswerMatch::SESSION && awaitedCommand)
            return lateThrough(earliest);

        bool const ofAwaited = awaitedCommand && earliest->number >= m_awaitedFrom;
        bool const later = !ofAwaited && !refused && rule.match == AnswerMatch::LATEST && isRunning()
                           && earliest->number >= m_latestFrom[command];
        eraseThrough(earliest);
        if (later)
            return ReplyRole::LATER;
        if (!ofAwaited)
            return ReplyRole::LATE;
        m_answered = true;
        if (!refused)
            return ReplyRole::ANSWER;
        switch (rule.onRefusal) {
        case OnRefusal::SEND_AGAIN:
            refusal = status;
            m_answered = false;
            return ReplyRole::REFUSED;
        case OnRefusal::FAIL:
            return ReplyRole::FAILED;
        case OnRefusal::ACCEPT:
            break;
        }
        return ReplyRole::ANSWER;
    }

    // The request awaited has not been answered, and is in its wait or about to go out again.
    bool awaiting() const
    {
        return m_command != 0 && !m_answered && (state == m_wait || (m_reissuing && state == m_issuedIn));
    }

    ReplyRole lateThrough(SendIterator send)
    {
        eraseThrough(send);
        return ReplyRole::LATE;
    }

    void eraseThrough(SendIterator send)
    {
        if (send != m_owed.end())
            m_owed.erase(m_owed.begin(), send + 1);
    }

    // The earliest send of `command` still owed an answer.
    SendIterator owedSendOf(uint16_t command)
    {
        return std::find_if(m_owed.begin(), m_owed.end(), [command](Send const &owed) { return owed.command == command; });
    }

    // The earliest send of the request awaited still owed an answer.
    SendIterator firstAwaitedSend()
    {
        return std::find_if(m_owed.begin(), m_owed.end(), [this](Send const &owed) {
            return owed.command == m_command && owed.number >= m_awaitedFrom;
        });
    }

    static quint64 bit(State value)
    {
        int const index = int(value);
        return index >= 0 && index < 64 ? quint64(1) << index : 0;
    }

    DeviceClock m_clock;
    char const *m_outOfBounds;
    quint64 m_running = 0;
    std::map<uint16_t, Rule> m_rules;
    State m_wait = State();
    State m_issuedIn = State();
    uint16_t m_command = 0;
    std::optional<quint64> m_key;
    std::optional<qint64> m_deadline;
    bool m_answered = true;
    // The sends still owed an answer, in the order they went out; the number of the next one, that
    // of the first send of the request awaited, and per command that of its request last issued.
    std::deque<Send> m_owed;
    quint64 m_nextSend = 0;
    quint64 m_awaitedFrom = 0;
    std::map<uint16_t, quint64> m_latestFrom;
    bool m_reissuing = false;
    // Until when a reply naming the chunk's own offset is held for another answer.
    std::optional<qint64> m_heldUntil;
    bool m_copyPassedOver = false;
    bool m_lateAnswers = false;
    std::function<void()> m_lastLook;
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
