#pragma once

#include "fwup/device/agents/command_failure.h"
#include "fwup/device/agents/device_clock.h"
#include "fwup/device/agents/device_state_machine.h"

#include "tvsw/tessal/lpd_vector.h"
#include "tvsw/tessal/user_login_command.h"
#include "tvsw/tessal/user_login_session_command.h"
#include "tvsw/tessal/user_login_status_command.h"
#include "tvsw/tessal/user_logout_command.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fwup {

// Challenge-response login of the operator over the owner's ControlCentre (status, session, SHA-256
// of challenge and password), on its own 10 ms timer; each start() ends in one completion call.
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
    Q_ENUM(LoginState)

    static constexpr int RESPONSE_TIMEOUT_MS = 250;
    // A request is sent at most three times.
    static constexpr int MAX_REISSUES = 2;
    static constexpr int TICK_MS = 10;
    // A login refused after the session request went out more than once may have been to a session
    // the unit had already replaced: it is tried again from a fresh session, at most this often.
    static constexpr int MAX_FRESH_SESSIONS = 2;

    explicit UserLoginAgent(tvsw::tessal::ControlCentre &controlCentre, DeviceClock clock = DeviceClock(),
                            QObject *parent = nullptr);
    ~UserLoginAgent() override;

    void setOperatorPassword(std::vector<uint8_t> const &password);
    void setCompletionHandler(std::function<void(bool)> handler);
    void start();
    // Begins the login again at its session request, the unit's status being known already: for a
    // unit that refused a login after it was away from the bus in between, its session may be new.
    void startFromSession();
    void poll();
    // How the owner's connection looks once more at what it holds before a request goes again.
    void setLastLook(std::function<void()> look);

    bool isRunning() const { return machine.isRunning(); }
    bool isCompleted() const { return machine.state == COMPLETE; }
    bool isError() const { return machine.state == ERROR; }
    LoginState currentState() const { return machine.state; }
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
    using StatusCommand = tvsw::tessal::control::UserLoginStatusCommand;
    using SessionCommand =
        tvsw::tessal::control::UserLoginSessionCommand<tvsw::tessal::control::LpdVector<uint8_t>>;
    using LoginCommand = tvsw::tessal::control::UserLoginCommand<tvsw::tessal::control::LpdVector<uint8_t>>;
    using LogoutCommand = tvsw::tessal::control::UserLogoutCommand;

    void onTimerTimeout();
    void startAt(LoginState first);
    // `request` goes out and its reply is awaited in `wait`; `key`: the session it is for.
    template <typename Cmd>
    void issue(std::unique_ptr<Cmd> const &request, LoginState wait, std::optional<quint64> key = std::nullopt);
    // The request awaited had no answer in time: it goes again, or the login fails.
    void replyTimedOut();
    void fail(CommandFailure const &why);
    void succeed();
    void declareReplies();
    void takeSession(SessionCommand const &reply);

    void handleStatusCommand(std::unique_ptr<StatusCommand> &&reply);
    void handleSessionCommand(std::unique_ptr<SessionCommand> &&reply);
    void handleLoginCommand(std::unique_ptr<LoginCommand> &&reply);
    void handleLogoutCommand(std::unique_ptr<LogoutCommand> &&reply);

    // The state and the request awaited, with the state that issued it and its re-issues.
    DeviceStateMachine<LoginState> machine;
    uint8_t sessionId = 0;
    tvsw::tessal::ControlCentre &controlCentre;
    std::vector<uint8_t> challenge;
    std::vector<uint8_t> operatorPassword;
    std::function<void(bool)> completionHandler;
    QTimer timer;
    CommandFailure m_failure;
    // Session requests sent for the login now under way, and fresh sessions begun after a refusal.
    int sessionSends = 0;
    int freshSessions = 0;
};

} // namespace fwup
