// A unit that is away from the bus for a while after each reset, as a real USB unit is while it
// enumerates again and its boot loader or application starts, and that may first stay on the bus in
// its old mode for a moment: the updater looks for it again, at a gentle pace, until
// RESTART_TIMEOUT_MS have passed since the restart, and only then gives up.
#include "tests/support/updater_fixture.h"

#include <QtTest>

#include <algorithm>
#include <iterator>
#include <limits>

using namespace updater_test;

namespace {

using Mode = SimulatedDetector::Mode;

// A unit in its application at 3.1.2, to be updated to 3.1.3 (no user-settings record needed).
QString from_application(QString const &extra)
{
    return QString(R"({"softwareVersion": "3.1.2"%1})").arg(extra.isEmpty() ? QString() : ", " + extra);
}

QString from_bootloader(QString const &extra)
{
    return QString(R"({"mode": "bootloader", %1})").arg(extra);
}

} // namespace

class TestTessalKbuRestart : public QObject
{
    Q_OBJECT

private slots:
    void awayAfterReset_data();
    void awayAfterReset();
    void looksAgainAtAPace();
    void unitAboutToLeaveIsNotIdentified_data();
    void unitAboutToLeaveIsNotIdentified();
    void unitLeavingDuringTheFinalCheck_data();
    void unitLeavingDuringTheFinalCheck();
    void glitchAfterTheImageIsWritten_data();
    void glitchAfterTheImageIsWritten();
};

void TestTessalKbuRestart::awayAfterReset_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<UpdaterStatus>("status");
    QTest::addColumn<int>("toBootloader"); // resets the unit went through
    QTest::addColumn<int>("toApplication");
    QTest::addColumn<int>("transfers");    // file-put GETs: one per transfer begun
    QTest::addColumn<QStringList>("lines");
    // From the restart (the last reset command, or startUpdate when none was sent) to finished, on
    // the updater's clock: at least the first, at most the second; -1 when not looked at.
    QTest::addColumn<int>("endsFrom");
    QTest::addColumn<int>("endsBy");

    QString const cannotLocate = "Can't locate a detector to update: ";
    QString const notBackToBootloader = cannotLocate + "it was not back on the bus within 10000 ms of its restart "
                                                       "into its boot loader - last seen running its application at "
                                                       "\"SIM::0\"";
    QString const notBackToApplication = cannotLocate + "it was not back on the bus within 10000 ms of its restart "
                                                        "into its application - last seen running its boot loader at "
                                                        "\"SIM::0\"";
    QStringList const completed{"Firmware update completed successfully"};

    QTest::newRow("back at once") << from_application(R"("resetDurationMs": 0)") << UpdaterStatus::Complete << 1 << 1
                                  << 1 << completed << -1 << -1;
    QTest::newRow("away 1500 ms") << from_application(R"("resetDurationMs": 1500)") << UpdaterStatus::Complete << 1
                                  << 1 << 1 << completed << -1 << -1;
    QTest::newRow("away 4000 ms") << from_application(R"("resetDurationMs": 4000)") << UpdaterStatus::Complete << 1
                                  << 1 << 1 << completed << -1 << -1;
    QTest::newRow("away 15000 ms") << from_application(R"("resetDurationMs": 15000)") << UpdaterStatus::Failed << 1
                                   << 0 << 0 << QStringList{notBackToBootloader} << 10000 << 11000;
    QTest::newRow("slow reset") << from_application(R"("faults": [{"fault": "slowReset"}])") << UpdaterStatus::Failed
                                << 1 << 0 << 0 << QStringList{notBackToBootloader} << 10000 << 11000;
    QTest::newRow("slow reset into the application")
        << from_bootloader(R"("faults": [{"fault": "slowReset"}])") << UpdaterStatus::Failed << 0 << 1 << 1
        << QStringList{notBackToApplication} << 10000 << 11000;
    // Without a reply the restart is taken as done after RESTART_TIMEOUT_MS; the unit has as long
    // again from then on.
    QTest::newRow("restart reply lost, away 15000 ms")
        << from_bootloader(R"("resetDurationMs": 15000, "faults": [{"fault": "noReply", "command": 5}])")
        << UpdaterStatus::Complete << 0 << 1 << 1 << completed << -1 << -1;
    QTest::newRow("restart reply lost, away 25000 ms")
        << from_bootloader(R"("resetDurationMs": 25000, "faults": [{"fault": "noReply", "command": 5}])")
        << UpdaterStatus::Failed << 0 << 1 << 1 << QStringList{notBackToApplication} << 20000 << 21000;
    // What is found once the unit is back is judged at once.
    QTest::newRow("another serial number after 1500 ms away")
        << from_application(
               R"("resetDurationMs": 1500, "faults": [{"fault": "changeAfterReset", "serialNumber": "ffeeddccbbaa99887766554433221100"}])")
        << UpdaterStatus::Failed << 1 << 0 << 0
        << QStringList{"We intended to update unit with S/N \"5a000000000000000000000000000001\" but now we can only "
                       "find \"ffeeddccbbaa99887766554433221100\""}
        << 1500 << 5000;
    // A real unit stays on the bus for a moment after its reset reply, silent or still answering as
    // before; found in the mode it was reset out of, it has not restarted yet. 2500 ms is longer
    // than the identification's pause in the application.
    for (int linger : {150, 600, 2500}) {
        for (bool answers : {false, true}) {
            if (linger > 600 && !answers)
                continue;
            QTest::addRow("lingers %s for %d ms", answers ? "answering" : "silent", linger)
                << from_application(QString(R"("resetDurationMs": 1500, "lingerMs": %1, "lingerAnswers": %2)")
                                        .arg(linger)
                                        .arg(answers ? "true" : "false"))
                << UpdaterStatus::Complete << 1 << 1 << 1 << completed << -1 << -1;
        }
    }
    // Past the window, what is found stands, and the log says what it was.
    QTest::newRow("still in the application past the restart window")
        << from_application(R"("lingerMs": 20000, "lingerAnswers": true)") << UpdaterStatus::Failed << 1 << 0 << 0
        << QStringList{"Detector found running its application more than 10000 ms after the reset into its boot loader"}
        << -1 << -1;
    QTest::newRow("still in the boot loader past the restart window")
        << from_bootloader(R"("lingerMs": 20000, "lingerAnswers": true)") << UpdaterStatus::Failed << 0 << 1 << 1
        << QStringList{"Detector found running its boot loader more than 10000 ms after the reset into its application"}
        << 10000 << 11000;
    // Gone again between its identification and the updater's first request, and back a moment later.
    QTest::newRow("gone again right after the identification")
        << from_application(R"("resetDurationMs": 1500, "faults": [{"fault": "unplug", "command": 20, "skip": 5, "backAfterMs": 1500}])")
        << UpdaterStatus::Complete << 1 << 1 << 1
        << (completed + QStringList{"The product type request after the restart went unanswered"}) << -1 << -1;
    // The first re-location follows no restart: a unit that does not identify ends the update there.
    QTest::newRow("gone at the first re-location")
        << from_bootloader(R"("faults": [{"fault": "unplug", "command": 20, "backAfterMs": 1500}])")
        << UpdaterStatus::Failed << 0 << 0 << 0
        << QStringList{"Invalid number of detectors found: none identified, at \"SIM::0\" - no answer to the product "
                       "type request (command 20), sent 3 times"}
        << 0 << 1500;
}

void TestTessalKbuRestart::awayAfterReset()
{
    QFETCH(QString, device);
    QFETCH(UpdaterStatus, status);
    QFETCH(int, toBootloader);
    QFETCH(int, toApplication);
    QFETCH(int, transfers);
    QFETCH(QStringList, lines);
    QFETCH(int, endsFrom);
    QFETCH(int, endsBy);

    Bench bench;
    SimulatedDetector &unit = bench.addDetector(device);
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 3}, 3000);
    UpdateRun run(bench);
    qint64 endedAt = -1;
    connect(run.updater.get(), &fwup::DetectorUpdater::finished, [&] { endedAt = bench.clock.now(); });
    qint64 const startedAt = bench.clock.now();

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{status});
    expect_lines(run.capture, lines);
    QCOMPARE(unit.resetCount(Mode::Bootloader), toBootloader);
    QCOMPARE(unit.resetCount(Mode::Application), toApplication);
    QCOMPARE(bench.count(FilePut::COMMAND_ID, 0), transfers);
    if (status == UpdaterStatus::Complete) {
        QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
        QCOMPARE(run.capture.lines().count("Firmware update completed successfully"), 1);
        // What went unanswered while the unit restarted was answered in the end: nothing to warn about.
        QVERIFY2(run.capture.linesOf(QtWarningMsg).isEmpty(), qPrintable(run.capture.linesOf(QtWarningMsg).join('\n')));
        // Progress is shown only while the image goes over; the waits for the unit show none.
        QList<QVariantList> const expectedProgress{{true, 0}, {true, 34}, {true, 68}, {false, -1}};
        QCOMPARE(QList<QVariantList>(run.progress), expectedProgress);
    }
    if (endsFrom >= 0) {
        qint64 restartedAt = startedAt;
        for (SentCommand const &c : bench.sent) {
            uint16_t const id = command_id(c.frame);
            if (id == control::SoftwareResetCommand::COMMAND_ID
                || id == control::SoftwareResetToBootloaderCommand::COMMAND_ID)
                restartedAt = c.atMs;
        }
        qint64 const after = endedAt - restartedAt;
        QVERIFY2(after >= endsFrom && after <= endsBy, qPrintable(QString("ended %1 ms after the restart").arg(after)));
    }
}

// While the unit restarts, the updater looks for it at once and then at most every LOOK_AGAIN_MS on
// its clock, not on every tick.
void TestTessalKbuRestart::looksAgainAtAPace()
{
    int const away = 4000;
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(from_application(QString(R"("resetDurationMs": %1)").arg(away)));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 3}, 3000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));
    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});

    // Each restart's looks are those after its reset command and before the next one (on the clock,
    // a unit back from one restart may be found at the moment of the next).
    std::vector<size_t> restarts;
    for (size_t i = 0; i < bench.sent.size(); ++i) {
        uint16_t const id = command_id(bench.sent[i].frame);
        if (id == control::SoftwareResetCommand::COMMAND_ID || id == control::SoftwareResetToBootloaderCommand::COMMAND_ID)
            restarts.push_back(i + 1);
    }
    QCOMPARE(restarts.size(), size_t(2));
    restarts.push_back(std::numeric_limits<size_t>::max());
    int const pace = fwup::TessalKbuDetectorUpdater::LOOK_AGAIN_MS;
    for (size_t k = 0; k + 1 < restarts.size(); ++k) {
        std::vector<qint64> wait;
        for (size_t i = 0; i < bench.looks.size(); ++i) {
            if (bench.looksAfter[i] >= restarts[k] && bench.looksAfter[i] < restarts[k + 1])
                wait.push_back(bench.looks[i]);
        }
        QStringList gaps;
        for (size_t i = 1; i < wait.size(); ++i)
            gaps << QString::number(wait[i] - wait[i - 1]);
        QVERIFY2(wait.size() >= 2 && wait.size() <= size_t(away / pace + 2),
                 qPrintable(QString("%1 looks after restart %2, gaps %3").arg(wait.size()).arg(k + 1).arg(gaps.join(' '))));
        for (size_t i = 1; i < wait.size(); ++i)
            QVERIFY2(wait[i] - wait[i - 1] >= pace, qPrintable("gaps between the looks: " + gaps.join(' ')));
    }
}

void TestTessalKbuRestart::unitAboutToLeaveIsNotIdentified_data()
{
    QTest::addColumn<bool>("answers");
    QTest::newRow("silent") << false;
    QTest::newRow("answering") << true;
}

// A real unit lingers a few tens of milliseconds after its reset reply. Seen at once where it was,
// it is not identified (an identification would time out, with warnings, as it leaves); the next
// look, LOOK_AGAIN_MS later, finds it gone.
void TestTessalKbuRestart::unitAboutToLeaveIsNotIdentified()
{
    QFETCH(bool, answers);
    int const linger = fwup::TessalKbuDetectorUpdater::LOOK_AGAIN_MS - 50;
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(
        from_application(QString(R"("resetDurationMs": 1500, "lingerMs": %1, "lingerAnswers": %2)")
                             .arg(linger)
                             .arg(answers ? "true" : "false")));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 3}, 3000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(unit.resetCount(Mode::Bootloader), 1);
    QCOMPARE(unit.resetCount(Mode::Application), 1);
    QStringList const lines = run.capture.lines();
    QVERIFY2(lines.filter("Command retry exceeded").isEmpty() && lines.filter("not restarted yet").isEmpty(),
             qPrintable(lines.join('\n')));
}

// The whole image is written and the unit restarted into its application; it leaves the bus at the
// final version request (the updater's, after the identifier's). Back within the restart window, its
// version decides; gone for good, it is not back within that window.
void TestTessalKbuRestart::unitLeavingDuringTheFinalCheck_data()
{
    QTest::addColumn<int>("backAfterMs"); // -1 for good
    QTest::addColumn<UpdaterStatus>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("a 0.5 s cable glitch") << 500 << UpdaterStatus::Complete
                                          << "Firmware update completed successfully";
    QTest::newRow("back after 4 s") << 4000 << UpdaterStatus::Complete << "Firmware update completed successfully";
    QTest::newRow("gone for good") << -1 << UpdaterStatus::Failed
                                   << "Detector disconnected during the update, while waiting for the reply to the "
                                      "software version request - the whole image (3000 bytes) had been written - it "
                                      "was not back on the bus within 10000 ms";
}

void TestTessalKbuRestart::unitLeavingDuringTheFinalCheck()
{
    QFETCH(int, backAfterMs);
    QFETCH(UpdaterStatus, status);
    QFETCH(QString, line);
    Bench bench;
    QString const back = backAfterMs < 0 ? QString() : QString(R"(, "backAfterMs": %1)").arg(backAfterMs);
    SimulatedDetector &unit = bench.addDetector(
        from_bootloader(QString(R"("faults": [{"fault": "unplug", "command": 3, "mode": "GET", "skip": 1%1}])").arg(back)));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 3000);
    UpdateRun run(bench);
    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));
    QCOMPARE(run.statuses(), QList<UpdaterStatus>{status});
    expect_lines(run.capture, {"Detector left the bus after the whole image was written, while waiting for the reply "
                               "to the software version request",
                               line});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    // No second transfer and no second reset: only the version was asked again.
    QCOMPARE(unit.resetCount(Mode::Application), 1);
    QCOMPARE(bench.count(FilePut::COMMAND_ID, 0), 1);
    if (status == UpdaterStatus::Complete)
        QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.4-0"));
}

// The whole image is written and the unit restarted into its application; at a request of the
// identification or of the updater after the restart (the identification's comes first), the cable
// comes loose for a moment. Whatever it met, the unit is looked for again within the restart window,
// and the version it reports decides; one not back within the window is said not to be found again.
void TestTessalKbuRestart::glitchAfterTheImageIsWritten_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("skip"); // 0: the identification's request after the restart, 1: the updater's
    QTest::addColumn<int>("awayMs");
    QTest::addColumn<UpdaterStatus>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("moreFaults");

    QString const completed = "Firmware update completed successfully";
    for (int awayMs : {100, 450, 500, 600, 700, 800, 3000})
        QTest::addRow("login status request, %d ms", awayMs) << 82 << 1 << awayMs << UpdaterStatus::Complete << completed << QString();
    QTest::newRow("identification's login status request") << 82 << 0 << 500 << UpdaterStatus::Complete << completed << QString();
    for (int awayMs : {100, 500})
        QTest::addRow("product type request, %d ms", awayMs) << 20 << 1 << awayMs << UpdaterStatus::Complete << completed << QString();
    for (int awayMs : {100, 500})
        QTest::addRow("version request, %d ms", awayMs) << 3 << 1 << awayMs << UpdaterStatus::Complete << completed << QString();
    QTest::newRow("login status request, not back within the window")
        << 82 << 1 << 15000 << UpdaterStatus::Failed
        << "Detector disconnected during the update, while waiting for its login - the whole image (3000 bytes) had "
           "been written - it was not back on the bus within 10000 ms" << QString();
    // Back on the bus at once, it never answers the identification's product type request again.
    QTest::newRow("login status request, not identified again within the window")
        << 82 << 1 << 100 << UpdaterStatus::Failed
        << "Detector disconnected during the update, while waiting for its login - the whole image (3000 bytes) had "
           "been written - it was not found again within 10000 ms: none identified"
        << R"(, {"fault": "noReply", "command": 20, "skip": 4, "times": "always"})";
}

void TestTessalKbuRestart::glitchAfterTheImageIsWritten()
{
    QFETCH(int, command);
    QFETCH(int, skip);
    QFETCH(int, awayMs);
    QFETCH(UpdaterStatus, status);
    QFETCH(QString, line);
    QFETCH(QString, moreFaults);
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(from_bootloader(
        QString(R"("resetDurationMs": 1500, "faults": [{"fault": "glitch", "command": %1, "afterResetInto": "application",
                   "skip": %2, "durationMs": %3}%4])")
            .arg(command)
            .arg(skip)
            .arg(awayMs)
            .arg(moreFaults)));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 3000);
    UpdateRun run(bench);
    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{status});
    expect_lines(run.capture, {line});
    QCOMPARE(unit.state()["faults"].toArray().first().toObject()["fired"].toInt(), 1);
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    // Only looked for and asked again: no second transfer, no second reset.
    QCOMPARE(unit.resetCount(Mode::Application), 1);
    QCOMPARE(bench.count(FilePut::COMMAND_ID, 0), 1);
    if (status == UpdaterStatus::Complete)
        QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.4-0"));
}

QTEST_GUILESS_MAIN(TestTessalKbuRestart)
#include "tst_tessal_kbu_restart.moc"
