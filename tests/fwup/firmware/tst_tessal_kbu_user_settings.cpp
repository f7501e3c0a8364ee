// The user-settings step of the updater against a simulated unit in its application, with the
// Orvanel version table: a unit at 3.1.3 (record version 2) going back to a 2.x image (record 1)
// must store its user-settings record for the image first.
#include "tests/support/updater_fixture.h"

#include "tvsw/tessal/store_user_settings_record_command.h"

#include <QtTest>

using namespace updater_test;
using UserSettings = control::StoreUserSettingsRecordCommand;

namespace {

QStringList const kIdentification{"20G", "82G", "81G", "80S", "75G", "35G", "56G", "17G", "3G"};

// Every user-settings reply names another version than the one asked for.
std::vector<Bytes> other_version(int, Bytes const &reply)
{
    if (command_id(reply) != UserSettings::COMMAND_ID || command_mode(reply) != int(control::Mode::INF))
        return {reply};
    UserSettings answer = *decode_command<UserSettings>(reply);
    answer.patch = uint8_t(answer.patch - 1);
    return {encode_command(answer)};
}

// Runs until the update has gone on to the reset into the boot loader.
bool runToBootLoaderReset(Bench &bench, UpdateRun &run)
{
    return bench.runUntil(*run.updater,
                          [&bench] { return bench.count(control::SoftwareResetToBootloaderCommand::COMMAND_ID, 1) > 0; });
}

} // namespace

class TestTessalKbuUserSettings : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void secondUpdateOfTheSameUpdaterAsksLikeTheFirst();
    void laterCommandGetsItsOwnReissues();
};

void TestTessalKbuUserSettings::outcomes_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("otherVersion");
    QTest::addColumn<QStringList>("requests"); // the user-settings commands, in order
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("minimumGapMs");     // between successive requests, on the updater's clock

    QString const failed = "StoreUserSettingsRecordCommand: INF: status FAILED, SERIALISE_ERROR or BLOCK_WRITE_ERROR (error)";
    QStringList tenMore;
    for (int i = 0; i < 10; ++i)
        tenMore << "105G";

    QTest::newRow("not needed for an image of the same record version")
        << "{}" << "3.2.0" << false << QStringList{} << QStringList{"Skipping ISSUE_GET_STORE_USER_SETTINGS"} << 0;
    QTest::newRow("not supported")
        << R"({"userSettingsSupported": false})" << "2.1.12" << false << QStringList{"105G"}
        << QStringList{"StoreUserSettingsRecordCommand: INF: 'isSupported' flag is false (unexpected)",
                       "STORE_USER_SETTINGS_ERROR"}
        << 0;
    QTest::newRow("status 3 at the first request")
        << R"({"userSettingsStatuses": [3]})" << "2.1.12" << false << QStringList{"105G"}
        << QStringList{failed, "STORE_USER_SETTINGS_ERROR"} << 0;
    QTest::newRow("status 4 after the SET")
        << R"({"userSettingsStatuses": [0, 4]})" << "2.1.12" << false << QStringList{"105G", "105S"}
        << QStringList{failed, "STORE_USER_SETTINGS_ERROR"} << 0;
    QTest::newRow("status 5 when asked again")
        << R"({"userSettingsStatuses": [0, 1, 5]})" << "2.1.12" << false << QStringList{"105G", "105S", "105G"}
        << QStringList{failed, "STORE_USER_SETTINGS_ERROR"} << 0;
    QTest::newRow("never written")
        << R"({"userSettingsStatuses": [0]})" << "2.1.12" << false << QStringList{"105G", "105S"} + tenMore
        << QStringList{"ISSUE_SET_STORE_USER_SETTINGS: software version  \"2.1.12\"",
                       "StoreUserSettingsRecordCommand retry# 11 - giving up", "STORE_USER_SETTINGS_ERROR"}
        << 0;
    QTest::newRow("replies for another version")
        << "{}" << "2.1.12" << true << QStringList{"105G", "105G", "105G", "105G"}
        << QStringList{"StoreUserSettingsRecordCommand: INF: software version mismatch (ignoring)",
                       "Did not receive response within 5000 ms in state WAITING_INF_STORE_USER_SETTINGS - issuing "
                       "attempt 4",
                       "STORE_USER_SETTINGS_ERROR"}
        << 5000;
}

// Whatever the step's outcome, the update goes on with the reset into the boot loader.
void TestTessalKbuUserSettings::outcomes()
{
    QFETCH(QString, device);
    QFETCH(QString, image);
    QFETCH(bool, otherVersion);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, lines);
    QFETCH(int, minimumGapMs);

    Bench bench;
    SimulatedDetector &unit = bench.addDetector(device);
    if (otherVersion)
        bench.tamper = other_version;
    Bench::Firmware const firmware = bench.simFirmware("image", fwup::version_from_string(image), 3000);
    UpdateRun run(bench);

    QVERIFY(run.updater->startUpdate(Bench::identityOf(unit), Bench::location(0), firmware.info));
    QVERIFY(runToBootLoaderReset(bench, run));

    QCOMPARE(bench.allCommands(), (kIdentification + QStringList{"20G", "82G", "3G"} + requests + QStringList{"19S"}));
    expect_lines(run.capture, lines);
    qint64 previous = -1;
    for (SentCommand const &c : bench.sent) {
        if (command_id(c.frame) != UserSettings::COMMAND_ID)
            continue;
        if (previous >= 0)
            QVERIFY2(c.atMs - previous >= minimumGapMs, qPrintable(QString::number(c.atMs - previous)));
        previous = c.atMs;
        UserSettings const request = *decode_command<UserSettings>(c.frame);
        QCOMPARE(fwup::version_to_string({request.major, request.minor, request.patch}), image);
    }
}

// A first update whose SET went unanswered leaves the step's counters behind; the next update of the
// same updater still answers "not written yet" with the SET.
void TestTessalKbuUserSettings::secondUpdateOfTheSameUpdaterAsksLikeTheFirst()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(R"({"userSettingsStatuses": [0], "faults": [
        {"fault": "noReply", "command": 105, "mode": "SET", "times": "always"},
        {"fault": "unplug", "command": 19, "backAfterMs": 100000}]})");
    Bench::Firmware const firmware = bench.simFirmware("image", {2, 1, 12}, 3000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));
    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Failed});
    QCOMPARE(bench.allCommands(),
             (kIdentification + QStringList{"20G", "82G", "3G", "105G", "105S", "105S", "105S", "105S", "19S"}));

    bench.clock.advance(100000);
    QVERIFY(unit.isPresent());
    bench.sent.clear();
    QVERIFY(run.updater->startUpdate(Bench::identityOf(unit), Bench::location(0), firmware.info));
    QVERIFY(runToBootLoaderReset(bench, run));
    QCOMPARE(bench.allCommands(),
             (kIdentification + QStringList{"20G", "82G", "3G", "105G", "105S", "105S", "105S", "105S", "19S"}));
}

// Three unanswered user-settings requests, then an unanswered restart: the file-put request in the
// boot loader after the restart still gets its three re-issues before the update fails. (A
// product-type request that goes unanswered right after a restart sends the updater back to
// looking for the unit instead.)
void TestTessalKbuUserSettings::laterCommandGetsItsOwnReissues()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(R"({"faults": [
        {"fault": "noReply", "command": 105, "times": "always"},
        {"fault": "noReply", "command": 19},
        {"fault": "noReply", "command": 78, "times": "always"}]})");
    Bench::Firmware const firmware = bench.simFirmware("image", {2, 1, 12}, 3000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Failed});
    QCOMPARE(bench.allCommands(),
             (kIdentification + QStringList{"20G", "82G", "3G", "105G", "105G", "105G", "105G", "19S"}
              + QStringList{"20G", "82G", "81G", "80S", "35G", "56G", "17G"}
              + QStringList{"20G", "82G", "78G", "78G", "78G", "78G"}));
    expect_lines(run.capture,
                 {"Timed out waiting for response to WAITING_INF_RESET_TO_BOOTLOADER",
                  "Update process FAILED because 3 responses in state WAITING_INF_GET_FILE_PUT_LPD were not received"});
}

QTEST_GUILESS_MAIN(TestTessalKbuUserSettings)
#include "tst_tessal_kbu_user_settings.moc"
