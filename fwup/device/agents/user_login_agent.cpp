/*
 * Logs the operator in to a unit by challenge and response: it asks for the user status, opens a
 * session, then sends a SHA-256 digest made for that session. Reply handlers and the timer share
 * one state machine: the handlers record data and choose the next state, while poll() sends the
 * requests, watches the time-outs and reports the outcome. A completion handler must be set before
 * a start, and the password before the login request is built.
 */
#include "fwup/device/agents/user_login_agent.h"

#include <QDebug>

#include <tomcrypt.h>

#include <memory>

namespace fwup {

namespace {

using tvsw::tessal::control::Mode;

constexpr uint8_t HASH_ALGORITHM_SHA256 = 1;
constexpr uint8_t OPERATOR_USER_ID = 1;
constexpr uint8_t OPERATOR_LOGGED_IN_BIT = 0x02;

} // namespace

UserLoginAgent::UserLoginAgent(tvsw::tessal::ControlCentre &centre, DeviceClock clock, QObject *parent)
    : QObject(parent)
    , machine(std::move(clock),
              {ISSUE_GET_USER_STATUS, AWAIT_STATUS, ISSUE_GET_SESSION_ID, AWAIT_SESSION, ISSUE_SET_USER_LOGIN,
               AWAIT_LOGIN_RESULT},
              "Out of bounds value for StateId enum")
    , controlCentre(centre)
{
    install_reply_handler(controlCentre, this, &UserLoginAgent::handleStatusCommand);
    install_reply_handler(controlCentre, this, &UserLoginAgent::handleSessionCommand);
    install_reply_handler(controlCentre, this, &UserLoginAgent::handleLoginCommand);
    install_reply_handler(controlCentre, this, &UserLoginAgent::handleLogoutCommand);
    declareReplies();

    timer.setInterval(TICK_MS);
    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &UserLoginAgent::onTimerTimeout);
}

// The unit's status answers do not differ; each session answer opens a new session, the unit's
// latest counts; a login is accepted for the session it names. A refused status request goes again.
void UserLoginAgent::declareReplies()
{
    machine.declare(StatusCommand::COMMAND_ID, AnswerMatch::FIRST, OnRefusal::SEND_AGAIN);
    machine.declare(SessionCommand::COMMAND_ID, AnswerMatch::LATEST, OnRefusal::FAIL);
    machine.declare(LoginCommand::COMMAND_ID, AnswerMatch::SESSION, OnRefusal::FAIL);
}

void UserLoginAgent::handleStatusCommand(std::unique_ptr<StatusCommand> &&reply)
{
    ReplyRole const role = machine.take(*reply);
    if (role != ReplyRole::ANSWER && role != ReplyRole::REFUSED)
        return;
    if (reply->mode != Mode::INF) {
        // The time-out sends it again; given up, a refusal is what is said.
        qDebug() << "Received non-inf user login status";
        return;
    }
    if (reply->hashAlgorithm != HASH_ALGORITHM_SHA256) {
        qDebug() << "Device does not use SHA2 256 for hash alg";
        fail(CommandFailure::other(StatusCommand::COMMAND_ID,
                                   QStringLiteral("the detector does not log in with SHA-256 (hash algorithm %1)")
                                       .arg(int(reply->hashAlgorithm))));
        return;
    }
    // A loggedInUsers of 0x03 leaves 0x02 after the mask and ends the run without opening a
    // session; 0x01 leaves 0 and the login goes on.
    if (reply->loggedInUsers & OPERATOR_LOGGED_IN_BIT) {
        qDebug() << "Already logged in as user OPERATOR.";
        succeed();
        return;
    }
    machine.moveTo(ISSUE_GET_SESSION_ID);
    qDebug() << "Got Status, Awaiting Session...";
}

void UserLoginAgent::handleSessionCommand(std::unique_ptr<SessionCommand> &&reply)
{
    switch (machine.take(*reply)) {
    case ReplyRole::LATER:
        // The request went out again and opened another session: the unit now takes a login only for it.
        if (reply->mode != Mode::INF || reply->hashAlgorithm != HASH_ALGORITHM_SHA256)
            return;
        qDebug() << "Got a later session, logging in to it";
        // Any login sent for the older session is superseded, so the id and challenge are replaced
        // before another login is built. A later answer with another mode or hash was dropped
        // above, and the run keeps the session it has.
        takeSession(*reply);
        machine.moveTo(ISSUE_SET_USER_LOGIN);
        return;
    case ReplyRole::FAILED:
        qDebug() << "Received err response";
        fail(CommandFailure::refused(SessionCommand::COMMAND_ID, reply->errorStatus));
        return;
    case ReplyRole::ANSWER:
        break;
    default:
        return;
    }
    // No new state is chosen for such a reply, so the time-out in poll() decides what follows.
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
    takeSession(*reply);
    machine.moveTo(ISSUE_SET_USER_LOGIN);
    qDebug() << "Got Session, Awaiting Result...";
}

// The id and the challenge must change together: the login request names the one and its digest is
// computed over the other, so a mixed pair would not belong to a single session.
void UserLoginAgent::takeSession(SessionCommand const &reply)
{
    sessionId = reply.sessionId;
    challenge.assign(reply.data.begin(), reply.data.end());
}

void UserLoginAgent::handleLoginCommand(std::unique_ptr<LoginCommand> &&reply)
{
    // Only an INF reply offers its session id for matching against the key given when the login
    // was issued; other modes pass none.
    bool const accepted = reply->mode == Mode::INF;
    switch (machine.take(*reply, accepted ? std::optional<quint64>(reply->sessionId) : std::nullopt)) {
    case ReplyRole::FAILED:
        qDebug() << "Received err login response";
        // After two session requests, sessionSends is 2 and a refusal may be due to the wrong
        // session, so a fresh one is tried while the cap allows. If that one needs a single
        // request, sessionSends is 1 and a further refusal is final.
        if (sessionSends > 1 && freshSessions < MAX_FRESH_SESSIONS) {
            // The unit may have replaced the session logged in to by one whose reply never came.
            qDebug() << "Login refused after" << sessionSends << "session requests - trying a fresh session";
            ++freshSessions;
            sessionSends = 0;
            machine.moveTo(ISSUE_GET_SESSION_ID);
            return;
        }
        fail(CommandFailure::refused(LoginCommand::COMMAND_ID, reply->errorStatus));
        return;
    case ReplyRole::ANSWER:
        // Only the unit's acceptance of the session logged in to; the time-out sends another.
        if (accepted) {
            qDebug() << "Got Login for user:" << unsigned(reply->userId);
            succeed();
        }
        return;
    default:
        return;
    }
}

void UserLoginAgent::handleLogoutCommand(std::unique_ptr<LogoutCommand> &&)
{
    qDebug() << "Logout occurred!?";
}

UserLoginAgent::~UserLoginAgent() = default;

// The password is read when a login request is built, not at the start. An empty one does not stop
// the login; the digest then covers the challenge alone.
void UserLoginAgent::setOperatorPassword(std::vector<uint8_t> const &password)
{
    operatorPassword = password;
}

void UserLoginAgent::setCompletionHandler(std::function<void(bool)> handler)
{
    completionHandler = std::move(handler);
}

void UserLoginAgent::setLastLook(std::function<void()> look)
{
    machine.setLastLook(std::move(look));
}

void UserLoginAgent::start()
{
    startAt(ISSUE_GET_USER_STATUS);
}

// Skips the status request, so an operator who is already logged in goes unnoticed and a new login
// is made anyway.
void UserLoginAgent::startFromSession()
{
    startAt(ISSUE_GET_SESSION_ID);
}

// Clears the failure and both counters so that a second run does not inherit them; a stale
// sessionSends would make a plain refusal look like a replaced session. The first request goes out
// at the next poll(), not here.
void UserLoginAgent::startAt(LoginState first)
{
    Q_ASSERT_X(completionHandler, "UserLoginAgent::start", "no completion handler");
    machine.start(first);
    m_failure = CommandFailure();
    sessionSends = 0;
    freshSessions = 0;
    timer.start();
}

void UserLoginAgent::onTimerTimeout()
{
    poll();
}

template <typename Cmd>
void UserLoginAgent::issue(std::unique_ptr<Cmd> const &request, LoginState wait, std::optional<quint64> key)
{
    machine.issue(controlCentre, request, wait, RESPONSE_TIMEOUT_MS, key);
}

// When the last look reports true, nothing is sent again or failed in this call. Otherwise the
// request is repeated until its reissues are used up; the failure then counts the first send as
// well, hence the added one.
void UserLoginAgent::replyTimedOut()
{
    if (machine.takeLastLook())
        return;
    qDebug() << "Command response timed out" << qPrintable(stateToString(machine.state));
    if (!machine.reissue(MAX_REISSUES))
        fail(machine.failureOfAwaited(MAX_REISSUES + 1));
}

void UserLoginAgent::poll()
{
    switch (machine.state) {
    case ISSUE_GET_USER_STATUS: {
        qDebug() << "Issue get user status";
        issue(std::make_unique<StatusCommand>(Mode::GET), AWAIT_STATUS);
        break;
    }
    case ISSUE_GET_SESSION_ID: {
        qDebug() << "Issue get session id";
        // Counted at each pass through this state, repeats included, because handleLoginCommand()
        // needs to know whether more than one session may have been opened.
        ++sessionSends;
        auto request = std::make_unique<SessionCommand>(Mode::GET);
        request->hashAlgorithm = HASH_ALGORITHM_SHA256;
        issue(request, AWAIT_SESSION);
        break;
    }
    case ISSUE_SET_USER_LOGIN: {
        qDebug() << "Issue set user login";
        // Computed anew at each send, so a login that follows a later session uses that session's
        // challenge.
        auto const digest = loginDigest(challenge, operatorPassword);
        auto request = std::make_unique<LoginCommand>(Mode::SET);
        request->sessionId = sessionId;
        request->userId = OPERATOR_USER_ID;
        request->data.assign(digest.begin(), digest.end());
        // The session id goes along as the key, which lets the state machine tell an acceptance of
        // this session from one of an earlier session.
        issue(request, AWAIT_LOGIN_RESULT, sessionId);
        break;
    }
    case AWAIT_STATUS:
    case AWAIT_SESSION:
    case AWAIT_LOGIN_RESULT: {
        if (machine.overdue())
            replyTimedOut();
        break;
    }
    case COMPLETE:
        // The timer stops before the handler runs, so a handler that starts another login does not
        // have its timer stopped afterwards. The state stays COMPLETE, and a further poll() would
        // call the handler again.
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

QString UserLoginAgent::stateToString(LoginState value)
{
    return enumerator_name(value, QString());
}

// Hashes the challenge first and the password second; the order is part of the result. Empty parts
// are skipped because data() of an empty vector may be null, which libtomcrypt's argument check
// does not accept.
std::array<uint8_t, 32> UserLoginAgent::loginDigest(std::vector<uint8_t> const &challengeBytes,
                                                    std::vector<uint8_t> const &password)
{
    std::array<uint8_t, 32> digest{};
    hash_state md;
    sha256_init(&md);
    if (!challengeBytes.empty())
        sha256_process(&md, challengeBytes.data(), static_cast<unsigned long>(challengeBytes.size()));
    if (!password.empty())
        sha256_process(&md, password.data(), static_cast<unsigned long>(password.size()));
    sha256_done(&md, digest.data());
    return digest;
}

// An empty result does not mean there is nothing to do: the issuing states and the two final ones
// act at the next poll() without waiting for a deadline.
std::optional<qint64> UserLoginAgent::nextDeadline() const
{
    switch (machine.state) {
    case AWAIT_STATUS:
    case AWAIT_SESSION:
    case AWAIT_LOGIN_RESULT:
        return machine.deadline();
    default:
        return std::nullopt;
    }
}

// The late answers are filled in after the copy, which would otherwise overwrite them. The
// completion handler is not called here but from poll(), outside the reply handler that found the
// failure.
void UserLoginAgent::fail(CommandFailure const &why)
{
    m_failure = why;
    m_failure.lateAnswers = machine.lateAnswers();
    machine.moveTo(ERROR);
}

void UserLoginAgent::succeed()
{
    machine.moveTo(COMPLETE);
}

} // namespace fwup
