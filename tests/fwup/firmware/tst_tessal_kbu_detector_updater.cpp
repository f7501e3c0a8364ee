// The updater against the in-process simulated detector, found and identified by the program's own
// identifier, with images the package builder made and the extractor extracted.
#include "tests/support/updater_fixture.h"

#include "tvsw/tessal/product_type_command.h"

#include <QtTest>

using namespace updater_test;

namespace {

QString const kBootLoader = QStringLiteral(R"({"mode": "bootloader"})");

} // namespace

class TestTessalKbuDetectorUpdater : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void transferFromBootLoader();
    void followsTheUnitsOffsets_data();
    void followsTheUnitsOffsets();
    void replyNamingBytesNeverSentIsSetAside_data();
    void replyNamingBytesNeverSentIsSetAside();
    void imageFileChangedAfterTheStartReachesNothing_data();
    void imageFileChangedAfterTheStartReachesNothing();
    void normalUpdateFromApplication();
    void productTypeNeverAnswered();
    void endsOnce_data();
    void endsOnce();
    void afterItsEndItStillSaysHowFarItGot();
    void stateTexts();
};

void TestTessalKbuDetectorUpdater::refusals_data()
{
    QTest::addColumn<fwup::DetectorType>("type");
    QTest::addColumn<QString>("file");     // "image", "missing", "folder", "empty" or "huge"
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("versions"); // "detector", "pod", "both" or "none"
    QTest::addColumn<QString>("warning");  // empty: no line at all

    QTest::newRow("identity of another type") << fwup::ORVANEL800 << "image" << "SIM::0" << "detector" << "";
    QTest::newRow("missing image") << fwup::ORVANEL600 << "missing" << "SIM::0" << "detector"
                                   << "Caught request to perform update with non-existant firmware: \"";
    QTest::newRow("image that cannot be opened") << fwup::ORVANEL600 << "folder" << "SIM::0" << "detector"
                                                 << "Could not open \"";
    QTest::newRow("image with no bytes") << fwup::ORVANEL600 << "empty" << "SIM::0" << "detector"
                                         << "Refusing firmware image \"";
    QTest::newRow("image too large to be a detector's") << fwup::ORVANEL600 << "huge" << "SIM::0" << "detector"
                                                        << "Refusing firmware image \"";
    QTest::newRow("location nothing serves") << fwup::ORVANEL600 << "image" << "NOWHERE" << "detector"
                                             << "Could not create TESSAL connection for \"NOWHERE\"";
    QTest::newRow("both versions set") << fwup::ORVANEL600 << "image" << "SIM::0" << "both"
                                       << "Either both Software versions are invalid or present which is not acceptable";
    QTest::newRow("neither version set") << fwup::ORVANEL600 << "image" << "SIM::0" << "none"
                                         << "Either both Software versions are invalid or present which is not acceptable";
}

void TestTessalKbuDetectorUpdater::refusals()
{
    QFETCH(fwup::DetectorType, type);
    QFETCH(QString, file);
    QFETCH(QString, location);
    QFETCH(QString, versions);
    QFETCH(QString, warning);

    Bench bench;
    SimulatedDetector &unit = bench.addDetector(kBootLoader);
    fwup::FirmwareInfo info = bench.simFirmware("image", {3, 1, 4}, 2000).info;
    if (file == "missing")
        info.filePath = bench.path("missing.img");
    else if (file == "folder")
        info.filePath = bench.path("");
    if (file == "empty") {
        info.filePath = bench.path("empty.img");
        QFile empty(info.filePath);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    if (file == "huge") {
        // Sparse: it takes no room on the disk.
        info.filePath = bench.path("huge.img");
        QFile huge(info.filePath);
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(fwup::TessalKbuDetectorUpdater::MAX_IMAGE_SIZE + 1));
    }
    if (versions == "pod" || versions == "both")
        info.podVersion = {1, 2, 3};
    if (versions == "pod" || versions == "none")
        info.detectorVersion = {};
    UpdateRun run(bench);

    QVERIFY(!run.updater->startUpdate(Bench::identityOf(unit, type), location, info));
    if (warning.isEmpty()) {
        QCOMPARE(run.capture.lines(), QStringList());
    } else {
        QCOMPARE(run.capture.lines().size(), 1);
        QVERIFY2(run.capture.lines().first().startsWith(warning), qPrintable(run.capture.lines().first()));
        QCOMPARE(run.capture.messages().first().type, QtWarningMsg);
    }
    QTest::qWait(50);
    QCOMPARE(run.updater->currentState(), KbuUpdateStates::IDLE);
    QCOMPARE(run.finished.count(), 0);
    QCOMPARE(run.progress.count(), 0);
    QVERIFY(bench.sent.empty());
}

// The unit decides where each chunk starts; progress follows its offsets; the image it holds at the
// end is the extracted image, byte for byte, and the new application reports the image's version.
void TestTessalKbuDetectorUpdater::transferFromBootLoader()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(kBootLoader);
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 2500);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QVERIFY(run.updater->isComplete());
    QVERIFY(!run.updater->isRunning());

    std::vector<std::pair<uint32_t, size_t>> chunks;
    for (FilePut const &chunk : bench.chunksSent()) {
        QCOMPARE(chunk.fileId, uint16_t(11000));
        chunks.emplace_back(chunk.offset, chunk.data.size());
    }
    QCOMPARE(chunks, (std::vector<std::pair<uint32_t, size_t>>{{0, 1024}, {1024, 1024}, {2048, 452}}));
    QList<QVariantList> const expectedProgress{{true, 0}, {true, 40}, {true, 81}, {false, -1}};
    QCOMPARE(QList<QVariantList>(run.progress), expectedProgress);
    expect_lines(run.capture, {"Finished writing firmware to device. Resetting to app.",
                           "Firmware update completed successfully"});

    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(fwup::version_to_string({unit.runningVersion().major, unit.runningVersion().minor,
                                      unit.runningVersion().patch}),
             QStringLiteral("3.1.4"));
    QCOMPARE(bench.allCommands(),
             (QStringList{// the identifier, in the boot loader
                          "20G", "82G", "81G", "80S", "35G", "56G", "17G",
                          // the updater: product type, login (already done), image, reset
                          "20G", "82G", "78G", "78S", "78S", "78S", "5S",
                          // the identifier, in the new application
                          "20G", "82G", "81G", "80S", "75G", "35G", "56G", "17G", "3G",
                          // the updater's check
                          "20G", "82G", "3G"}));
}

void TestTessalKbuDetectorUpdater::followsTheUnitsOffsets_data()
{
    QTest::addColumn<int>("reply");  // the file-put reply to rewrite, from 1 (the GET's)
    QTest::addColumn<int>("offset"); // the offset it then reports
    QTest::addColumn<QList<int>>("chunks");

    QTest::newRow("behind the last chunk") << 3 << 1024 << QList<int>{0, 1024, 1024, 2048};
    // Ahead of every chunk sent, the reply answers nothing: the chunk goes again after its wait.
    QTest::newRow("ahead of what the unit holds") << 2 << 2048 << QList<int>{0, 0, 1024, 2048};
}

// The unit decides where each chunk starts: every chunk goes to the offset of the reply before it.
void TestTessalKbuDetectorUpdater::followsTheUnitsOffsets()
{
    QFETCH(int, reply);
    QFETCH(int, offset);
    QFETCH(QList<int>, chunks);

    Bench bench;
    SimulatedDetector &unit = bench.addDetector(
        QString(R"({"mode": "bootloader", "faults": [{"fault": "wrongOffset", "skip": %1, "offset": %2}]})")
            .arg(reply - 1)
            .arg(offset));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 2500);
    UpdateRun run(bench);

    QVERIFY(run.updater->startUpdate(Bench::identityOf(unit), Bench::location(0), firmware.info));
    QVERIFY(bench.runUntil(*run.updater, [&bench] { return bench.count(control::SoftwareResetCommand::COMMAND_ID, 1) > 0; }));

    QList<int> sent;
    for (FilePut const &chunk : bench.chunksSent()) {
        sent << int(chunk.offset);
        QCOMPARE(bytes_of(chunk.data), firmware.image.mid(int(chunk.offset), 1024));
    }
    QCOMPARE(sent, chunks);
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
}

void TestTessalKbuDetectorUpdater::replyNamingBytesNeverSentIsSetAside_data()
{
    QTest::addColumn<int>("offset"); // what the reply in front of the 21st chunk's own names; 0: the image's end
    QTest::addColumn<QString>("line"); // empty: none is set aside
    // 21 chunks of 1024 bytes have gone, 20 of them taken.
    QString const sofar = " - 20480 of 65536 bytes of the image (31%) had been written, in 20 chunks";
    QTest::newRow("the image's end") << 0
                                     << "Setting aside a file put reply naming offset 65536, beyond the 21504 bytes "
                                        "sent so far" + sofar;
    QTest::newRow("one byte beyond the chunk in flight")
        << 21505 << "Setting aside a file put reply naming offset 21505, beyond the 21504 bytes sent so far" + sofar;
    // Naming the end of the chunk in flight, it is that chunk's answer; the unit's own comes behind it.
    QTest::newRow("the end of the chunk in flight") << 21504 << QString();
}

// While a chunk is in flight, a reply names an offset that no chunk sent has reached: it is not the
// unit's progress. It is set aside and said, and the transfer goes on with the chunk's own answer.
void TestTessalKbuDetectorUpdater::replyNamingBytesNeverSentIsSetAside()
{
    QFETCH(int, offset);
    QFETCH(QString, line);
    Bench bench;
    QString const named = offset == 0 ? QString() : QString(R"(, "offset": %1)").arg(offset);
    SimulatedDetector &unit = bench.addDetector(
        QString(R"({"mode": "bootloader", "faults": [{"fault": "phantomOffset", "skip": 20%1}]})").arg(named));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 64 * 1024);
    UpdateRun run(bench);
    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(int(bench.chunksSent().size()), 64);
    QCOMPARE(unit.resetCount(SimulatedDetector::Mode::Application), 1);
    QStringList const setAside = run.capture.lines().filter("Setting aside a file put reply");
    QCOMPARE(setAside, line.isEmpty() ? QStringList() : QStringList{line});
    expect_lines(run.capture, {"Firmware image written: 65536 bytes in 64 chunks"});
}

// The image is read when the update starts: what happens to its file during the transfer does not
// reach the unit.
void TestTessalKbuDetectorUpdater::imageFileChangedAfterTheStartReachesNothing_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("other bytes written over it") << "overwritten";
    QTest::newRow("cut to nothing") << "emptied";
    QTest::newRow("200 KB appended") << "grown";
}

void TestTessalKbuDetectorUpdater::imageFileChangedAfterTheStartReachesNothing()
{
    QFETCH(QString, change);

    Bench bench;
    SimulatedDetector &unit = bench.addDetector(kBootLoader);
    // Far more than a file reads ahead of a chunk, so that most of the image would be read after the change.
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 48 * 1024);
    UpdateRun run(bench);
    QVERIFY(run.updater->startUpdate(Bench::identityOf(unit), Bench::location(0), firmware.info));
    QVERIFY(bench.runUntil(*run.updater, [&bench] { return !bench.chunksSent().empty(); }));

    QFile file(firmware.info.filePath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (change == "overwritten")
        QCOMPARE(file.write(QByteArray(firmware.image.size(), '\xA5')), qint64(firmware.image.size()));
    else if (change == "emptied")
        QVERIFY(file.resize(0));
    else
        QVERIFY(file.seek(file.size()) && file.write(QByteArray(200 * 1024, '\x5A')) == 200 * 1024);
    file.close();
    QVERIFY(bench.runToEnd(*run.updater, run.finished));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(run.progress.last(), (QVariantList{false, -1}));
}

// From the application: version, the user-settings record for an older image, restart into the
// boot loader, image, restart into the application, version check.
void TestTessalKbuDetectorUpdater::normalUpdateFromApplication()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(R"({"softwareVersion": "3.1.3"})");
    Bench::Firmware const firmware = bench.simFirmware("older", {2, 1, 12}, 5000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(unit.state()["userSettingsRecord"].toString(), QStringLiteral("2.1.12"));
    QStringList expected{"20G", "82G", "81G", "80S", "75G", "35G", "56G", "17G", "3G", // identifier
                         "20G", "82G", "3G", "105G", "105S", "105G", "19S",             // updater, application
                         "20G", "82G", "81G", "80S", "35G", "56G", "17G",               // identifier
                         "20G", "82G", "78G"};                                           // updater, boot loader
    for (int i = 0; i < 5; ++i)
        expected << "78S";
    expected << "5S" << "20G" << "82G" << "81G" << "80S" << "75G" << "35G" << "56G" << "17G" << "3G" // identifier
             << "20G" << "82G" << "3G";                                                          // updater
    QCOMPARE(bench.allCommands(), expected);
    expect_lines(run.capture, {"ISSUE_GET_STORE_USER_SETTINGS: software version  \"2.1.12\"",
                           "StoreUserSettingsRecordCommand: INF: status WRITTEN (success)",
                           "Received response to reset to bootloader command",
                           "Handling software reset for the first time. Need to locate detectors next"});
    QCOMPARE(run.progress.first(), (QVariantList{true, 0}));
    QCOMPARE(run.progress.last(), (QVariantList{false, -1}));
}

// Four requests 5000 ms apart, the last three logged as attempts, then the failure 5000 ms after the
// fourth.
void TestTessalKbuDetectorUpdater::productTypeNeverAnswered()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(
        R"({"mode": "bootloader", "faults": [{"fault": "noReply", "command": 20, "skip": 1, "times": "always"}]})");
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 2000);
    UpdateRun run(bench);
    qint64 failedAt = -1;
    connect(run.updater.get(), &fwup::DetectorUpdater::finished, [&] { failedAt = bench.clock.now(); });

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Failed});
    std::vector<qint64> sentAt;
    for (SentCommand const &c : bench.sent) {
        if (c.connection == 3 && command_id(c.frame) == control::ProductTypeCommand::COMMAND_ID)
            sentAt.push_back(c.atMs);
    }
    QCOMPARE(sentAt.size(), size_t(4));
    for (size_t i = 1; i < sentAt.size(); ++i)
        QVERIFY2(sentAt[i] - sentAt[i - 1] >= 5000, qPrintable(QString::number(sentAt[i] - sentAt[i - 1])));
    QVERIFY(failedAt - sentAt.back() >= 5000);
    expect_lines(run.capture, {"Did not receive response within 5000 ms in state WAITING_INF_PRODUCT_TYPE - issuing attempt 2",
                           "Did not receive response within 5000 ms in state WAITING_INF_PRODUCT_TYPE - issuing attempt 3",
                           "Did not receive response within 5000 ms in state WAITING_INF_PRODUCT_TYPE - issuing attempt 4",
                           "Update process FAILED because 3 responses in state WAITING_INF_PRODUCT_TYPE were not received",
                           "Update failed because response to command was not received after retries",
                           "Update failed. Stopping process and emitting finish"});
    QVERIFY(!run.capture.lines().join('\n').contains("issuing attempt 5"));
    QVERIFY(run.updater->isError());
}

// Faults of the unit, its cable and its replies: every run ends in exactly one finished, with
// Complete only when the unit holds the whole image and reports its version.
void TestTessalKbuDetectorUpdater::endsOnce_data()
{
    QTest::addColumn<QStringList>("devices");
    // How the type handed over was learnt: read from the unit, guessed, or from the serial-number record.
    QTest::addColumn<QString>("identity");
    QTest::addColumn<int>("refuseOpen");
    QTest::addColumn<UpdaterStatus>("status");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("lastCommand");

    auto const bootLoaderWith = [](QString const &faults) {
        return QStringList{QString(R"({"mode": "bootloader", "faults": [%1]})").arg(faults)};
    };
    QStringList const plain{kBootLoader};
    // The file-put request's reply reports offset 512, as from a boot loader busy with another transfer.
    QString const busy = R"({"fault": "wrongOffset", "mode": "GET", "offset": 512})";

    QTest::newRow("reset into the application never answered")
        << bootLoaderWith(R"({"fault": "noReply", "command": 5})") << "read" << 0 << UpdaterStatus::Complete
        << QStringList{"Timed out waiting for response to WAITING_INF_RESET_TO_APPLICATION - Assuming reset was "
                       "successful. Advancing to locating detector"}
        << "3G";
    QTest::newRow("boot loader busy with another transfer")
        << bootLoaderWith(busy) << "read" << 0 << UpdaterStatus::Complete
        << QStringList{"Received response to reset to bootloader command"} << "3G";
    QTest::newRow("boot loader still busy after its restart")
        << bootLoaderWith(R"({"fault": "wrongOffset", "mode": "GET", "offset": 512, "times": "always"})") << "read" << 0
        << UpdaterStatus::Failed
        << QStringList{"Received response to reset to bootloader command"} << "19S";
    QTest::newRow("another serial number after the restart")
        << bootLoaderWith(busy + R"(, {"fault": "changeAfterReset", "serialNumber": "ffeeddccbbaa99887766554433221100"})")
        << "read" << 0 << UpdaterStatus::Failed
        << QStringList{"We intended to update unit with S/N \"5a000000000000000000000000000001\" but now we can only "
                       "find \"ffeeddccbbaa99887766554433221100\""}
        << "17G";
    QTest::newRow("two detectors")
        << QStringList{kBootLoader, R"({"mode": "bootloader", "serialNumber": "0102030405060708090a0b0c0d0e0f10"})"}
        << "read" << 0 << UpdaterStatus::Failed << QStringList{"Invalid number of detectors found: 2 identified, at \"SIM::0\", \"SIM::1\""} << "17G";
    QTest::newRow("type changed after a speculative identification")
        << bootLoaderWith(R"({"fault": "changeAfterReset", "maskA": "0x840", "maskB": "0x840"})") << "speculative"
        << 0 << UpdaterStatus::Incomplete
        << QStringList{"Looking for ORVANEL600 but found ORVANEL800",
                       "Looks like the previous update was a speculative update, entering UPDATE_INCOMPLETE"}
        << "3G";
    QTest::newRow("type changed after an identification from the record")
        << bootLoaderWith(R"({"fault": "changeAfterReset", "maskA": "0x840", "maskB": "0x840"})") << "record"
        << 0 << UpdaterStatus::Incomplete
        << QStringList{"Looking for ORVANEL600 but found ORVANEL800",
                       "Looks like the previous update was a speculative update, entering UPDATE_INCOMPLETE"}
        << "3G";
    QTest::newRow("type changed after a definite identification")
        << bootLoaderWith(R"({"fault": "changeAfterReset", "maskA": "0x840", "maskB": "0x840"})") << "read"
        << 0 << UpdaterStatus::Failed << QStringList{"Looking for ORVANEL600 but found ORVANEL800"} << "3G";
    QTest::newRow("wrong version after the update")
        << bootLoaderWith(R"({"fault": "wrongVersionAfterUpdate"})") << "read" << 0
        << UpdaterStatus::Failed
        << QStringList{"Firmware update failed. Wanted to update to \"3.1.4\" but detector now has \"3.1.5\""} << "3G";
    QTest::newRow("software version answered in ERR")
        << QStringList{R"({"faults": [{"fault": "errReply", "command": 3, "skip": 1}]})"} << "read" << 0
        << UpdaterStatus::Failed << QStringList{"Update failed. Stopping process and emitting finish"} << "3G";
    QTest::newRow("chunk refused once")
        << bootLoaderWith(R"({"fault": "errReply", "command": 78, "mode": "SET", "errorStatus": 3})") << "read"
        << 0 << UpdaterStatus::Complete
        << QStringList{"Did not receive response within 5000 ms in state WAITING_INF_SET_FILE_PUT_LPD - issuing attempt 2"}
        << "3G";
    // Replies nothing waits for are ignored: the transfer goes on, the unit restarts once.
    QTest::newRow("product type out of turn during the transfer")
        << bootLoaderWith(R"({"fault": "strayReply", "command": 78, "mode": "SET", "reply": 20})") << "read" << 0
        << UpdaterStatus::Complete
        << QStringList{"Ignoring reply to command 20 in state ISSUE_SET_FILE_PUT_LPD"} << "3G";
    QTest::newRow("file-put reply in GET mode")
        << bootLoaderWith(R"({"fault": "wrongModeReply", "command": 78, "replyMode": "GET"})") << "read" << 0
        << UpdaterStatus::Failed << QStringList{} << "78G";
    // The identifier asks for the product type first; the updater's request is the second.
    QTest::newRow("product-type reply in SET mode")
        << bootLoaderWith(R"({"fault": "wrongModeReply", "command": 20, "skip": 1, "replyMode": "SET"})") << "read" << 0
        << UpdaterStatus::Failed << QStringList{} << "20G";
    QTest::newRow("offset beyond the image")
        << bootLoaderWith(R"({"fault": "wrongOffset", "mode": "SET", "offset": 3500})") << "read" << 0
        << UpdaterStatus::Failed
        << QStringList{"Detector reports offset 3500 beyond the end of the 2500 byte firmware file"} << "78S";
    QTest::newRow("reset into the application answered twice")
        << bootLoaderWith(R"({"fault": "repeatReply", "command": 5, "atOnce": true})") << "read" << 0
        << UpdaterStatus::Complete
        << QStringList{"Bug!", "Ignoring reply to command 5 in state LOCATING_DETECTOR"} << "3G";
    QTest::newRow("reset into the boot loader answered twice")
        << bootLoaderWith(busy + R"(, {"fault": "repeatReply", "command": 19, "atOnce": true})") << "read" << 0
        << UpdaterStatus::Complete
        << QStringList{"BUG !", "Ignoring reply to command 19 in state LOCATING_DETECTOR"} << "3G";
    QTest::newRow("no connection to the unit just identified")
        << plain << "read" << 3 << UpdaterStatus::Failed
        << QStringList{"Could not create TESSAL connection for \"SIM::0\""} << "17G";
}

void TestTessalKbuDetectorUpdater::endsOnce()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, identity);
    QFETCH(int, refuseOpen);
    QFETCH(UpdaterStatus, status);
    QFETCH(QStringList, lines);
    QFETCH(QString, lastCommand);

    Bench bench;
    for (QString const &device : devices)
        bench.addDetector(device);
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 2500);
    bench.refuseOpen = refuseOpen;
    UpdateRun run(bench);

    fwup::DetectorIdentity handedOver = Bench::identityOf(*bench.detectors[0], fwup::ORVANEL600, identity == "speculative");
    handedOver.typeFromRecord = identity == "record";
    QVERIFY(bench.update(run, handedOver, firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{status});
    expect_lines(run.capture, lines);
    QCOMPARE(bench.allCommands().value(bench.allCommands().size() - 1), lastCommand);
    QVERIFY(!run.updater->isRunning());
    if (status == UpdaterStatus::Complete) {
        QCOMPARE(bytes_of(bench.detectors[0]->receivedImage()), firmware.image);
        QCOMPARE(run.capture.lines().count("Firmware update completed successfully"), 1);
        QCOMPARE(bench.detectors[0]->resetCount(SimulatedDetector::Mode::Application), 1);
    }
    else
        QVERIFY(!run.capture.lines().contains("Firmware update completed successfully"));
}

// A unit taken for a 600 in its boot loader comes back an 800: the update ends for the workflow to go
// on. Asked afterwards, as when the program ends right then, the updater still tells the whole image it
// wrote and where the unit is.
void TestTessalKbuDetectorUpdater::afterItsEndItStillSaysHowFarItGot()
{
    Bench bench;
    SimulatedDetector &unit =
        bench.addDetector(R"({"mode": "bootloader", "faults": [{"fault": "changeAfterReset", "maskA": "0x840", "maskB": "0x840"}]})");
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 2500);
    UpdateRun run(bench);
    QVERIFY(bench.update(run, Bench::identityOf(unit, fwup::ORVANEL600, true), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Incomplete});
    QCOMPARE(run.updater->progressText(), QStringLiteral("the whole image (2500 bytes) had been written"));
    QCOMPARE(run.updater->unitLocation(), Bench::location(0));
    QVERIFY(!run.updater->isComplete());
}

void TestTessalKbuDetectorUpdater::stateTexts()
{
    using fwup::TessalKbuDetectorUpdater;
    QCOMPARE(TessalKbuDetectorUpdater::stateToString(KbuUpdateStates::IDLE), QStringLiteral("IDLE"));
    QCOMPARE(TessalKbuDetectorUpdater::stateToString(KbuUpdateStates::STORE_USER_SETTINGS_ERROR),
             QStringLiteral("STORE_USER_SETTINGS_ERROR"));
    QCOMPARE(TessalKbuDetectorUpdater::stateToString(KbuUpdateStates::ERROR), QStringLiteral("ERROR"));
    QCOMPARE(TessalKbuDetectorUpdater::stateToString(KbuUpdateStates(27)), QStringLiteral("?INVALID_STATE?"));
    QCOMPARE(TessalKbuDetectorUpdater::stateToString(KbuUpdateStates(-1)), QStringLiteral("?INVALID_STATE?"));
}

QTEST_GUILESS_MAIN(TestTessalKbuDetectorUpdater)
#include "tst_tessal_kbu_detector_updater.moc"
