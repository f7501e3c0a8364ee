// What the log says when a unit refuses a request or leaves the bus during an update, and how long
// the update takes to end then, through the real updater and identifier against the simulator: each
// refusal is named with its command and status (never as a reply that did not come), a unit that
// leaves the bus ends the update at once with how far the transfer had got, and a user-settings
// record that is not stored is warned about while the update completes.
#include "tests/support/updater_fixture.h"

#include <QtTest>

using namespace updater_test;

namespace {

// A unit in its application at 3.1.2, to be updated to 3.1.3 (no user-settings record needed).
QString in_application(QString const &faults, QString const &extra = QString())
{
    return QString(R"({"softwareVersion": "3.1.2"%1, "faults": [%2]})").arg(extra, faults);
}

// The same at 3.1.3, going back to 2.1.12: the unit is asked to store its user-settings record first.
QString going_back(QString const &faults, QString const &extra = QString())
{
    return QString(R"({"softwareVersion": "3.1.3"%1, "faults": [%2]})").arg(extra, faults);
}

QString const refusesChunks = R"({"fault": "errReply", "command": 78, "mode": "SET", "errorStatus": 3, "times": "always"})";

} // namespace

class TestTessalKbuFailureReports : public QObject
{
    Q_OBJECT

private slots:
    void whatTheUnitDid_data();
    void whatTheUnitDid();
    void chunksSentAgainSayWhy();
};

void TestTessalKbuFailureReports::whatTheUnitDid_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("goingBack");
    QTest::addColumn<bool>("hideEndpointErrors");
    QTest::addColumn<UpdaterStatus>("status");
    QTest::addColumn<QStringList>("warnings"); // each begins one of the warnings
    QTest::addColumn<QStringList>("never");    // no warning holds any of these
    // The update ends at most withinMs after the (skip + 1)th send of the command in the mode, on the
    // updater's clock; -1: not measured.
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("withinMs");

    QString const noAnswer = "not received after retries";
    QString const disconnected = "Detector disconnected during the update, while waiting for ";
    int const reply = fwup::TessalKbuDetectorUpdater::RESPONSE_TIMEOUT_MS;
    int const sends = fwup::TessalKbuDetectorUpdater::MAX_REISSUES + 1;

    // Refused, the request is sent again after each reply time-out, as if unanswered; given up, it is
    // said to be refused.
    QTest::newRow("every chunk refused")
        << R"({"mode": "bootloader", "faults": [)" + refusesChunks + "]}" << false << false << UpdaterStatus::Failed
        << QStringList{"Update failed because the detector refused the file put request (command 78) with ERR status "
                       "3 - none of the 3500 bytes of the image had been written; the detector took none of the 4 "
                       "chunks sent"}
        << QStringList{noAnswer} << 78 << 1 << 0 << sends * reply + 100;
    QTest::newRow("product type refused")
        << in_application(R"({"fault": "errReply", "command": 20, "skip": 1})") << false << false
        << UpdaterStatus::Failed
        << QStringList{"Update failed because the detector refused the product type request (command 20) with ERR "
                       "status 1 - no part of the image had been written yet"}
        << QStringList{noAnswer} << 20 << 0 << 1 << 100;
    QTest::newRow("software version refused")
        << in_application(R"({"fault": "errReply", "command": 3, "skip": 1, "errorStatus": 4})") << false << false
        << UpdaterStatus::Failed
        << QStringList{"Update failed because the detector refused the software version request (command 3) with "
                       "ERR status 4"}
        << QStringList{noAnswer} << 3 << 0 << 1 << 100;
    // Any reply to a reset is taken as the reset: the road is the same, and the log says what it was.
    QTest::newRow("reset into the boot loader refused")
        << in_application(R"({"fault": "errReply", "command": 19, "times": "always"})") << false << false
        << UpdaterStatus::Failed
        << QStringList{"Detector refused the reset into its boot loader: the detector refused the reset into the "
                       "boot loader request (command 19) with ERR status 1 - taken as a restart all the same",
                       "Detector refused the reset into its boot loader (ERR status 1) and still runs its "
                       "application 10000 ms later",
                       "Update failed because the detector refused the reset into the boot loader request (command "
                       "19) with ERR status 1 again"}
        << QStringList{"Detector found running its application more than"} << -1 << 0 << 0 << -1;
    QTest::newRow("reset into the application refused")
        << R"({"mode": "bootloader", "faults": [{"fault": "errReply", "command": 5, "times": "always"}]})" << false
        << false << UpdaterStatus::Failed
        << QStringList{"Detector refused the reset into its application: the detector refused the reset into the "
                       "application request (command 5) with ERR status 1 - taken as a restart all the same",
                       "Detector refused the reset into its application (ERR status 1) and still runs its boot "
                       "loader 10000 ms later",
                       "Update failed because the detector still runs its boot loader after the image was written"}
        << QStringList{noAnswer, "Detector found running its boot loader more than"} << -1 << 0 << 0 << -1;
    QTest::newRow("login refused after the reset into its boot loader")
        << in_application(R"({"fault": "errReply", "command": 80, "skip": 1, "times": "always"})") << false << false
        << UpdaterStatus::Failed
        << QStringList{"Detector at \"SIM::0\" refused the operator password of the provisioning file \"",
                       "Update failed because the detector at \"SIM::0\" refused its login: the detector refused "
                       "the operator password of the provisioning file (login request, command 80, ERR status 1)"}
        << QStringList{"Invalid number of detectors found", "Command retry exceeded"} << 80 << 1 << 1 << 100;
    // Not stored, the record is warned about; the update goes on and completes.
    QTest::newRow("user-settings record refused")
        << going_back(R"({"fault": "errReply", "command": 105, "times": "always"})") << true << false
        << UpdaterStatus::Complete
        << QStringList{"User-settings record for software version \"2.1.12\" not stored: the detector refused the "
                       "store user-settings record request (command 105) with ERR status 1 - the update goes on "
                       "without it"}
        << QStringList{noAnswer} << -1 << 0 << 0 << -1;
    QTest::newRow("user-settings record failed")
        << going_back(QString(), R"(, "userSettingsStatuses": [0, 3])") << true << false << UpdaterStatus::Complete
        << QStringList{"User-settings record for software version \"2.1.12\" not stored: the detector answered with "
                       "status 3 (FAILED) - the update goes on without it"}
        << QStringList() << -1 << 0 << 0 << -1;
    QTest::newRow("user-settings record never written")
        << going_back(QString(), R"(, "userSettingsStatuses": [0, 1])") << true << false << UpdaterStatus::Complete
        << QStringList{"User-settings record for software version \"2.1.12\" not stored: the detector still answered "
                       "status 1 (not written) after 11 requests"}
        << QStringList() << -1 << 0 << 0 << -1;
    QTest::newRow("user-settings record not supported")
        << going_back(QString(), R"(, "userSettingsSupported": false)") << true << false << UpdaterStatus::Complete
        << QStringList{"User-settings record for software version \"2.1.12\" not stored: the detector answered that it "
                       "does not support the record"}
        << QStringList() << -1 << 0 << 0 << -1;

    // Gone while a reply is awaited, the unit is not waited for.
    QString const thirdChunk = disconnected
                               + "the reply to the file put request for the chunk at offset 2048 - 2048 of 3500 "
                                 "bytes of the image (58%) had been written, in 2 chunks";
    QTest::newRow("unplugged in the transfer")
        << in_application(R"({"fault": "unplug", "command": 78, "mode": "SET", "skip": 2})") << false << false
        << UpdaterStatus::Failed << QStringList{thirdChunk} << QStringList{noAnswer} << 78 << 1 << 2 << 3000;
    QTest::newRow("unplugged in the transfer, back after 3 s")
        << in_application(R"({"fault": "unplug", "command": 78, "mode": "SET", "skip": 2, "backAfterMs": 3000})")
        << false << false << UpdaterStatus::Failed << QStringList{thirdChunk} << QStringList{noAnswer} << 78 << 1 << 2
        << 3000;
    QTest::newRow("unplugged in the transfer, seen only on the bus")
        << in_application(R"({"fault": "unplug", "command": 78, "mode": "SET", "skip": 2})") << false << true
        << UpdaterStatus::Failed << QStringList{thirdChunk} << QStringList{noAnswer} << 78 << 1 << 2 << 3000;
    QTest::newRow("unplugged at the first product type request")
        << in_application(R"({"fault": "unplug", "command": 20, "skip": 1})") << false << false
        << UpdaterStatus::Failed
        << QStringList{disconnected + "the reply to the product type request - no part of the image had been written yet"}
        << QStringList{noAnswer} << 20 << 0 << 1 << 3000;
    // The login in the boot loader is the updater's fourth status request.
    QTest::newRow("unplugged at the login in the boot loader")
        << in_application(R"({"fault": "unplug", "command": 82, "skip": 3})") << false << false
        << UpdaterStatus::Failed
        << QStringList{disconnected + "its login - no part of the image had been written yet"}
        << QStringList{"Command retry exceeded", "login failed"} << 82 << 0 << 3 << 3000;
    QTest::newRow("unplugged at the login in the boot loader, seen only on the bus")
        << in_application(R"({"fault": "unplug", "command": 82, "skip": 3})") << false << true
        << UpdaterStatus::Failed
        << QStringList{disconnected + "its login - no part of the image had been written yet"}
        << QStringList{"Command retry exceeded", "login failed"} << 82 << 0 << 3 << 3000;
    // The identification after the reset into the boot loader logs in with the third status request.
    QString const identificationLogin = disconnected + "its login in its boot loader - no part of the image had been "
                                                       "written yet";
    QTest::newRow("unplugged at the identification's login in the boot loader")
        << in_application(R"({"fault": "unplug", "command": 82, "skip": 2})") << false << false
        << UpdaterStatus::Failed << QStringList{identificationLogin}
        << QStringList{"Can't locate", "Invalid number of detectors found"} << 82 << 0 << 2 << 3000;
    QTest::newRow("unplugged at the identification's login in the boot loader, back in its application")
        << in_application(R"({"fault": "unplug", "command": 82, "skip": 2, "backAfterMs": 1000})") << false << false
        << UpdaterStatus::Failed << QStringList{identificationLogin}
        << QStringList{"a second time", "more than 10000 ms"} << 82 << 0 << 2 << 3000;
    // The version check after the transfer is the fourth software-version request. The whole image
    // written, the unit is looked for again for as long as after a restart.
    QTest::newRow("unplugged at the version check")
        << in_application(R"({"fault": "unplug", "command": 3, "skip": 3})") << false << false
        << UpdaterStatus::Failed
        << QStringList{disconnected + "the reply to the software version request - the whole image (3500 bytes) had "
                                      "been written"}
        << QStringList{noAnswer} << 3 << 0 << 3 << 3000 + fwup::TessalKbuDetectorUpdater::RESTART_TIMEOUT_MS;
}

void TestTessalKbuFailureReports::whatTheUnitDid()
{
    QFETCH(QString, device);
    QFETCH(bool, goingBack);
    QFETCH(bool, hideEndpointErrors);
    QFETCH(UpdaterStatus, status);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, never);
    QFETCH(int, command);
    QFETCH(int, mode);
    QFETCH(int, skip);
    QFETCH(int, withinMs);

    Bench bench;
    bench.hideEndpointErrors = hideEndpointErrors;
    SimulatedDetector &unit = bench.addDetector(device);
    Bench::Firmware const firmware =
        goingBack ? bench.simFirmware("image", {2, 1, 12}, 3500) : bench.simFirmware("image", {3, 1, 3}, 3500);
    UpdateRun run(bench);
    qint64 endedAt = -1;
    connect(run.updater.get(), &fwup::DetectorUpdater::finished, [&] { endedAt = bench.clock.now(); });

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{status});
    expect_lines(run.capture, warnings);
    QStringList const written = run.capture.linesOf(QtWarningMsg);
    for (QString const &text : never)
        QVERIFY2(written.filter(text).isEmpty(), qPrintable(written.join('\n')));
    if (status == UpdaterStatus::Complete)
        QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    if (withinMs >= 0) {
        qint64 const from = bench.sentAt(uint16_t(command), mode, skip);
        QVERIFY(from >= 0);
        QVERIFY2(endedAt - from <= withinMs, qPrintable(QString("ended %1 ms after it").arg(endedAt - from)));
    }
}

// One chunk refused, one chunk's reply lost, one chunk asked for again: the image goes over, the
// figures count the chunks the unit took, and each chunk sent again says why.
void TestTessalKbuFailureReports::chunksSentAgainSayWhy()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(
        R"({"mode": "bootloader", "faults": [{"fault": "errReply", "command": 78, "mode": "SET", "skip": 10, )"
        R"("errorStatus": 3}, {"fault": "noReply", "command": 78, "mode": "SET", "skip": 30}, )"
        R"({"fault": "askAgain", "skip": 50}]})");
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 64 * 1024);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(int(bench.chunksSent().size()), 67);
    QStringList const lines = run.capture.lines();
    expect_lines(run.capture, {"Sending the chunk at offset 10240 again: the detector refused the file put request "
                               "(command 78) with ERR status 3",
                               "Sending the chunk at offset 29696 again: no answer within 5000 ms",
                               "Detector asks for the chunk at offset",
                               "Firmware image written: 65536 bytes in 64 chunks,"});
    QCOMPARE(lines.filter("Sending the chunk at offset").size(), 2);
}

QTEST_GUILESS_MAIN(TestTessalKbuFailureReports)
#include "tst_tessal_kbu_failure_reports.moc"
