#pragma once

#include "fwup/device/command_failure.h"
#include "fwup/device/device_clock.h"
#include "fwup/device/pending_command.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tvsw {
namespace tessal {
class ControlCentre;
}
} // namespace tvsw

namespace fwup {

// Challenge-response login of the operator over the owner's ControlCentre: status, session, then the
// SHA-256 digest of challenge and password. A polled state machine driven by its own 10 ms timer, so
// it needs a running (or regularly processed) event loop; replies arrive through the owner's
// connection. Its waits are measured on the given clock (its owner's). Each start() ends in exactly
// one call of the completion handler; after a failure, failure() says what stopped it, and the owner
// decides what to log. GUI thread only.
// The agent never removes the handlers it installs: the owner destroys it with its ControlCentre.
class UserLoginAgent : public QObject
{
    Q_OBJECT

public:
    enum LoginState : qint32 {
        IDLE = 0,
        ISSUE_GET_USER_STATUS = 1,
        AWAIT_STATUS = 2,
        ISSUE_GET_SESSION_ID = 3,
        AWAIT_SESSION = 4,
        ISSUE_SET_USER_LOGIN = 5,
        AWAIT_LOGIN_RESULT = 6,
        COMPLETE = 7,
        ERROR = 8,
    };

    static constexpr int RESPONSE_TIMEOUT_MS = 250;
    // A request is sent at most three times.
    static constexpr int MAX_REISSUES = 2;
    static constexpr int TICK_MS = 10;

    explicit UserLoginAgent(tvsw::tessal::ControlCentre &controlCentre, DeviceClock clock = DeviceClock(),
                            QObject *parent = nullptr);
    ~UserLoginAgent() override;

    void setOperatorPassword(std::vector<uint8_t> const &password);
    void setCompletionHandler(std::function<void(bool)> handler);
    void start();
    void poll();

    bool isRunning() const;
    bool isCompleted() const { return state == COMPLETE; }
    bool isError() const { return state == ERROR; }
    LoginState currentState() const { return state; }
    // Why the last start() ended in failure: a request left unanswered or refused, or a unit that
    // does not log in with SHA-256.
    CommandFailure failure() const { return m_failure; }
    // When the agent next acts by its clock, while it waits for a reply.
    std::optional<qint64> nextDeadline() const;

    static QString stateToString(LoginState state);
    // SHA-256 of the challenge followed by the password.
    static std::array<uint8_t, 32> loginDigest(std::vector<uint8_t> const &challenge,
                                               std::vector<uint8_t> const &password);

private:
    void onTimerTimeout();
    void enterWaitState(LoginState wait, uint16_t command);
    void fail(CommandFailure const &why);
    void succeed();
    static uint16_t commandAwaitedIn(LoginState state);

    LoginState nextState = IDLE;
    LoginState state = IDLE;
    uint8_t sessionId = 0;
    tvsw::tessal::ControlCentre &controlCentre;
    std::vector<uint8_t> challenge;
    std::vector<uint8_t> operatorPassword;
    std::function<void(bool)> completionHandler;
    QTimer timer;
    // The request awaited, with the state that issued it and its re-issues.
    PendingCommand<LoginState> pending;
    CommandFailure m_failure;
};

} // namespace fwup
