/*
 * Puts BlockHeaderValidator's combined data check and its two separate ones to the same expected
 * answers. A container with a 70000-byte block and an empty one is written once; every row loads
 * it afresh and then alters the size or CRC in the loaded header, so the file stays intact and
 * rows do not affect one another.
 */
#include "tvb_fixture.h"

#include "tvsw/tvbv3/block_header_validator.h"
#include "tvsw/tvbv3/q_file_source.h"
#include "tvsw/tvbv3/tvb_block.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tvsw::tvbv3;

// The one-pass data checks the loader uses answer as the two separate checks do.
class TestBlockDataChecks : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void initTestCase()
    {
        package_builder::BlockInput large;
        large.id = package_builder::block_id("CHECKBK1");
        large.storedData = package_builder::filler_image(70000, 3);
        package_builder::BlockInput empty;
        empty.id = package_builder::block_id("CHECKBK2");
        m_path = m_dir.filePath("checks.tvb");
        QVERIFY(package_builder::write_package(m_path.toStdString(), {large, empty}));
    }

    void agreeWithTheSeparateChecks_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("sizeChange");
        QTest::addColumn<uint>("crcFlip");
        QTest::addColumn<bool>("sizeValid");
        QTest::addColumn<bool>("crcValid");
        QTest::newRow("good block over several reads") << 0 << 0 << 0u << true << true;
        QTest::newRow("empty block") << 1 << 0 << 0u << true << true;
        QTest::newRow("size one more") << 0 << 1 << 0u << false << true;
        QTest::newRow("size one less: the last read still reaches the end") << 0 << -1 << 0u << false << true;
        QTest::newRow("crc changed") << 0 << 0 << 1u << true << false;
        // The empty block differs from the first in having no data at all, so a claimed size of 1
        // must fail without a byte to read.
        QTest::newRow("empty block claims a byte") << 1 << 1 << 0u << false << true;
    }
    void agreeWithTheSeparateChecks()
    {
        QFETCH(int, block);
        QFETCH(int, sizeChange);
        QFETCH(uint, crcFlip);
        QFETCH(bool, sizeValid);
        QFETCH(bool, crcValid);
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(m_path));
        auto const b = file.blockByIndex(std::size_t(block));
        // The header is changed after loading, because the loader makes the same checks. The
        // signed 64-bit sum holds any uint32_t size: 70000 with -1 gives 69999.
        b->header().setDataSize(uint32_t(int64_t(b->header().dataSize()) + sizeChange));
        // Flipping with 0 keeps the CRC, and flipping with 1 is sure to give a different one.
        b->header().setDataCrc(b->header().dataCrc() ^ crcFlip);

        BlockHeaderValidator const validator(b);
        QCOMPARE(validator.dataSizeIsValid(), sizeValid);
        QCOMPARE(validator.dataCrcIsValid(), crcValid);
        // Runs on the validator that has already answered twice, so the result must not depend on
        // what the earlier checks read.
        BlockHeaderValidator::DataChecks const checks = validator.dataChecks();
        QCOMPARE(checks.sizeValid, sizeValid);
        QCOMPARE(checks.crcValid, crcValid);
    }

    // A validator made from a header alone has no block to read from, and must answer false to
    // both rather than throw.
    void bareHeaderAnswersFalse()
    {
        BlockHeader const header;
        BlockHeaderValidator::DataChecks const checks = BlockHeaderValidator(header).dataChecks();
        QVERIFY(!checks.sizeValid);
        QVERIFY(!checks.crcValid);
    }
};

QTEST_GUILESS_MAIN(TestBlockDataChecks)
#include "tst_block_data_checks.moc"
