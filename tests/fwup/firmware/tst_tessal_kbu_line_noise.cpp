// Bytes that look like frames, as line noise in front of a reply or inside the image itself: the reply
// is still the unit's answer and every chunk its own frame, so the update sends exactly what it sends
// when nothing looks like a frame.
#include "tests/support/updater_fixture.h"

#include <QtTest>

using namespace updater_test;

class TestTessalKbuLineNoise : public QObject
{
    Q_OBJECT

private slots:
    void noiseBeforeAReplyCostsNothing_data();
    void noiseBeforeAReplyCostsNothing();
    void frameLikeBytesInEveryChunk_data();
    void frameLikeBytesInEveryChunk();
};

namespace {

// An update of an 8-chunk image over the unit; the commands it sent, or nothing when it did not complete.
QStringList commandsOfAnUpdate(QString const &faults)
{
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(QString(R"({"mode": "bootloader", "faults": [%1]})").arg(faults));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 8 * 1024);
    UpdateRun run(bench);
    bool const ran = bench.update(run, Bench::identityOf(unit), firmware);
    if (!ran || run.statuses() != QList<UpdaterStatus>{UpdaterStatus::Complete}
        || bytes_of(unit.receivedImage()) != firmware.image) {
        qWarning().noquote() << run.capture.lines().join('\n');
        return {};
    }
    return bench.allCommands();
}

} // namespace

void TestTessalKbuLineNoise::noiseBeforeAReplyCostsNothing_data()
{
    QTest::addColumn<QString>("faults");
    // By default 0x7E and a header that declares 200 bytes: the false frame would take in the reply
    // and the answers to the next three sends.
    QTest::newRow("a chunk's reply") << R"({"fault": "strayBytes", "command": 78, "mode": "SET", "skip": 2})";
    QTest::newRow("every chunk's reply") << R"({"fault": "strayBytes", "command": 78, "mode": "SET", "times": "always"})";
    QTest::newRow("the file-put request's reply") << R"({"fault": "strayBytes", "command": 78, "mode": "GET"})";
    QTest::newRow("the identifier's login status reply") << R"({"fault": "strayBytes", "command": 82})";
    QTest::newRow("a lone start byte, a chunk's reply")
        << R"({"fault": "strayBytes", "command": 78, "mode": "SET", "bytes": "7E"})";
}

void TestTessalKbuLineNoise::noiseBeforeAReplyCostsNothing()
{
    QFETCH(QString, faults);
    QStringList const clean = commandsOfAnUpdate({});
    QVERIFY(!clean.isEmpty());
    QCOMPARE(commandsOfAnUpdate(faults), clean);
}

void TestTessalKbuLineNoise::frameLikeBytesInEveryChunk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Real images are full of a 0x7E followed by zero words.
    QTest::newRow("an empty frame") << QByteArray::fromHex("7E0000000000");
    QTest::newRow("a 32-bit 126, then zeros") << QByteArray::fromHex("0000007E0000000000000000");
    QTest::newRow("a whole frame") << QByteArray::fromHex("01" "7E0078200002" "0102" "0304");
}

void TestTessalKbuLineNoise::frameLikeBytesInEveryChunk()
{
    QFETCH(QByteArray, bytes);
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(R"({"mode": "bootloader"})");
    Bytes image = package_builder::sim_image(3, 1, 4, 0, 16 * 1024);
    for (size_t kib = 0; kib < 16; ++kib)
        std::copy(bytes.begin(), bytes.end(), image.begin() + std::ptrdiff_t(kib * 1024 + 100));
    Bench::Firmware const firmware = bench.firmware("image", {3, 1, 4}, image);
    UpdateRun run(bench);
    QVERIFY(bench.update(run, Bench::identityOf(unit), firmware));
    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    QCOMPARE(bench.chunksSent().size(), size_t(16));
}

QTEST_GUILESS_MAIN(TestTessalKbuLineNoise)
#include "tst_tessal_kbu_line_noise.moc"
