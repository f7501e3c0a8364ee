// The agents' kit alone: which send a reply answers, for each way of matching an answer and each
// thing a refusal does, over sequences of sends, time-outs and replies.
#include "fwup/device/agents/device_state_machine.h"

#include "tests/support/test_clock.h"

#include "tvsw/tessal/command_header.h"

#include <QtTest>

#include <tuple>

namespace kit_test {
// Gives the namespace the meta-object that Q_ENUM_NS below registers Step in.
Q_NAMESPACE

enum class Step : qint32 { IDLE, ISSUE, WAIT, DONE };
Q_ENUM_NS(Step)

} // namespace kit_test

using kit_test::Step;
using fwup::AnswerMatch;
using fwup::OnRefusal;
using fwup::ReplyRole;

namespace {

constexpr qint64 kWaitMs = 250;
// A held reply becomes due 300 ms after it came and not earlier: the rows ask at 299 and at 300.
// This is longer than the 250 ms a request waits, so the two limits can be told apart.
constexpr qint64 kQuietMs = 300;

// The commands of the table, each with its rule.
constexpr uint16_t kStatus = 82;  // FIRST, SEND_AGAIN
constexpr uint16_t kType = 20;    // FIRST, FAIL
constexpr uint16_t kReset = 19;   // FIRST, ACCEPT
constexpr uint16_t kSession = 81; // LATEST, FAIL
constexpr uint16_t kLogin = 80;   // SESSION, FAIL
constexpr uint16_t kChunk = 78;   // OFFSET, SEND_AGAIN

// A reply as the kit reads it: its command and mode.
template <uint16_t Id>
struct Reply : tvsw::tessal::control::CommandHeader
{
    // The command is fixed at compile time, one type for each command, as the machine's take() is
    // handed a typed reply.
    static constexpr uint16_t COMMAND_ID = Id;
    explicit Reply(tvsw::tessal::control::Mode m)
        : CommandHeader(Id, m)
    {
    }
};

// Without a default case, a compiler that warns about switches can point out a role added later.
// The "?" is for a value that matches no case.
char const *role_name(ReplyRole role)
{
    switch (role) {
    case ReplyRole::ANSWER: return "ANSWER";
    case ReplyRole::REFUSED: return "REFUSED";
    case ReplyRole::FAILED: return "FAILED";
    case ReplyRole::LATER: return "LATER";
    case ReplyRole::HELD: return "HELD";
    case ReplyRole::LATE: return "LATE";
    case ReplyRole::UNASKED: return "UNASKED";
    }
    return "?";
}

// The error status is set on INF replies too. The rows still expect ANSWER for those, so it is the
// mode alone that makes a reply a refusal.
template <uint16_t Id>
ReplyRole take(fwup::DeviceStateMachine<Step> &machine, bool refused, std::optional<quint64> key)
{
    Reply<Id> reply(refused ? tvsw::tessal::control::Mode::ERR : tvsw::tessal::control::Mode::INF);
    reply.errorStatus = 3;
    return machine.take(reply, key);
}

// Turns the command number read from a step into the matching Reply type. A command added to the
// table needs a case here, or its replies go in as command 1, which is not declared to the
// machine.
ReplyRole take(fwup::DeviceStateMachine<Step> &machine, uint16_t command, bool refused, std::optional<quint64> key)
{
    switch (command) {
    case kStatus: return take<kStatus>(machine, refused, key);
    case kType: return take<kType>(machine, refused, key);
    case kReset: return take<kReset>(machine, refused, key);
    case kSession: return take<kSession>(machine, refused, key);
    case kLogin: return take<kLogin>(machine, refused, key);
    case kChunk: return take<kChunk>(machine, refused, key);
    default: return take<1>(machine, refused, key);
    }
}

// "78@1024": the command and the key its content names.
std::pair<uint16_t, std::optional<quint64>> command_of(QString const &text)
{
    // "78@1024" gives command 78 with key 1024, "20" gives command 20 with no key. No key is not
    // the same as key 0: "78" and "78@0" are matched in different ways.
    QStringList const parts = text.split('@');
    std::optional<quint64> key;
    if (parts.size() > 1)
        key = parts[1].toULongLong();
    return {uint16_t(parts[0].toUInt()), key};
}

} // namespace

class TestDeviceStateMachine : public QObject
{
    Q_OBJECT

private slots:
    void whichSendAReplyAnswers_data();
    void whichSendAReplyAnswers();
};

void TestDeviceStateMachine::whichSendAReplyAnswers_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("outcomes"); // of the reply, timeout and due steps, in order

    // issue C[@K]: a fresh request, awaited for 250 ms; timeout: at its deadline, back to the issuing
    // state (at most two re-issues); again: the request goes out again; wait N; reply/err C[@K]: an
    // INF or ERR reply; due: whether a held reply is now the answer; done: the agent stops; forget: a
    // new connection; look [reply/err C]: the last look at the deadline, which finds that reply or
    // nothing, and whether it gave the request its answer.
    QTest::newRow("answer in time") << "issue 20; reply 20" << "ANSWER";
    QTest::newRow("answer after the deadline, before the request goes again")
        << "issue 82; wait 250; timeout; reply 82" << "again ANSWER";
    // Two sends may bring two replies. The first is the answer whichever send it belongs to, and
    // the second is LATE, not UNASKED.
    QTest::newRow("answer to the first send after the second went")
        << "issue 82; wait 250; timeout; again; reply 82; reply 82" << "again ANSWER LATE";
    // reissue(2) allows the time-outs at 250 and 500 ms to send again, which makes three sends in
    // all; the one at 750 ms gives up.
    QTest::newRow("no answer to three sends") << "issue 82; wait 250; timeout; again; wait 250; timeout; again; "
                                                 "wait 250; timeout"
                                              << "again again given-up";
    // One send accounts for one reply, so here the second has no send left to belong to.
    QTest::newRow("a copy of the answer") << "issue 20; reply 20; reply 20" << "ANSWER UNASKED";
    // The first request went out twice and had one answer, so one of its sends is still open when
    // the second request goes. The next reply is counted to that older send and is LATE; only the
    // one after it answers the new request.
    QTest::newRow("an answer to a request before the one awaited")
        << "issue 82; wait 250; timeout; again; reply 82; issue 82; reply 82; reply 82" << "again ANSWER LATE ANSWER";
    QTest::newRow("an answer on an earlier connection") << "issue 20; forget; reply 20" << "UNASKED";
    QTest::newRow("a reply of another command") << "issue 20; reply 82; reply 20" << "UNASKED ANSWER";

    // A refusal that is to be sent again does not start the new send itself: the request waits on
    // to its deadline and goes again from the time-out.
    QTest::newRow("refused, sent again") << "issue 82; err 82; wait 250; timeout; again; reply 82"
                                         << "REFUSED again ANSWER";
    QTest::newRow("refused after its deadline, sent again") << "issue 82; wait 250; timeout; err 82; again; reply 82"
                                                            << "again REFUSED ANSWER";
    QTest::newRow("refused, the agent fails") << "issue 20; err 20" << "FAILED";
    // ACCEPT turns the ERR into the answer, and it uses up the only send, so the INF behind it is
    // UNASKED.
    QTest::newRow("refused, taken as the answer") << "issue 19; err 19; reply 19" << "ANSWER UNASKED";
    // Command 20 fails its agent on a refusal, but not once the request has its answer: the ERR
    // belongs to the other send and is only LATE.
    QTest::newRow("a late refusal") << "issue 20; wait 250; timeout; again; reply 20; err 20" << "again ANSWER LATE";

    // The second reply to 81 comes while login 80 is awaited and is still reported as LATER, so
    // that the agent can put it in place of the one it took.
    QTest::newRow("latest: a later answer replaces the one taken")
        << "issue 81; wait 250; timeout; again; reply 81; issue 80@7; reply 81" << "again ANSWER LATER";
    QTest::newRow("latest: after the agent stopped") << "issue 81; wait 250; timeout; again; reply 81; done; reply 81"
                                                     << "again ANSWER LATE";
    QTest::newRow("latest: a late refusal") << "issue 81; wait 250; timeout; again; reply 81; err 81"
                                            << "again ANSWER LATE";
    // A new request 81 closes the earlier one: the reply left over from the earlier second send is
    // now LATE and no longer LATER.
    QTest::newRow("latest: answers to an earlier request")
        << "issue 81; wait 250; timeout; again; reply 81; issue 81; reply 81; reply 81" << "again ANSWER LATE ANSWER";

    QTest::newRow("session: the acceptance of the session") << "issue 80@5; reply 80@5" << "ANSWER";
    // A reply that names session 6 leaves the request for session 5 unanswered, so its deadline
    // still runs out and it goes again.
    QTest::newRow("session: another session's acceptance, then the time-out sends it again")
        << "issue 80@5; reply 80@6; wait 250; timeout; again; reply 80@5" << "LATE again ANSWER";
    // By order alone the reply would fall to the send for session 5, the older of the two. The key
    // it names decides, and that is the session awaited.
    QTest::newRow("session: named, though the order of sends gives it to an earlier login")
        << "issue 80@5; issue 80@6; reply 80@6" << "ANSWER";
    QTest::newRow("session: the answer to the first send, after the deadline")
        << "issue 80@5; wait 250; timeout; again; reply 80@5; reply 80@5" << "again ANSWER LATE";
    // The refusal names no session, so it cannot be matched by key and still has to fail the
    // request awaited.
    QTest::newRow("session: refused") << "issue 80@5; err 80" << "FAILED";

    // A chunk's answer names the offset wanted next: the chunk at 0 is answered by 1024.
    QTest::newRow("offset: the next chunk's offset") << "issue 78@0; reply 78@1024" << "ANSWER";
    // A reply that names the awaited chunk's own offset is ambiguous: a copy of the answer before
    // it, or a wish to have the chunk again. It is held until something decides. Here 2048 comes
    // 200 ms later, which proves 1024 a copy, and nothing is left to fall due.
    QTest::newRow("offset: a copy ahead of the answer")
        << "issue 78@1024; reply 78@1024; wait 200; reply 78@2048; due" << "HELD ANSWER+copy not-due";
    QTest::newRow("offset: two copies ahead of the answer")
        << "issue 78@1024; reply 78@1024; reply 78@1024; wait 299; due; reply 78@2048" << "HELD HELD not-due ANSWER+copy";
    // With no other reply for 300 ms the held one becomes the answer. The request is then closed,
    // and 2048 finds no send to belong to.
    QTest::newRow("offset: asked for again, after the quiet")
        << "issue 78@1024; reply 78@1024; wait 299; due; wait 1; due; reply 78@2048" << "HELD not-due due UNASKED";
    // A refusal settles the question as well: the held reply is passed over as a copy and does not
    // fall due later.
    QTest::newRow("offset: a refusal behind a copy") << "issue 78@1024; reply 78@1024; err 78; due"
                                                     << "HELD REFUSED+copy not-due";
    // How such a copy comes about: chunk 0 went twice, so 1024 comes twice, the second time when
    // the chunk at 1024 is already awaited.
    QTest::newRow("offset: a chunk sent twice, its second answer ahead of the next chunk's")
        << "issue 78@0; wait 250; timeout; again; reply 78@1024; issue 78@1024; reply 78@1024; reply 78@2048"
        << "again ANSWER HELD ANSWER+copy";
    QTest::newRow("offset: the next chunk's answer after a lost one")
        << "issue 78@0; wait 250; timeout; again; reply 78@1024" << "again ANSWER";
    // The request carries no offset to compare with, so the reply counts by the order of sends and
    // is not held, although it names 0.
    QTest::newRow("offset: in the wait for the first offset, by the order of sends")
        << "issue 78; reply 78@0" << "ANSWER";
    // The reply's role is noted inside the look, so it stands ahead of the look's own result.
    QTest::newRow("look: a reply found at the deadline") << "issue 82; wait 250; look reply 82" << "ANSWER found";
    QTest::newRow("look: nothing found, the request goes again")
        << "issue 82; wait 250; look; timeout; again; reply 82" << "not-found again ANSWER";
    // A refusal is no answer, so the look reports nothing found and the time-out still sends the
    // request again.
    QTest::newRow("look: a refusal found, the request goes again")
        << "issue 82; wait 250; look err 82; timeout; again; reply 82" << "REFUSED not-found again ANSWER";
    // An answer the agent took in time but could not use: the look finds nothing new.
    QTest::newRow("look: answered before the deadline") << "issue 20; reply 20; wait 250; look" << "ANSWER not-found";
    // A held reply counts as found, which keeps the request from being sent again while the quiet
    // time decides.
    QTest::newRow("look: a chunk's own offset, held") << "issue 78@1024; wait 250; look reply 78@1024"
                                                       << "HELD found";
    // Forgetting the sends drops the held reply too; otherwise it would fall due at 300 ms for a
    // request that is gone.
    QTest::newRow("offset: a held reply given up with the request")
        << "issue 78@1024; reply 78@1024; forget; wait 300; due" << "HELD not-due";
}

// Plays the steps of a row on one machine and collects a word for each outcome. Steps such as
// issue, wait and done add no word, so the outcomes do not line up with the steps one to one.
void TestDeviceStateMachine::whichSendAReplyAnswers()
{
    QFETCH(QString, steps);
    QFETCH(QString, outcomes);

    // Time passes only in the wait steps, so a deadline can be met to the millisecond.
    TestClock clock;
    fwup::DeviceStateMachine<Step> machine(clock.function(), {Step::ISSUE, Step::WAIT});
    machine.declare(kStatus, AnswerMatch::FIRST, OnRefusal::SEND_AGAIN);
    machine.declare(kType, AnswerMatch::FIRST, OnRefusal::FAIL);
    machine.declare(kReset, AnswerMatch::FIRST, OnRefusal::ACCEPT);
    machine.declare(kSession, AnswerMatch::LATEST, OnRefusal::FAIL);
    machine.declare(kLogin, AnswerMatch::SESSION, OnRefusal::FAIL);
    machine.declare(kChunk, AnswerMatch::OFFSET, OnRefusal::SEND_AGAIN, kQuietMs);
    machine.start(Step::ISSUE);

    // Kept from step to step: "again" names no command and repeats the last one issued, key
    // included.
    uint16_t command = 0;
    std::optional<quint64> key;
    QStringList seen;
    for (QString const &step : steps.split(QStringLiteral("; "))) {
        QStringList const words = step.split(' ');
        QString const verb = words[0];
        if (verb == "issue") {
            std::tie(command, key) = command_of(words[1]);
            machine.moveTo(Step::ISSUE);
            machine.await(Step::WAIT, command, kWaitMs, key);
        } else if (verb == "again") {
            // The time-out must have put the machine back in its issuing state before the request
            // goes again.
            QCOMPARE(machine.state, Step::ISSUE);
            machine.await(Step::WAIT, command, kWaitMs, key);
        } else if (verb == "wait") {
            clock.advance(words[1].toLongLong());
        } else if (verb == "timeout") {
            // The rows wait exactly 250 ms, so a request counts as overdue at its deadline, not
            // just after it.
            QVERIFY2(machine.overdue(), qPrintable(step));
            seen << (machine.reissue(2) ? "again" : "given-up");
        } else if (verb == "reply" || verb == "err") {
            auto const [id, named] = command_of(words[1]);
            ReplyRole const role = take(machine, id, verb == "err", named);
            seen << QString(role_name(role)) + (machine.passedOverCopy() ? "+copy" : "");
            // Does what an agent would do with its answer and leaves the wait. After HELD, REFUSED
            // or LATE the request stays awaited.
            if (role == ReplyRole::ANSWER)
                machine.moveTo(Step::ISSUE);
        } else if (verb == "look") {
            // Set anew for each look, since it refers to the words of this step. With no reply
            // named it takes nothing, like a look that finds the line empty.
            machine.setLastLook([&] {
                if (words.size() < 3)
                    return;
                auto const [id, named] = command_of(words[2]);
                seen << role_name(take(machine, id, words[1] == "err", named));
            });
            seen << (machine.takeLastLook() ? "found" : "not-found");
        } else if (verb == "due") {
            seen << (machine.takeHeldAnswer() ? "due" : "not-due");
        } else if (verb == "done") {
            machine.moveTo(Step::DONE);
        } else if (verb == "forget") {
            machine.forgetSends();
        } else {
            // QFAIL ends the row at once, so a misspelt verb cannot pass as a step without an
            // outcome.
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    // Compared as one text, so a missing, extra or misplaced outcome fails the row too.
    QCOMPARE(seen.join(' '), outcomes);
}

QTEST_GUILESS_MAIN(TestDeviceStateMachine)
#include "tst_device_state_machine.moc"
