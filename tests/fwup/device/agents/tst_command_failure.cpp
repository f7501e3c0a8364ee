// What a device agent's failure says in a log line, and the warnings an update builds on it.
#include "fwup/device/agents/command_failure.h"

#include <QtTest>

using fwup::CommandFailure;

// The test table carries its values through Qt's meta-type system, which needs this declaration
// before CommandFailure can be a column.
Q_DECLARE_METATYPE(CommandFailure)

namespace {

constexpr uint16_t kProductType = 20;
constexpr uint16_t kResetToBootloader = 19;
constexpr uint16_t kFilePut = 78;

// Takes a copy and hands it back, so that a row can build a failure and mark it late in one
// expression.
CommandFailure late(CommandFailure failure)
{
    failure.lateAnswers = true;
    return failure;
}

} // namespace

class TestCommandFailure : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two by the _data suffix and runs updateWarnings once for each row added
    // here.
    void updateWarnings_data();
    void updateWarnings();
};

// Each warning names the request and its command, and a late answer; an update that ends on a request
// left unanswered says so in the words it has always used.
void TestCommandFailure::updateWarnings_data()
{
    QTest::addColumn<CommandFailure>("failure");
    // Picks the function that makes the text: "failed", "again" or "reset".
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("text");

    // noAnswer(20, 4) has to come out as "command 20" and "sent 4 times"; the progress text
    // follows the dash.
    QTest::newRow("no answer, the update ends")
        << CommandFailure::noAnswer(kProductType, 4) << "failed"
        << "Update failed because response to command was not received after retries: no answer to the product "
           "type request (command 20), sent 4 times - 12 of 24 bytes";
    QTest::newRow("refused, the update ends")
        << CommandFailure::refused(kFilePut, 3) << "failed"
        << "Update failed because the detector refused the file put request (command 78) with ERR status 3 - 12 of "
           "24 bytes";
    // The late mark adds its clause after the ERR status and before the progress, which stays
    // last.
    QTest::newRow("refused, answers late, the update ends")
        << late(CommandFailure::refused(kFilePut, 1)) << "failed"
        << "Update failed because the detector refused the file put request (command 78) with ERR status 1; the "
           "detector answers some requests later than the program waits for them - 12 of 24 bytes";
    // Neither this warning nor the next one is given a progress text, so none may show up in them.
    QTest::newRow("refused twice")
        << CommandFailure::refused(kResetToBootloader, 2) << "again"
        << "Update failed because the detector refused the reset into the boot loader request (command 19) with "
           "ERR status 2 again";
    QTest::newRow("refused reset, taken as a restart")
        << CommandFailure::refused(kResetToBootloader, 2) << "reset"
        << "Detector refused the reset into its boot loader: the detector refused the reset into the boot loader "
           "request (command 19) with ERR status 2 - taken as a restart all the same, and looked for in its boot "
           "loader";
}

void TestCommandFailure::updateWarnings()
{
    QFETCH(CommandFailure, failure);
    QFETCH(QString, warning);
    QFETCH(QString, text);

    // Only the first branch passes the progress. The last one takes whatever word is left, so a
    // new kind of warning needs a branch ahead of it.
    if (warning == "failed")
        QCOMPARE(fwup::update_failed_text(failure, QStringLiteral("12 of 24 bytes")), text);
    else if (warning == "again")
        QCOMPARE(fwup::refused_again_text(failure), text);
    else
        QCOMPARE(fwup::refused_reset_text(failure, QStringLiteral("boot loader")), text);
}

QTEST_GUILESS_MAIN(TestCommandFailure)
#include "tst_command_failure.moc"
