// A unit unplugged after each accepted chunk in turn: the update fails once, as soon as the unit has
// gone, with a warning that says how far the transfer got; plugged in again, the unit is in its boot
// loader with the transfer cut short, and the next update of the same updater writes the whole image.
#include "tests/support/updater_fixture.h"

#include <QtTest>

using namespace updater_test;

namespace {

constexpr int kAwayMs = 1000000;

} // namespace

class TestTessalKbuUnplug : public QObject
{
    Q_OBJECT

private slots:
    void unpluggedAfterChunk_data();
    void unpluggedAfterChunk();
};

void TestTessalKbuUnplug::unpluggedAfterChunk_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("awayMs");
    // The image takes four chunks; after the fourth the transfer is complete.
    for (int chunks = 1; chunks <= 3; ++chunks)
        QTest::addRow("after chunk %d", chunks) << chunks << kAwayMs;
    QTest::newRow("after chunk 2, back after 1500 ms") << 2 << 1500;
}

void TestTessalKbuUnplug::unpluggedAfterChunk()
{
    QFETCH(int, chunks);
    QFETCH(int, awayMs);
    Bench bench;
    SimulatedDetector &unit = bench.addDetector(
        QString(R"({"mode": "bootloader", "faults": [{"fault": "unplug", "afterChunks": %1, "backAfterMs": %2}]})")
            .arg(chunks)
            .arg(awayMs));
    Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, 3500);
    UpdateRun run(bench);
    fwup::DetectorIdentity const identity = Bench::identityOf(unit);

    qint64 endedAt = -1;
    connect(run.updater.get(), &fwup::DetectorUpdater::finished, [&] { endedAt = bench.clock.now(); });
    QVERIFY(bench.update(run, identity, firmware));
    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Failed});
    // The chunk after the last one taken went out once, as the unit left: nothing waited for it.
    std::vector<FilePut> const sent = bench.chunksSent();
    QCOMPARE(int(sent.size()), chunks + 1);
    QCOMPARE(sent.back().offset, uint32_t(chunks * 1024));
    qint64 const goneAt = bench.sentAt(FilePut::COMMAND_ID, 1, chunks);
    QVERIFY2(endedAt - goneAt <= 3000, qPrintable(QString("ended %1 ms after the unplug").arg(endedAt - goneAt)));
    QVERIFY(!unit.isPresent());
    // The chunk in flight as the unit left is not among those it took.
    int const written = chunks * 1024;
    expect_lines(run.capture, {QString("Detector disconnected during the update, while waiting for the reply to the "
                                       "file put request for the chunk at offset %1 - %1 of 3500 bytes of the image "
                                       "(%2%) had been written, in %3 chunks")
                                   .arg(written)
                                   .arg(written * 100 / 3500)
                                   .arg(chunks)});

    bench.clock.advance(awayMs);
    QVERIFY(unit.isPresent());
    QCOMPARE(unit.mode(), SimulatedDetector::Mode::Bootloader);
    QCOMPARE(int(unit.receivedImage().size()), chunks * 1024);

    bench.sent.clear();
    run.finished.clear();
    QVERIFY(bench.update(run, identity, firmware));
    QCOMPARE(run.statuses(), QList<UpdaterStatus>{UpdaterStatus::Complete});
    QCOMPARE(bytes_of(unit.receivedImage()), firmware.image);
    // The boot loader reported the transfer it held; a restart into the boot loader began a new one.
    QCOMPARE(unit.resetCount(SimulatedDetector::Mode::Bootloader), 1);
    QCOMPARE(int(bench.chunksSent().size()), 4);
}

QTEST_GUILESS_MAIN(TestTessalKbuUnplug)
#include "tst_tessal_kbu_unplug.moc"
