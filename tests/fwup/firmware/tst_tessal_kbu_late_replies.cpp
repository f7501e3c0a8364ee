// Replies that come late or twice: only the first reply to the request the updater waits for acts;
// every other one is logged and ignored, so that an update writes its image once and ends once. A
// copy of a file-put reply that comes while the next chunk awaits its answer is one of them, and a
// transfer that the unit's offsets take no further ends.
#include "tests/support/updater_fixture.h"

#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/store_user_settings_record_command.h"

#include <QtTest>

using namespace updater_test;

namespace {

using Mode = SimulatedDetector::Mode;

enum class Again {
    No,
    AtOnce,          // right behind the first, in the same read
    WithTheNextReply // along with the next reply to another command
};

// The nth reply to `command`, counted over every connection from 1, arrives a second time.
Bench::Tamper repeated(uint16_t command, int nth, Again again)
{
    if (again == Again::No)
        return {};
    auto seen = std::make_shared<int>(0);
    auto held = std::make_shared<std::optional<Bytes>>();
    return [=](int, Bytes const &reply) -> std::vector<Bytes> {
        if (command_id(reply) == command && ++*seen == nth) {
            if (again == Again::AtOnce)
                return {reply, reply};
            *held = reply;
            return {reply};
        }
        if (*held && command_id(reply) != command) {
            Bytes const copy = **held;
            held->reset();
            return {reply, copy};
        }
        return {reply};
    };
}

QString const kLate = R"("fault": "lateReply", "durationMs": 5500)";

} // namespace

Q_DECLARE_METATYPE(Again)

class TestTessalKbuLateReplies : public QObject
{
    Q_OBJECT

private slots:
    void oneTransferOneEnd_data();
    void oneTransferOneEnd();
    void repeatedFilePutReplies_data();
    void repeatedFilePutReplies();
    void lateLoginRepliesAreTheUnitsAnswers_data();
    void lateLoginRepliesAreTheUnitsAnswers();
    void chunkAskedForAgainGoesAtOnce_data();
    void chunkAskedForAgainGoesAtOnce();
    void unitThatAlwaysAsksAgainEnds();
    void transferWithoutHeadwayEnds();
    void unitThatTakesTheTransferBackIsFollowed();
    void repliesRightAfterTheWaitAreAnswers_data();
    void repliesRightAfterTheWaitAreAnswers();
    void reportsDeliveredTwice_data();
    void reportsDeliveredTwice();
};

void TestTessalKbuLateReplies::oneTransferOneEnd_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("command"); // whose reply comes twice, with the two columns after it
    QTest::addColumn<int>("nth");
    QTest::addColumn<Again>("again");
    QTest::addColumn<UpdaterStatus>("status");
    QTest::addColumn<int>("toBootloader");
    QTest::addColumn<QStringList>("lines");

    int const version = control::SoftwareVersionCommand::COMMAND_ID;
    int const productType = control::ProductTypeCommand::COMMAND_ID;
    int const userSettings = control::StoreUserSettingsRecordCommand::COMMAND_ID;
    QString const reissued = "Did not receive response within 5000 ms in state %1 - issuing attempt 2";
    auto const ignored = [](int id) { return QString("Ignoring reply to command %1").arg(id); };

    // A unit in its boot loader reads its software version once for the identifier, once for the
    // updater's check; it is asked for its product type by each in turn.
    QTest::newRow("last software-version reply late")
        << QString(R"({"mode": "bootloader", "faults": [{%1, "command": 3, "skip": 1}]})").arg(kLate) << "3.1.4" << 0
        << 0 << Again::No << UpdaterStatus::Complete << 0
        << QStringList{reissued.arg("WAITING_INF_SOFTWARE_VERSION"), ignored(version)};
    QTest::newRow("last software-version reply twice")
        << R"({"mode": "bootloader"})" << "3.1.4" << version << 2 << Again::AtOnce << UpdaterStatus::Complete << 0
        << QStringList{ignored(version)};
    QTest::newRow("last software-version reply late, wrong version")
        << QString(R"({"mode": "bootloader", "faults": [{%1, "command": 3, "skip": 1}, {"fault": "wrongVersionAfterUpdate"}]})")
               .arg(kLate)
        << "3.1.4" << 0 << 0 << Again::No << UpdaterStatus::Failed << 0
        << QStringList{"Firmware update failed. Wanted to update to \"3.1.4\" but detector now has \"3.1.5\"",
                       ignored(version)};
    QTest::newRow("product-type reply late")
        << QString(R"({"mode": "bootloader", "faults": [{%1, "command": 20, "skip": 1}]})").arg(kLate) << "3.1.4" << 0
        << 0 << Again::No << UpdaterStatus::Complete << 0
        << QStringList{reissued.arg("WAITING_INF_PRODUCT_TYPE"), ignored(productType)};
    QTest::newRow("product-type reply twice")
        << R"({"mode": "bootloader"})" << "3.1.4" << productType << 2 << Again::AtOnce << UpdaterStatus::Complete << 0
        << QStringList{ignored(productType)};
    QTest::newRow("product-type reply again during the login")
        << R"({"mode": "bootloader"})" << "3.1.4" << productType << 2 << Again::WithTheNextReply
        << UpdaterStatus::Complete << 0 << QStringList{ignored(productType)};
    // From the application at 3.1.3 to a 2.x image the unit first stores its user-settings record.
    QTest::newRow("user-settings reply late")
        << QString(R"({"faults": [{%1, "command": 105}]})").arg(kLate) << "2.1.12" << 0 << 0 << Again::No
        << UpdaterStatus::Complete << 1
        << QStringList{reissued.arg("WAITING_INF_STORE_USER_SETTINGS"), ignored(userSettings)};
    QTest::newRow("user-settings reply twice")
        << "{}" << "2.1.12" << userSettings << 1 << Again::AtOnce << UpdaterStatus::Complete << 1
        << QStringList{ignored(userSettings)};
}

void TestTessalKbuLateReplies::oneTransferOneEnd()
{
    QFETCH(QString, device);
    QFETCH(QString, image);
    QFETCH(int, command);
    QFETCH(int, nth);
    QFETCH(Again, again);
    QFETCH(UpdaterStatus, status);
    QFETCH(int, toBootloader);
    QFETCH(QStringList, lines);

    Bench bench;
    SimulatedDetector &unit = bench.addDetector(device);
    Bench::Firmware const firmware = bench.simFirmware("image", fwup::version_from_string(image), 3000);
    bench.tamper = repeated(uint16_t(command), nth, again);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{status});
    QCOMPARE(run.capture.lines().count("Firmware update completed successfully"),
             status == UpdaterStatus::Complete ? 1 : 0);
    QCOMPARE(bench.count(FilePut::COMMAND_ID, 0), 1);
    QCOMPARE(unit.resetCount(Mode::Bootloader), toBootloader);
    QCOMPARE(unit.resetCount(Mode::Application), 1);
    expect_lines(run.capture, lines);
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    if (image == "2.1.12")
        QCOMPARE(unit.state()["userSettingsRecord"].toString(), image);
}

void TestTessalKbuLateReplies::repeatedFilePutReplies_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("every third reply twice")
        << R"({"mode": "bootloader", "faults": [{"fault": "repeatReply", "command": 78, "every": 3, "times": "always"}]})";
    QTest::newRow("every reply twice")
        << R"({"mode": "bootloader", "faults": [{"fault": "repeatReply", "command": 78, "times": "always"}]})";
    QTest::newRow("every third reply twice, one report a millisecond")
        << R"({"mode": "bootloader", "reportLatencyMs": 1, "faults": [{"fault": "repeatReply", "command": 78, "every": 3, "times": "always"}]})";
}

// The copy of a file-put reply comes in front of the answer to the next chunk, with the offset that
// chunk was sent from: it moves nothing, and the image goes over once.
void TestTessalKbuLateReplies::repeatedFilePutReplies()
{
    QFETCH(QString, device);
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(device);
    uint32_t const size = 64 * 1024;
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, size);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(int(bench.chunksSent().size()), int(size / fwup::TessalKbuDetectorUpdater::CHUNK_SIZE));
    expect_lines(run.capture, {"Ignoring file put reply with offset"});
}

void TestTessalKbuLateReplies::lateLoginRepliesAreTheUnitsAnswers_data()
{
    QTest::addColumn<QString>("device");

    // From the application at 3.1.2 the unit logs in six times: to the identifier and then the updater
    // in its application, in its boot loader and in its new application. The updater finds the
    // operator logged in already and asks only for the login status.
    char const *const steps[] = {"identification in the application", "updater in the application",
                                 "identification in the boot loader", "updater in the boot loader",
                                 "identification after the update", "updater's check after the update"};
    for (int step = 0; step < 6; ++step) {
        QTest::addRow("login status, %s", steps[step])
            << QString(R"({"softwareVersion": "3.1.2", "faults": [{"fault": "lateReply", "command": 82, "skip": %1}]})")
                   .arg(step);
    }
    for (int step = 0; step < 3; ++step) {
        QTest::addRow("login session 320 ms late, %s", steps[2 * step])
            << QString(R"({"softwareVersion": "3.1.2", "faults": [{"fault": "lateReply", "command": 81, "skip": %1, )"
                       R"("durationMs": 320}]})")
                   .arg(step);
        QTest::addRow("login, %s", steps[2 * step])
            << QString(R"({"softwareVersion": "3.1.2", "faults": [{"fault": "lateReply", "command": 80, "skip": %1}]})")
                   .arg(step);
    }
    QTest::newRow("every reply 300 ms late") << R"({"softwareVersion": "3.1.2", "replyDelayMs": 300})";
}

// A login reply that comes after the login agent's 250 ms wait is still the unit's answer, at every
// step of an update: the image goes over once and the update completes; nothing blames the password.
void TestTessalKbuLateReplies::lateLoginRepliesAreTheUnitsAnswers()
{
    QFETCH(QString, device);
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(device);
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 3}, 3000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(bench.count(FilePut::COMMAND_ID, 0), 1);
    QStringList const warnings = run.capture.linesOf(QtWarningMsg);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

void TestTessalKbuLateReplies::chunkAskedForAgainGoesAtOnce_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("asked"); // chunks the unit asks for again

    QTest::newRow("once") << R"({"fault": "askAgain", "skip": 2})" << 1;
    QTest::newRow("six times in a row") << R"({"fault": "askAgain", "skip": 2, "times": 6})" << 6;
    QTest::newRow("every third chunk, five times") << R"({"fault": "askAgain", "every": 3, "times": 5})" << 5;
    QTest::newRow("once, with a copy of every reply")
        << R"({"fault": "askAgain", "skip": 2}, {"fault": "repeatReply", "command": 78, "times": "always"})" << 1;
    QTest::newRow("six times, each reply a moment behind the one before")
        << R"({"fault": "askAgain", "skip": 2, "times": 6}, {"fault": "repeatReply", "command": 78, "every": 2, "times": "always"})"
        << 6;
}

// A reply that names the offset of the chunk in flight, and is the only answer to it, is the unit
// asking for that chunk again: it goes again at once, not after the reply wait. A copy of the answer
// the chunk was sent for comes just ahead of the chunk's own answer, and moves nothing.
void TestTessalKbuLateReplies::chunkAskedForAgainGoesAtOnce()
{
    QFETCH(QString, faults);
    QFETCH(int, asked);

    Bench bench;
    SimulatedDetector &unit =
        bench.addDetector(QString(R"({"mode": "bootloader", "reportLatencyMs": 1, "faults": [%1]})").arg(faults));
    uint32_t const size = 20 * 1024;
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, size);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(int(bench.chunksSent().size()), int(size / fwup::TessalKbuDetectorUpdater::CHUNK_SIZE) + asked);
    // Each chunk asked for again went well within the reply wait of the one before.
    qint64 previous = -1;
    for (int i = 0; i < bench.count(FilePut::COMMAND_ID, 1); ++i) {
        qint64 const at = bench.sentAt(FilePut::COMMAND_ID, 1, i);
        if (previous >= 0)
            QVERIFY2(at - previous < fwup::TessalKbuDetectorUpdater::RESPONSE_TIMEOUT_MS / 2,
                     qPrintable(QString("chunk %1 went %2 ms after the one before").arg(i).arg(at - previous)));
        previous = at;
    }
    QStringList const lines = run.capture.lines();
    QVERIFY2(lines.filter("Did not receive response").isEmpty(), qPrintable(lines.join('\n')));
    QCOMPARE(run.capture.lines().filter("asks for the chunk at offset").size(), asked);
}

// A unit that asks for the same chunk again each time gets it until the transfer has made no headway
// for too long; the failure says that it asked for that chunk again, and how often.
void TestTessalKbuLateReplies::unitThatAlwaysAsksAgainEnds()
{
    Bench bench;
    SimulatedDetector &unit =
        bench.addDetector(R"({"mode": "bootloader", "faults": [{"fault": "askAgain", "skip": 2, "times": "always"}]})");
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 10000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Failed});
    int const bound = fwup::TessalKbuDetectorUpdater::MAX_CHUNK_WRITES_WITHOUT_HEADWAY + 2;
    QCOMPARE(int(bench.chunksSent().size()), 2 + bound);
    expect_lines(run.capture, {QString("Firmware transfer makes no headway: %1 chunks written without the detector "
                                       "reporting an offset beyond 2048 - it asked for the chunk at offset 2048 "
                                       "again %2 times in a row")
                                   .arg(bound)
                                   .arg(bound)});
    QVERIFY(run.capture.lines().filter("Did not receive response").isEmpty());
}

// A unit that asks for two chunks in turn, again and again, never takes the transfer further: after
// MAX_CHUNK_WRITES_WITHOUT_HEADWAY such writes, and the one that would take it back to its furthest
// offset, the update fails and says why.
void TestTessalKbuLateReplies::transferWithoutHeadwayEnds()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(R"({"mode": "bootloader"})");
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 10000);
    bench.tamper = [&bench](int, Bytes const &reply) -> std::vector<Bytes> {
        std::vector<FilePut> const chunks = bench.chunksSent();
        std::optional<FilePut> answer = decode_command<FilePut>(reply);
        if (chunks.empty() || !answer || answer->mode != control::Mode::INF)
            return {reply};
        answer->offset = chunks.back().offset == 0 ? 1024 : 0;
        return {encode_command(*answer)};
    };
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Failed});
    int const bound = fwup::TessalKbuDetectorUpdater::MAX_CHUNK_WRITES_WITHOUT_HEADWAY + 1;
    QCOMPARE(int(bench.chunksSent().size()), 1 + bound);
    expect_lines(run.capture, {QString("Firmware transfer makes no headway: %1 chunks written without the detector "
                                       "reporting an offset beyond 1024")
                                   .arg(bound)});
}

// A unit that takes the transfer back a long way (here from its 80th chunk to the start, as after
// losing what it had written) decides where it goes on: the updater follows it, however many chunks
// that takes to get back, and the image goes over.
void TestTessalKbuLateReplies::unitThatTakesTheTransferBackIsFollowed()
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(R"({"mode": "bootloader"})");
    int const chunk = fwup::TessalKbuDetectorUpdater::CHUNK_SIZE;
    int const chunks = 100;
    uint32_t const rewindAt = 80 * chunk;
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, chunks * chunk);
    auto rewound = std::make_shared<bool>(false);
    // From the rewind on, the unit asks for the chunk after the one it was sent, until it is back
    // where it was; it still holds the chunks it is sent again, so they change nothing there.
    bench.tamper = [&bench, rewound, rewindAt](int, Bytes const &reply) -> std::vector<Bytes> {
        std::vector<FilePut> const sent = bench.chunksSent();
        std::optional<FilePut> answer = decode_command<FilePut>(reply);
        if (sent.empty() || !answer || answer->mode != control::Mode::INF)
            return {reply};
        FilePut const &last = sent.back();
        if (!*rewound && last.offset == rewindAt) {
            *rewound = true;
            answer->offset = 0;
        } else if (*rewound) {
            answer->offset = std::min<uint32_t>(answer->offset, last.offset + uint32_t(last.data.size()));
        }
        return {encode_command(*answer)};
    };
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(int(bench.chunksSent().size()), chunks + int(rewindAt) / chunk + 1);
}

void TestTessalKbuLateReplies::repliesRightAfterTheWaitAreAnswers_data()
{
    QTest::addColumn<int>("delayMs");
    // 250 ms is the identification's and the login's reply wait: a reply at its end comes after the
    // deadline, and before the request goes out again.
    for (int delay : {230, 240, 245, 249, 250, 255, 260})
        QTest::addRow("every reply %d ms after its request", delay) << delay;
}

// A reply that comes once the wait has ended but before the request went out again is the answer to
// the send it follows: the update completes, with the image written once.
void TestTessalKbuLateReplies::repliesRightAfterTheWaitAreAnswers()
{
    QFETCH(int, delayMs);
    Bench bench;
    SimulatedDetector &unit =
        bench.addDetector(QString(R"({"softwareVersion": "3.1.2", "replyDelayMs": %1})").arg(delayMs));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 3}, 3000);
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QStringList const warnings = run.capture.linesOf(QtWarningMsg);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(bench.count(FilePut::COMMAND_ID, 0), 1);
}

void TestTessalKbuLateReplies::reportsDeliveredTwice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("asked"); // chunks the unit asks for again

    QString const twice = R"({"fault": "repeatReport", "every": 3, "times": "always"})";
    for (int delay : {0, 40, 150}) {
        QTest::addRow("one report in three twice, replies %d ms after the request", delay)
            << QString(R"({"mode": "bootloader", "reportLatencyMs": 1, "replyDelayMs": %1, "faults": [%2]})")
                   .arg(delay)
                   .arg(twice)
            << 0;
    }
    QTest::newRow("the same, and a unit that asks for five chunks again")
        << QString(R"({"mode": "bootloader", "reportLatencyMs": 1, "replyDelayMs": 40, "faults": [%1, )"
                   R"({"fault": "askAgain", "every": 7, "times": 5}]})")
               .arg(twice)
        << 5;
}

// One input report in three comes twice, the copy right behind the first: a copy of a chunk's answer
// that comes while the next chunk is in flight names that chunk's offset, as a unit asking for it
// again would. It is passed over when another answer follows within the quiet: the image goes over
// once. A unit that truly asks again still gets the chunk within a second.
void TestTessalKbuLateReplies::reportsDeliveredTwice()
{
    QFETCH(QString, device);
    QFETCH(int, asked);
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(device);
    int const chunks = 64;
    Bench::Firmware const firmware =
        bench.simFirmware("image", {3, 1, 4}, uint32_t(chunks * fwup::TessalKbuDetectorUpdater::CHUNK_SIZE));
    UpdateRun run(bench);

    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));

    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    int const writes = int(bench.chunksSent().size());
    QVERIFY2(writes <= 70 && writes >= chunks + asked, qPrintable(QString("%1 chunk writes").arg(writes)));
    QCOMPARE(run.capture.lines().filter("asks for the chunk at offset").size(), asked);
    for (int i = 1; i < bench.count(FilePut::COMMAND_ID, 1); ++i) {
        qint64 const gap = bench.sentAt(FilePut::COMMAND_ID, 1, i) - bench.sentAt(FilePut::COMMAND_ID, 1, i - 1);
        QVERIFY2(gap < 1000, qPrintable(QString("chunk %1 went %2 ms after the one before").arg(i).arg(gap)));
    }
}

QTEST_GUILESS_MAIN(TestTessalKbuLateReplies)
#include "tst_tessal_kbu_late_replies.moc"
