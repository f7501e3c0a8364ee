// The user-settings record step on its own: which request each reply of the unit leads to, and why
// the step ends without the record when it does.
#include "fwup/firmware/user_settings_record_step.h"

#include "tests/support/message_capture.h"

#include <QtTest>

using fwup::UserSettingsRecordStep;
using Next = UserSettingsRecordStep::Next;
using Mode = tvsw::tessal::control::Mode;

namespace {

fwup::Version const kImage{2, 1, 12};

// The unit's reply, by letter: a digit is an INF reply for the version asked for, with that status;
// 'u' says the record is not supported, 'm' names another version, 'e' is an ERR reply, 'g' a GET.
UserSettingsRecordStep::Command reply(QChar letter)
{
    char const c = letter.toLatin1();
    UserSettingsRecordStep::Command answer(c == 'e' ? Mode::ERR : c == 'g' ? Mode::GET : Mode::INF);
    answer.major = kImage.major;
    answer.minor = c == 'm' ? kImage.minor + 1 : kImage.minor;
    answer.patch = kImage.patch;
    answer.isSupported = c == 'u' ? 0 : 1;
    answer.status = c >= '0' && c <= '9' ? uint8_t(c - '0') : 0;
    return answer;
}

char letter(Next next)
{
    switch (next) {
    case Next::NONE: return '-';
    case Next::SET: return 'S';
    case Next::GET: return 'G';
    case Next::WRITTEN: return 'W';
    case Next::FAILED: return 'F';
    }
    return '?';
}

// Each reply in turn, and the request that follows it, as the updater issues them; what each led to.
QString run(UserSettingsRecordStep &step, QString const &replies)
{
    QString nexts;
    std::unique_ptr<UserSettingsRecordStep::Command> request = step.get(kImage);
    Mode asked = Mode::GET;
    for (QChar const c : replies) {
        Next const next = step.take(reply(c));
        nexts += QLatin1Char(letter(next));
        if (next == Next::SET) {
            request = step.set();
            asked = Mode::SET;
        } else if (next == Next::GET) {
            request = step.get(kImage);
            asked = Mode::GET;
        }
        [&] {
            QCOMPARE(request->mode, asked);
            QCOMPARE((fwup::Version{request->major, request->minor, request->patch}), kImage);
        }();
    }
    return nexts;
}

} // namespace

class TestUserSettingsRecordStep : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void aStepCutShortIsForgotten();
};

// nexts: what each reply led to: S the SET, G another GET, W written, F given up, - nothing.
void TestUserSettingsRecordStep::replies_data()
{
    QTest::addColumn<QString>("replies");
    QTest::addColumn<QString>("nexts");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("line");

    QTest::newRow("written after the SET") << "02" << "SW" << "" << "status WRITTEN (success)";
    QTest::newRow("not supported") << "u" << "F"
                                   << "the detector answered that it does not support the record ('isSupported' false)"
                                   << "'isSupported' flag is false (unexpected)";
    QTest::newRow("fails after the SET") << "04" << "SF" << "the detector answered with status 4 (SERIALISE_ERROR)"
                                         << "status FAILED, SERIALISE_ERROR or BLOCK_WRITE_ERROR (error)";
    QTest::newRow("another version, ERR and GET ignored") << "meg2" << "---W" << ""
                                                         << "software version mismatch (ignoring)";
    // One GET, the SET, and ten GETs that find the record still not written.
    QTest::newRow("gives up after ten more GETs")
        << "0" + QString(11, '0') << "S" + QString(10, 'G') + "F"
        << "the detector still answered status 0 (not written) after 11 requests"
        << "StoreUserSettingsRecordCommand retry# 11 - giving up";
}

void TestUserSettingsRecordStep::replies()
{
    QFETCH(QString, replies);
    QFETCH(QString, nexts);
    QFETCH(QString, problem);
    QFETCH(QString, line);

    MessageCapture capture;
    UserSettingsRecordStep step;
    step.clear();
    QCOMPARE(run(step, replies), nexts);
    QCOMPARE(step.problem(), problem);
    QVERIFY2(!capture.debugLines().filter(line).isEmpty(), qPrintable(capture.lines().join('\n')));
}

// A step that ended by the reply time-out after its SET leaves nothing behind for the next update:
// the first reply that finds the record not written leads to the SET again.
void TestUserSettingsRecordStep::aStepCutShortIsForgotten()
{
    MessageCapture capture;
    UserSettingsRecordStep step;
    QCOMPARE(run(step, "0"), QString("S"));
    step.setProblem(QStringLiteral("no answer"));
    step.clear();
    QCOMPARE(step.problem(), QString());
    QCOMPARE(run(step, "0"), QString("S"));
}

QTEST_GUILESS_MAIN(TestUserSettingsRecordStep)
#include "tst_user_settings_record_step.moc"
