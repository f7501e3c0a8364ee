/*
 * Logs in by asking for the login status, fetching a session id with its challenge, and answering
 * with a digest. Two sides share the state: poll issues the request of an ISSUE state and begins
 * its wait, while the reply handlers installed by the constructor act only in their own AWAIT
 * state and choose the next ISSUE state or the outcome. Replies never call the completion handler
 * themselves; the following poll does. The completion handler must be set before start.
 */
#include "fwup/device/user_login_agent.h"

#include "fwup/device/pending_command.h"

#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/lpd_vector.h"
#include "tvsw/tessal/user_login_command.h"
#include "tvsw/tessal/user_login_session_command.h"
#include "tvsw/tessal/user_login_status_command.h"
#include "tvsw/tessal/user_logout_command.h"

#include <QDebug>

#include <tomcrypt.h>

#include <memory>

namespace fwup {

namespace {

using tvsw::tessal::control::Mode;
using StatusCommand = tvsw::tessal::control::UserLoginStatusCommand;
using SessionCommand = tvsw::tessal::control::UserLoginSessionCommand<tvsw::tessal::control::LpdVector<uint8_t>>;
using LoginCommand = tvsw::tessal::control::UserLoginCommand<tvsw::tessal::control::LpdVector<uint8_t>>;
using LogoutCommand = tvsw::tessal::control::UserLogoutCommand;

constexpr uint8_t HASH_ALGORITHM_SHA256 = 1;
constexpr uint8_t OPERATOR_USER_ID = 1;
// Equal to 1 << OPERATOR_USER_ID, tested against the loggedInUsers mask of the status reply.
constexpr uint8_t OPERATOR_LOGGED_IN_BIT = 0x02;

} // namespace

UserLoginAgent::UserLoginAgent(tvsw::tessal::ControlCentre &centre, DeviceClock clock, QObject *parent)
    : QObject(parent)
    , controlCentre(centre)
    , pending(std::move(clock))
{
    controlCentre.setHandler<StatusCommand>([this](std::unique_ptr<StatusCommand> &&reply) {
        // A reply outside its own wait, such as a second answer to a repeated request, is dropped
        // so that it cannot move the login backwards.
        if (state != AWAIT_STATUS)
            return;
        if (reply->mode != Mode::INF) {
            qDebug() << "Received non-inf user login status";
            // The time-out sends it again; given up, the refusal is what is said.
            if (reply->mode == Mode::ERR)
                pending.refusal = reply->errorStatus;
            return;
        }
        // Checked before the logged-in bit, so a unit with another algorithm fails even if the
        // operator is already logged in.
        if (reply->hashAlgorithm != HASH_ALGORITHM_SHA256) {
            qDebug() << "Device does not use SHA2 256 for hash alg";
            fail(CommandFailure::other(StatusCommand::COMMAND_ID,
                                       QStringLiteral("the detector does not log in with SHA-256 (hash algorithm %1)")
                                           .arg(int(reply->hashAlgorithm))));
            return;
        }
        if (reply->loggedInUsers & OPERATOR_LOGGED_IN_BIT) {
            qDebug() << "Already logged in as user OPERATOR.";
            succeed();
            return;
        }
        // Only the state changes here; the session request is queued by the next poll.
        state = ISSUE_GET_SESSION_ID;
        pending.settle();
        qDebug() << "Got Status, Awaiting Session...";
    });
    controlCentre.setHandler<SessionCommand>([this](std::unique_ptr<SessionCommand> &&reply) {
        if (state != AWAIT_SESSION)
            return;
        // A refused session request ends the login at once, whereas a refused status request is
        // left to its time-out and tried again.
        if (reply->mode == Mode::ERR) {
            qDebug() << "Received err response";
            fail(CommandFailure::refused(SessionCommand::COMMAND_ID, reply->errorStatus));
            return;
        }
        // The wait goes on, so a reply in another mode neither ends the login nor extends its
        // time.
        if (reply->mode != Mode::INF) {
            qDebug() << "Received non-INF user login session";
            return;
        }
        if (reply->hashAlgorithm != HASH_ALGORITHM_SHA256) {
            qDebug() << "Device now indicating that it doesn't use SHA2 256 for login, after it said it did.";
            fail(CommandFailure::other(SessionCommand::COMMAND_ID,
                                       QStringLiteral("the detector does not log in with SHA-256 (hash algorithm %1)")
                                           .arg(int(reply->hashAlgorithm))));
            return;
        }
        // Both values are kept for the login request, and sessionId is later compared with the
        // result. They replace those of an earlier attempt, which start() does not clear.
        sessionId = reply->sessionId;
        challenge.assign(reply->data.begin(), reply->data.end());
        state = ISSUE_SET_USER_LOGIN;
        pending.settle();
        qDebug() << "Got Session, Awaiting Result...";
    });
    controlCentre.setHandler<LoginCommand>([this](std::unique_ptr<LoginCommand> &&reply) {
        if (state != AWAIT_LOGIN_RESULT)
            return;
        if (reply->mode == Mode::ERR) {
            qDebug() << "Received err login response";
            fail(CommandFailure::refused(LoginCommand::COMMAND_ID, reply->errorStatus));
            return;
        }
        // A result for another session is ignored and the wait runs on until the right one or the
        // time-out.
        if (reply->mode == Mode::INF && reply->sessionId == sessionId) {
            qDebug() << "Got Login for user:" << unsigned(reply->userId);
            succeed();
        }
    });
    // Only logged: the state stays as it is, so a finished login still counts as completed.
    controlCentre.setHandler<LogoutCommand>([](std::unique_ptr<LogoutCommand> &&) {
        qDebug() << "Logout occurred!?";
    });

    timer.setInterval(TICK_MS);
    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &UserLoginAgent::onTimerTimeout);
}

UserLoginAgent::~UserLoginAgent() = default;

// The password is copied and read only when the login request is built, and it stays in place for
// later starts.
void UserLoginAgent::setOperatorPassword(std::vector<uint8_t> const &password)
{
    operatorPassword = password;
}

void UserLoginAgent::setCompletionHandler(std::function<void(bool)> handler)
{
    completionHandler = std::move(handler);
}

// Sends nothing itself; the first status request is queued by the first tick. The assertion is
// checked only in builds with Qt assertions enabled.
void UserLoginAgent::start()
{
    Q_ASSERT_X(completionHandler, "UserLoginAgent::start", "no completion handler");
    state = ISSUE_GET_USER_STATUS;
    pending.issuer = IDLE;
    nextState = IDLE;
    pending.settle();
    m_failure = CommandFailure();
    timer.start();
}

void UserLoginAgent::onTimerTimeout()
{
    poll();
}

// Takes one step per call. A full login needs at least four polls, three to queue the requests and
// one to report; a unit already logged in needs two.
void UserLoginAgent::poll()
{
    switch (state) {
    case ISSUE_GET_USER_STATUS: {
        qDebug() << "Issue get user status";
        controlCentre.queueCommand(std::make_unique<StatusCommand>(Mode::GET), COMMAND_QUEUE_PRIORITY);
        enterWaitState(AWAIT_STATUS, StatusCommand::COMMAND_ID);
        break;
    }
    case ISSUE_GET_SESSION_ID: {
        qDebug() << "Issue get session id";
        auto request = std::make_unique<SessionCommand>(Mode::GET);
        request->hashAlgorithm = HASH_ALGORITHM_SHA256;
        controlCentre.queueCommand(request, COMMAND_QUEUE_PRIORITY);
        enterWaitState(AWAIT_SESSION, SessionCommand::COMMAND_ID);
        break;
    }
    case ISSUE_SET_USER_LOGIN: {
        qDebug() << "Issue set user login";
        // Built from the stored challenge whenever this state runs, so a repeat for the same
        // session carries the same digest while the password is unchanged.
        auto const digest = loginDigest(challenge, operatorPassword);
        auto request = std::make_unique<LoginCommand>(Mode::SET);
        request->sessionId = sessionId;
        request->userId = OPERATOR_USER_ID;
        request->data.assign(digest.begin(), digest.end());
        controlCentre.queueCommand(request, COMMAND_QUEUE_PRIORITY);
        enterWaitState(AWAIT_LOGIN_RESULT, LoginCommand::COMMAND_ID);
        break;
    }
    case AWAIT_STATUS:
    case AWAIT_SESSION:
    case AWAIT_LOGIN_RESULT: {
        if (!pending.overdue())
            break;
        qDebug() << "Command response timed out" << qPrintable(stateToString(state));
        // Looked up before reissue, which is handed state, because commandAwaitedIn knows only the
        // AWAIT states.
        uint16_t const command = commandAwaitedIn(state);
        if (!pending.reissue(state, MAX_REISSUES)) {
            // With MAX_REISSUES at 2 the failure reports 3 unanswered sends, after roughly 3 × 250
            // = 750 ms. A refusal remembered by the status handler takes precedence over silence.
            fail(pending.refusal ? CommandFailure::refused(command, *pending.refusal)
                                 : CommandFailure::noAnswer(command, MAX_REISSUES + 1));
        }
        break;
    }
    case COMPLETE:
        // Stopped before the handler runs, so that a start() made inside the handler keeps its
        // timer running.
        timer.stop();
        if (completionHandler)
            completionHandler(true);
        break;
    case ERROR:
        timer.stop();
        if (completionHandler)
            completionHandler(false);
        break;
    case IDLE:
    default:
        break;
    }
}

// Turns false as soon as a reply or time-out decides the outcome, which is before the completion
// handler hears of it.
bool UserLoginAgent::isRunning() const
{
    switch (state) {
    case IDLE:
    case COMPLETE:
    case ERROR:
        return false;
    case ISSUE_GET_USER_STATUS:
    case AWAIT_STATUS:
    case ISSUE_GET_SESSION_ID:
    case AWAIT_SESSION:
    case ISSUE_SET_USER_LOGIN:
    case AWAIT_LOGIN_RESULT:
        return true;
    }
    qFatal("Out of bounds value for StateId enum");
    return false;
}

QString UserLoginAgent::stateToString(LoginState value)
{
    switch (value) {
    case IDLE: return QStringLiteral("IDLE");
    case ISSUE_GET_USER_STATUS: return QStringLiteral("ISSUE_GET_USER_STATUS");
    case AWAIT_STATUS: return QStringLiteral("AWAIT_STATUS");
    case ISSUE_GET_SESSION_ID: return QStringLiteral("ISSUE_GET_SESSION_ID");
    case AWAIT_SESSION: return QStringLiteral("AWAIT_SESSION");
    case ISSUE_SET_USER_LOGIN: return QStringLiteral("ISSUE_SET_USER_LOGIN");
    case AWAIT_LOGIN_RESULT: return QStringLiteral("AWAIT_LOGIN_RESULT");
    case COMPLETE: return QStringLiteral("COMPLETE");
    case ERROR: return QStringLiteral("ERROR");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return QString();
}

// The two parts are joined without separator or length: challenge 01 02 and password 03 hash the
// three bytes 01 02 03.
std::array<uint8_t, 32> UserLoginAgent::loginDigest(std::vector<uint8_t> const &challengeBytes,
                                                    std::vector<uint8_t> const &password)
{
    std::array<uint8_t, 32> digest{};
    hash_state md;
    sha256_init(&md);
    // An empty vector may return a null data(), so empty parts are skipped rather than passed to
    // the library.
    if (!challengeBytes.empty())
        sha256_process(&md, challengeBytes.data(), static_cast<unsigned long>(challengeBytes.size()));
    if (!password.empty())
        sha256_process(&md, password.data(), static_cast<unsigned long>(password.size()));
    sha256_done(&md, digest.data());
    return digest;
}

std::optional<qint64> UserLoginAgent::nextDeadline() const
{
    switch (state) {
    case AWAIT_STATUS:
    case AWAIT_SESSION:
    case AWAIT_LOGIN_RESULT:
        return pending.deadline();
    default:
        // ISSUE states and a decided outcome wait for no clock time; the next tick handles them.
        return std::nullopt;
    }
}

void UserLoginAgent::enterWaitState(LoginState wait, uint16_t command)
{
    // state must still be the issuing state here, as await receives it together with the wait
    // state. Call this only from an ISSUE branch of poll.
    pending.await(state, wait, command, RESPONSE_TIMEOUT_MS);
}

// Leaves the timer running, because it takes one more poll in ERROR to stop it and call the
// completion handler.
void UserLoginAgent::fail(CommandFailure const &why)
{
    m_failure = why;
    state = ERROR;
    pending.settle();
    nextState = IDLE;
}

void UserLoginAgent::succeed()
{
    state = COMPLETE;
    pending.settle();
    nextState = IDLE;
}

uint16_t UserLoginAgent::commandAwaitedIn(LoginState value)
{
    switch (value) {
    case AWAIT_STATUS: return StatusCommand::COMMAND_ID;
    case AWAIT_SESSION: return SessionCommand::COMMAND_ID;
    case AWAIT_LOGIN_RESULT: return LoginCommand::COMMAND_ID;
    // Zero stands for a state that awaits no reply.
    default: return 0;
    }
}

} // namespace fwup
