/*
 * Tests the login agent end to end, from start() to its completion handler, against two kinds of
 * device: a simulated detector behind the real connection, and a scripted peer whose handlers are
 * written in each test. A rig owns the clock, the control centre and the agent, and its loop
 * alternates Qt events with the device pump until an outcome arrives or enough time has passed on
 * that clock. The tests set the password, call start(), run to the outcome and usually let more
 * time pass, so that a second outcome or a stray request would also show. They then compare the
 * outcome list and the number of requests the device saw.
 */
#include "login_test_support.h"
#include "tests/support/scripted_peer.h"

#include "fwup/device/transport/tavrion_device_tessal_connection.h"

#include "fwup/device/agents/user_login_agent.h"
#include "tools/detector-sim/sim_configuration.h"

#include "tvsw/tessal/lpd_vector.h"
#include "tvsw/tessal/user_login_command.h"
#include "tvsw/tessal/user_login_session_command.h"
#include "tvsw/tessal/user_login_status_command.h"
#include "tvsw/tessal/user_logout_command.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <optional>
#include <QtTest>

using namespace login_test;
using detector_sim::FaultConfig;
using detector_sim::SimulatedDetector;
using tvsw::tessal::control::Mode;

namespace ctl = tvsw::tessal::control;
using StatusCommand = ctl::UserLoginStatusCommand;
using SessionCommand = ctl::UserLoginSessionCommand<ctl::LpdVector<uint8_t>>;
using LoginCommand = ctl::UserLoginCommand<ctl::LpdVector<uint8_t>>;
using LogoutCommand = ctl::UserLogoutCommand;

namespace {

// Real time only guards against a hang; the agent's waits are on the rig's clock.
constexpr int kGenerousMs = 120000;

// The agent with its completion noted, on a clock that the rig moves on to the agent's deadline
// whenever nothing is on its way; the device side and the pump are each rig's own.
struct AgentRig
{
    // The agent is built from the centre and the clock, so both must be declared before it in the
    // member list.
    AgentRig()
        : agent(centre, clock.function())
    {
        // Appends instead of overwriting, so an agent that completes twice leaves two entries and
        // fails the comparisons with a one-element list. The handler holds this, so the rig must
        // stay where it was built.
        agent.setCompletionHandler([this](bool ok) { outcomes << ok; });
    }
    virtual ~AgentRig() = default;

    // One pass: events (the agent's timer among them), then the host's pump; whether it moved anything.
    virtual bool pump() = 0;
    // Empty means the device has nothing scheduled. A rig whose device delays its own replies
    // overrides this.
    virtual std::optional<qint64> deviceEvent() { return std::nullopt; }

    // Returns at the first outcome, or without one when the real-time limit ends the loop.
    // Outcomes left from an earlier run would end it before a single pass.
    void runToOutcome()
    {
        ClockDriver driver(clock, probe());
        run([this] { return !outcomes.isEmpty(); });
    }

    // Until `ms` more have passed on the clock: long enough for whatever the agent would still do.
    void letTimePass(int ms)
    {
        // With ms at 0 the target time has already been reached, so run() returns without making a
        // pass.
        ClockDriver driver(clock, probe());
        qint64 const until = clock.now() + ms;
        driver.setHorizon(until);
        run([this, until] { return clock.now() >= until; });
    }

    // Tests the condition before each pass, the first included. Running out of real time is not
    // reported here: the caller sees it as an empty outcome list or a count that does not match.
    void run(std::function<bool()> const &done)
    {
        // Measured in real time because the rig's clock may stand still in a hang and could then
        // never end the loop.
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < kGenerousMs) {
            // Runs the Qt event loop, without which the agent's timer would not fire. It comes
            // before the pump, so what a timer sends can be picked up in the same pass.
            QTest::qWait(1);
            // Adds 1 for a pass that moved something and 0 for an idle one, however much was
            // moved.
            moved += pump();
            ++pumps;
        }
    }

    // The lambdas read the rig each time they are called, so the driver gets current values. They
    // hold this, which is sound because each driver is a local that ends before its rig does.
    ClockDriver::Probe probe()
    {
        ClockDriver::Probe p;
        p.deadline = [this] { return agent.nextDeadline(); };
        p.deviceEvent = [this] { return deviceEvent(); };
        // Any progress alters this snapshot: something moved, the agent changed state or an
        // outcome came in. Two equal snapshots mean nothing visible happened between them.
        p.picture = [this] { return QVector<qint64>{moved, qint64(agent.currentState()), outcomes.size()}; };
        // Counts idle passes too, unlike the snapshot above, so a quiet pass can be told from no
        // pass at all.
        p.pumps = [this] { return QVector<qint64>{pumps}; };
        return p;
    }

    // Order matters: members are built from top to bottom and destroyed in reverse, so the clock
    // and the centre outlive the agent that was given them.
    TestClock clock;
    tvsw::tessal::ControlCentre centre;
    fwup::UserLoginAgent agent;
    QVector<bool> outcomes;
    qint64 moved = 0;
    qint64 pumps = 0;
};

// The host side against one in-process simulated detector, over the real connection and codec.
struct SimulatorRig : AgentRig
{
    // The detector runs on the rig's clock, so its reply delays and the agent's waits are measured
    // on one time line. It is declared before the connection, whose mechanism is made from it.
    SimulatorRig(detector_sim::DetectorConfig const &config, Passwords const &passwords)
        : detector(config, passwords, 0, clock.function())
        , connection(simulated_mechanism(detector))
    {
        // This is the same centre the agent was built with, which is what joins the agent to the
        // connection.
        connection.setControlCentre(&centre);
    }

    // Runs one login to its end, then settleMs longer; the outcome, or an empty list when none came.
    QVector<bool> login(Bytes const &password, int settleMs = 0)
    {
        // Without this a second login on the same rig would return at once with the first one's
        // result.
        outcomes.clear();
        agent.setOperatorPassword(password);
        agent.start();
        runToOutcome();
        // Time after the outcome lets a second completion or a needless retry show up in the list
        // or in the detector's counts.
        letTimePass(settleMs);
        return outcomes;
    }

    // A result of 1 still counts as an idle pass here; only a higher one counts as movement.
    bool pump() override { return connection.pump(fwup::TavrionDeviceTessalConnection::kPassesPerPoll) > 1; }
    // Lets the clock take the detector's pending events into account as well as the agent's
    // deadline, which the delayed replies depend on.
    std::optional<qint64> deviceEvent() override
    {
        std::optional<int64_t> const at = detector.nextEventAt();
        return at ? std::optional<qint64>(*at) : std::nullopt;
    }

    SimulatedDetector detector;
    fwup::TavrionDeviceTessalConnection connection;
};

// The host side against a scripted device that answers as each test says.
struct ScriptedRig : AgentRig
{
    // The peer shares the agent's centre, so no connection is needed in between. Handlers must be
    // set before the agent starts, or its first request would find none.
    ScriptedRig()
        : peer(centre)
    {
    }

    bool pump() override { return peer.pump() > 0; }

    ScriptedPeer peer;
};

// Feeds both parts into one running hash, which gives the digest of first followed by second, so
// the order of the arguments matters. Either part may be empty. It works without the agent's own
// digest function and so can check it.
QByteArray sha256(Bytes const &first, Bytes const &second)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(reinterpret_cast<char const *>(first.data()), int(first.size()));
    hash.addData(reinterpret_cast<char const *>(second.data()), int(second.size()));
    return hash.result();
}

} // namespace

// Qt Test runs initTestCase first, then each other private slot. A slot with a partner of the same
// name ending in _data runs once for each row that the partner adds.
class TestUserLoginAgent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void loginAgainstSimulator_data();
    void loginAgainstSimulator();
    void alreadyLoggedInCompletesAfterOneCommand();
    void lateRepliesAreTheUnitsAnswers_data();
    void lateRepliesAreTheUnitsAnswers();

    void digestIsSha256OfChallengeThenPassword_data();
    void digestIsSha256OfChallengeThenPassword();
    void hashAlgorithmOtherThanSha256Fails_data();
    void hashAlgorithmOtherThanSha256Fails();
    void noRepliesGiveThreeStatusRequestsThenOneFailure();
    void logoutNoticeChangesNothing();
    void stateNames();

private:
    QTemporaryDir m_dir;
    // Filled once in initTestCase and shared by the simulator tests, which log in with entry 35.
    Passwords m_passwords;
};

void TestUserLoginAgent::initTestCase()
{
    // A failure here makes Qt Test skip the remaining tests, so none runs without the directory or
    // the passwords.
    QVERIFY(m_dir.isValid());
    m_passwords = {{35, random_bytes(20)}, {36, random_bytes(24)}};
}

void TestUserLoginAgent::loginAgainstSimulator_data()
{
    QTest::addColumn<int>("fault"); // a FaultConfig::Kind, or -1 for none
    // 82 is the status request, 81 the session request and 80 the login, matching the counts
    // checked in the test; -1 where the row names no command.
    QTest::addColumn<int>("command");
    // How many times the fault strikes; -1 stands for every time.
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("challengeLength");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<bool>("expected");
    // The three counts are requests as the detector received them, so a request whose reply was
    // lost still counts.
    QTest::addColumn<int>("statusRequests");
    QTest::addColumn<int>("sessionRequests");
    QTest::addColumn<int>("loginRequests");

    int const errReply = int(FaultConfig::Kind::ErrReply);
    int const noReply = int(FaultConfig::Kind::NoReply);
    int const otherSession = int(FaultConfig::Kind::LoginOtherSession);

    QTest::newRow("normal exchange") << -1 << -1 << 1 << 32 << false << true << 1 << 1 << 1;
    QTest::newRow("empty challenge") << -1 << -1 << 1 << 0 << false << true << 1 << 1 << 1;
    QTest::newRow("challenge filling a whole frame") << -1 << -1 << 1 << 250 << false << true << 1 << 1 << 1;
    QTest::newRow("wrong password") << -1 << -1 << 1 << 32 << true << false << 1 << 1 << 1;
    // An ERR to the session request is final: it is not repeated and no login follows.
    QTest::newRow("ERR to the session request") << errReply << 81 << 1 << 32 << false << false << 1 << 1 << 0;
    QTest::newRow("ERR to the login") << errReply << 80 << 1 << 32 << false << false << 1 << 1 << 1;
    // An ERR to the status request is treated like silence: the agent asks three times in all,
    // then fails without asking for a session.
    QTest::newRow("ERR to every status request runs into the time-out")
        << errReply << 82 << -1 << 32 << false << false << 3 << 0 << 0;
    QTest::newRow("ERR to one status request is retried") << errReply << 82 << 1 << 32 << false << true << 2 << 1 << 1;
    // Two logins in one session: the reply to the first names another session and is dropped, the
    // reply to the second is accepted.
    QTest::newRow("one login reply for another session is ignored and the login re-sent")
        << otherSession << -1 << 1 << 32 << false << true << 1 << 1 << 2;
    QTest::newRow("login replies always for another session")
        << otherSession << -1 << -1 << 32 << false << false << 1 << 1 << 3;
    // The status request succeeds once, then the session request is sent three times before the
    // agent gives up, so no login is sent.
    QTest::newRow("no reply to the session request") << noReply << 81 << -1 << 32 << false << false << 1 << 3 << 0;
    // The login is sent again within the same session, hence two logins but only one session
    // request.
    QTest::newRow("one lost login reply") << noReply << 80 << 1 << 32 << false << true << 1 << 1 << 2;
}

void TestUserLoginAgent::loginAgainstSimulator()
{
    QFETCH(int, fault);
    QFETCH(int, command);
    QFETCH(int, times);
    QFETCH(int, challengeLength);
    QFETCH(bool, wrongPassword);
    QFETCH(bool, expected);
    QFETCH(int, statusRequests);
    QFETCH(int, sessionRequests);
    QFETCH(int, loginRequests);

    detector_sim::DetectorConfig config;
    config.challengeLength = challengeLength;
    // With -1 the fault list stays empty and the value is never cast to the enum.
    if (fault >= 0) {
        FaultConfig f;
        f.kind = FaultConfig::Kind(fault);
        f.command = command;
        f.times = times;
        config.faults.push_back(f);
    }
    SimulatorRig rig(config, m_passwords);
    // As long as the right password, 20 bytes, so only the content is wrong and not the length.
    Bytes const password = wrongPassword ? random_bytes(20) : m_passwords.at(35);

    // The extra 300 ms is longer than the agent's 250 ms session wait, so a retry sent after the
    // outcome would still be counted below.
    QVector<bool> const outcomes = rig.login(password, 300);

    // Comparing the whole list demands exactly one outcome as well as the right one.
    QCOMPARE(outcomes, QVector<bool>{expected});
    QCOMPARE(rig.agent.isCompleted(), expected);
    QCOMPARE(rig.agent.isError(), !expected);
    QVERIFY(!rig.agent.isRunning());
    if (expected)
        QVERIFY(rig.detector.loggedIn());
    QCOMPARE(rig.detector.commandCount(82, int(Mode::GET)), statusRequests);
    QCOMPARE(rig.detector.commandCount(81, int(Mode::GET)), sessionRequests);
    QCOMPARE(rig.detector.commandCount(80, int(Mode::SET)), loginRequests);
}

void TestUserLoginAgent::alreadyLoggedInCompletesAfterOneCommand()
{
    SimulatorRig rig(detector_sim::DetectorConfig(), m_passwords);
    QCOMPARE(rig.login(m_passwords.at(35)), QVector<bool>{true});
    QCOMPARE(rig.detector.commandCount(82), 1);

    // The detector's counts run on over both logins. The status count goes from 1 to 2 while the
    // session and login counts stay at 1, so the status reply alone completed the second login.
    QCOMPARE(rig.login(m_passwords.at(35), 300), QVector<bool>{true});
    QCOMPARE(rig.detector.commandCount(82), 2);
    QCOMPARE(rig.detector.commandCount(81), 1);
    QCOMPARE(rig.detector.commandCount(80), 1);
}

void TestUserLoginAgent::lateRepliesAreTheUnitsAnswers_data()
{
    QTest::addColumn<QString>("device"); // the simulator's JSON form of a device
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("sessionRequests"); // -1: not counted
    QTest::addColumn<int>("loginRequests");

    // The session request, sent again after its 250 ms wait, opens a second session on the unit: the
    // first session's challenge is then stale.
    QTest::newRow("one session reply 320 ms late")
        << R"({"faults": [{"fault": "lateReply", "command": 81, "durationMs": 320}]})" << false << true << 2 << 1;
    QTest::newRow("one session reply 320 ms late, the next a moment behind")
        << R"({"reportLatencyMs": 1, "faults": [{"fault": "lateReply", "command": 81, "durationMs": 320}]})" << false
        << true << 2 << -1;
    // The agent answers the first session before the second session's reply has come.
    QTest::newRow("one session reply late, the second reply later still")
        << R"({"faults": [{"fault": "lateReply", "command": 81, "durationMs": 300}, )"
           R"({"fault": "lateReply", "command": 81, "skip": 1, "durationMs": 200}]})"
        << false << true << 2 << -1;
    // Session 1 is requested at 0 ms and session 2 at 250 ms, whose reply is lost. The reply for
    // session 1 comes at 320 ms, but the unit has moved on, so that login is refused. A third
    // session then succeeds: three session requests, two logins.
    QTest::newRow("the second session's reply lost")
        << R"({"faults": [{"fault": "lateReply", "command": 81, "durationMs": 320}, {"fault": "noReply", "command": 81, "skip": 1}]})"
        << false << true << 3 << 2;
    QTest::newRow("one status reply late") << R"({"faults": [{"fault": "lateReply", "command": 82}]})" << false << true
                                           << 1 << 1;
    QTest::newRow("one login reply late") << R"({"faults": [{"fault": "lateReply", "command": 80}]})" << false << true
                                          << 1 << -1;
    // 300 ms outlasts one 250 ms wait and 600 ms outlasts two, so replies come after the request
    // has been repeated. The number of requests is left open; only the outcome and the login state
    // are checked.
    QTest::newRow("every reply 300 ms late") << R"({"replyDelayMs": 300})" << false << true << -1 << -1;
    QTest::newRow("every reply 600 ms late") << R"({"replyDelayMs": 600})" << false << true << -1 << -1;
    // A unit that refuses the password refuses it from every session: a bounded number of them.
    QTest::newRow("wrong password, one session reply late")
        << R"({"faults": [{"fault": "lateReply", "command": 81, "durationMs": 320}]})" << true << false << 3 << 2;
    QTest::newRow("wrong password, every reply 300 ms late") << R"({"replyDelayMs": 300})" << true << false << -1 << -1;
}

// A reply that comes after its wait has ended is still the unit's answer: a later session is the
// unit's current one, and a refusal of a login to a session the unit had already replaced is no
// verdict on the password.
void TestUserLoginAgent::lateRepliesAreTheUnitsAnswers()
{
    QFETCH(QString, device);
    QFETCH(bool, wrongPassword);
    QFETCH(bool, expected);
    QFETCH(int, sessionRequests);
    QFETCH(int, loginRequests);

    // The row holds a single device object, so it is wrapped in a one-element list to form a whole
    // configuration. If parsing fails, QVERIFY2 leaves the test before the first device is read.
    detector_sim::SimConfiguration sim;
    QString error;
    QVERIFY2(detector_sim::SimConfiguration::fromJson(QString(R"({"devices": [%1]})").arg(device).toUtf8(),
                                                      m_dir.path(), sim, error),
             qPrintable(error));
    SimulatorRig rig(sim.devices.at(0), m_passwords);
    Bytes const password = wrongPassword ? random_bytes(20) : m_passwords.at(35);

    // 2000 ms is well beyond the longest delay in the rows, 600 ms, so stragglers arrive while the
    // rig is still watching and must not change the outcome.
    QVector<bool> const outcomes = rig.login(password, 2000);

    QCOMPARE(outcomes, QVector<bool>{expected});
    QCOMPARE(rig.detector.loggedIn(), expected);
    // Failing is not enough: the reason must be the refused password, not a time-out caused by the
    // late replies.
    if (!expected)
        QVERIFY2(rig.agent.failure().refusedPassword(), qPrintable(rig.agent.failure().text()));
    if (sessionRequests >= 0)
        QCOMPARE(rig.detector.commandCount(81, int(Mode::GET)), sessionRequests);
    if (loginRequests >= 0)
        QCOMPARE(rig.detector.commandCount(80, int(Mode::SET)), loginRequests);
}

void TestUserLoginAgent::digestIsSha256OfChallengeThenPassword_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("password");

    // The two parts differ in content and length, so hashing them in the wrong order would give
    // another digest.
    QTest::newRow("challenge and password") << QByteArray::fromHex("00112233445566778899aabbccddeeff")
                                            << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f1011121314");
    // With one part empty, the digest must be that of the other part alone.
    QTest::newRow("empty challenge") << QByteArray() << QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4");
    QTest::newRow("empty password") << QByteArray::fromHex("deadbeef") << QByteArray();
}

void TestUserLoginAgent::digestIsSha256OfChallengeThenPassword()
{
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, password);
    Bytes const challengeBytes(challenge.begin(), challenge.end());
    Bytes const passwordBytes(password.begin(), password.end());

    ScriptedRig rig;
    Bytes sentDigest;
    // -1 lies outside what a byte-sized field can hold, so it shows that no login was seen.
    int sentSession = -1;
    int sentUser = -1;
    // The handlers turn the request itself into the reply by changing its mode to INF and sending
    // it back. They write to the test's locals by reference, which works because they are called
    // only while this test pumps the rig.
    rig.peer.device().setHandler<StatusCommand>([&](std::unique_ptr<StatusCommand> &&request) {
        request->mode = Mode::INF;
        request->hashAlgorithm = 1;
        request->loggedInUsers = 0x01; // someone else, not the operator
        rig.peer.reply(request);
    });
    rig.peer.device().setHandler<SessionCommand>([&](std::unique_ptr<SessionCommand> &&request) {
        // In a lambda a failing QCOMPARE returns from the lambda only: the failure is recorded, no
        // reply goes out and the test body carries on.
        QCOMPARE(request->hashAlgorithm, uint8_t(1));
        request->mode = Mode::INF;
        request->sessionId = 0x5c;
        request->data.assign(challengeBytes.begin(), challengeBytes.end());
        rig.peer.reply(request);
    });
    rig.peer.device().setHandler<LoginCommand>([&](std::unique_ptr<LoginCommand> &&request) {
        QCOMPARE(request->mode, Mode::SET);
        // Copied before the request is reused as the reply, since the digest is cleared from it a
        // few steps further on.
        sentDigest.assign(request->data.begin(), request->data.end());
        sentSession = request->sessionId;
        sentUser = request->userId;
        request->mode = Mode::INF;
        request->data.clear();
        rig.peer.reply(request);
    });

    rig.agent.setOperatorPassword(passwordBytes);
    rig.agent.start();
    rig.runToOutcome();

    QCOMPARE(rig.outcomes, QVector<bool>{true});
    QCOMPARE(sentSession, 0x5c);
    QCOMPARE(sentUser, 1);
    QByteArray const expected = sha256(challengeBytes, passwordBytes);
    QCOMPARE(QByteArray(reinterpret_cast<char const *>(sentDigest.data()), int(sentDigest.size())).toHex(),
             expected.toHex());
    // The static function must give the same digest as the one that was sent, so both are held
    // against the same independent result.
    auto const direct = fwup::UserLoginAgent::loginDigest(challengeBytes, passwordBytes);
    QCOMPARE(QByteArray(reinterpret_cast<char const *>(direct.data()), int(direct.size())).toHex(), expected.toHex());
}

void TestUserLoginAgent::hashAlgorithmOtherThanSha256Fails_data()
{
    QTest::addColumn<bool>("inSessionReply");
    QTest::newRow("status reply") << false;
    QTest::newRow("session reply") << true;
}

void TestUserLoginAgent::hashAlgorithmOtherThanSha256Fails()
{
    QFETCH(bool, inSessionReply);

    ScriptedRig rig;
    int statusRequests = 0;
    int sessionRequests = 0;
    int loginRequests = 0;
    rig.peer.device().setHandler<StatusCommand>([&](std::unique_ptr<StatusCommand> &&request) {
        ++statusRequests;
        request->mode = Mode::INF;
        // The agent accepts 1 and must reject 2. For the session row the status reply has to say
        // 1, or the agent would fail before asking for a session.
        request->hashAlgorithm = inSessionReply ? 1 : 2;
        rig.peer.reply(request);
    });
    rig.peer.device().setHandler<SessionCommand>([&](std::unique_ptr<SessionCommand> &&request) {
        ++sessionRequests;
        request->mode = Mode::INF;
        request->hashAlgorithm = 2;
        request->sessionId = 3;
        request->data.assign(4, 0xaa);
        rig.peer.reply(request);
    });
    // Counts only and never replies; the test expects it not to be called at all.
    rig.peer.device().setHandler<LoginCommand>([&](std::unique_ptr<LoginCommand> &&) { ++loginRequests; });

    rig.agent.setOperatorPassword(random_bytes(20));
    rig.agent.start();
    rig.runToOutcome();
    rig.letTimePass(700); // long enough for retries, were there any

    QCOMPARE(rig.outcomes, QVector<bool>{false});
    QVERIFY(rig.agent.isError());
    QCOMPARE(statusRequests, 1);
    // A bad status reply must stop the agent before any session request; a bad session reply must
    // stop it after exactly one.
    QCOMPARE(sessionRequests, inSessionReply ? 1 : 0);
    QCOMPARE(loginRequests, 0);
}

void TestUserLoginAgent::noRepliesGiveThreeStatusRequestsThenOneFailure()
{
    ScriptedRig rig;
    QVector<qint64> requestTimes;
    // Notes the time on the rig's clock and drops the request, so to the agent the device is
    // silent.
    rig.peer.device().setHandler<StatusCommand>(
        [&](std::unique_ptr<StatusCommand> &&) { requestTimes << rig.clock.now(); });

    rig.agent.setOperatorPassword(random_bytes(20));
    rig.agent.start();
    rig.runToOutcome();
    rig.letTimePass(1000);

    QCOMPARE(rig.outcomes, QVector<bool>{false});
    QCOMPARE(requestTimes.size(), 3);
    // The size check above guarantees three entries, so two gaps are compared. Only a lower bound
    // is tested, since the times are taken when the peer handles a request, not when the agent
    // sends it.
    for (int i = 1; i < requestTimes.size(); ++i)
        QVERIFY2(requestTimes[i] - requestTimes[i - 1] >= 240,
                 qPrintable(QStringLiteral("request %1 came %2 ms after the one before")
                                .arg(i)
                                .arg(requestTimes[i] - requestTimes[i - 1])));
}

void TestUserLoginAgent::logoutNoticeChangesNothing()
{
    ScriptedRig rig;
    // Sends a notice that answers no request. The test places one before the start, one ahead of
    // each reply and one after completion, so the agent meets it in its idle, waiting and finished
    // states.
    auto logoutNotice = [&] {
        auto notice = std::make_unique<LogoutCommand>(Mode::INF);
        rig.peer.reply(notice);
    };
    int requests = 0;
    rig.peer.device().setHandler<StatusCommand>([&](std::unique_ptr<StatusCommand> &&request) {
        ++requests;
        logoutNotice();
        request->mode = Mode::INF;
        request->hashAlgorithm = 1;
        rig.peer.reply(request);
    });
    rig.peer.device().setHandler<SessionCommand>([&](std::unique_ptr<SessionCommand> &&request) {
        ++requests;
        logoutNotice();
        request->mode = Mode::INF;
        request->hashAlgorithm = 1;
        request->sessionId = 9;
        rig.peer.reply(request);
    });
    rig.peer.device().setHandler<LoginCommand>([&](std::unique_ptr<LoginCommand> &&request) {
        ++requests;
        logoutNotice();
        request->mode = Mode::INF;
        rig.peer.reply(request);
    });

    logoutNotice();
    // Pumped by hand because the rig's loop is not running yet; the notice must be delivered
    // before the state is checked.
    rig.peer.pump();
    QCOMPARE(rig.agent.currentState(), fwup::UserLoginAgent::IDLE);

    rig.agent.setOperatorPassword(random_bytes(20));
    rig.agent.start();
    rig.runToOutcome();
    logoutNotice();
    rig.letTimePass(300);

    QCOMPARE(rig.outcomes, QVector<bool>{true});
    // One status request, one session request and one login: no notice was taken for a reply or
    // set off a repeat.
    QCOMPARE(requests, 3);
    QVERIFY(rig.agent.isCompleted());
}

// The names its log lines give the states, and the empty text of a value outside the enum.
void TestUserLoginAgent::stateNames()
{
    using Agent = fwup::UserLoginAgent;
    QCOMPARE(Agent::stateToString(Agent::IDLE), QStringLiteral("IDLE"));
    QCOMPARE(Agent::stateToString(Agent::AWAIT_SESSION), QStringLiteral("AWAIT_SESSION"));
    QCOMPARE(Agent::stateToString(Agent::ERROR), QStringLiteral("ERROR"));
    QCOMPARE(Agent::stateToString(Agent::LoginState(9)), QString());
    QCOMPARE(Agent::stateToString(Agent::LoginState(-1)), QString());
}

// Provides a main with a QCoreApplication, whose event loop the timers and qWait need, but no GUI.
// The moc output is included after it because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestUserLoginAgent)
#include "tst_user_login_agent.moc"
