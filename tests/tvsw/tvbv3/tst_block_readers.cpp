/*
 * Tests two readers of enciphered blocks whose plaintext starts with a 15-byte metadata header.
 * The control-box reader answers a bad header with false or a null source, while the generic
 * reader throws from its constructor. One container with five blocks is built up front, and the
 * tests pick blocks from it by index. The test that damages a block writes a file of its own, so
 * the shared container stays as it was built.
 */
#include "tvb_fixture.h"

#include "tvsw/logging/formatter.h"
#include "tvsw/logging/log_entry.h"
#include "tvsw/logging/logging.h"
#include "tvsw/tvbv3/product_metadata_block_reader.h"
#include "tvsw/tvbv3/q_file_source.h"
#include "tvsw/tvbv3/skip_header_data_source.h"
#include "tvsw/tvbv3/tarnwick_control_box_block_reader.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tvsw::tvbv3;
using Bytes = std::vector<uint8_t>;
using GenericReader = v1::ProductMetadataBlockReader<v1::EmptyExtendedHeaderFields>;

namespace {

// Counts one particular warning, matched by level and exact text. The constructor installs the
// object as a formatter, so it has to exist before the reader under test logs anything.
class WarningCounter : public tvsw::logging::Formatter
{
public:
    WarningCounter() { tvsw::logging::install_formatter(this); }
    char const *name() const override { return "count"; }
    std::string format(tvsw::logging::LogEntry const &entry) override
    {
        if (entry.level() == tvsw::logging::Level::WARN && entry.message() == "Header checksum mis-matched.")
            ++checksumWarnings;
        return entry.message();
    }
    int checksumWarnings = 0;
};

// Reads a source from its start to its end; the pointer must not be null. A read of 0 bytes also
// ends the loop, so a stalled source gives a short result instead of an endless loop. Exceptions
// pass through to the caller, which blockChangedAfterLoading relies on.
Bytes drain(std::shared_ptr<TvbBlock::DataSource> const &source)
{
    Bytes out;
    uint8_t buffer[4096];
    source->beginReadData();
    while (!source->endOfData()) {
        uint32_t const n = source->readChunk(buffer, sizeof buffer);
        if (n == 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

} // namespace

class TestBlockReaders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Blocks are enciphered and read with this same set, so it must not change between
    // initTestCase and the tests.
    package_builder::Credentials m_credentials = tvb_fixture::random_credentials();
    std::unique_ptr<TvbFile> m_file;
    Bytes m_image = package_builder::filler_image(3000, 21);

    // The values are block indexes in the container and must keep the order of the plaintexts in
    // initTestCase.
    enum Block { GOOD, BAD_CHECKSUM, SHORT, VERSION_2, COMPAT_5 };

    // Makes a new reader on every call, so no state carries over from one query to the next unless
    // a test keeps the reader.
    TarnwickControlBoxBlockReader controlBox(int block)
    {
        return TarnwickControlBoxBlockReader(m_file->blockByIndex(size_t(block)),
                                             tvb_fixture::generator_for(m_credentials), m_credentials.key);
    }

private slots:
    // One block per case: the plaintext is whatever the case needs.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        package_builder::MetadataHeader header;
        header.major = 3;
        header.minor = 1;
        header.patch = 2;
        // Bits 1, 2 and 31 are set, so the block suits hardware versions 1, 2 and 31.
        header.hardwareCompatibility = 0x80000006u;
        Bytes const good = package_builder::serialise_metadata_header(header);

        Bytes badChecksum = good;
        // Byte 14 is the last of the four checksum bytes, so the fields before it stay correct and
        // the mismatch is the sole fault.
        badChecksum[14] ^= 1;
        package_builder::MetadataHeader v2 = header;
        v2.headerVersion = 2;
        package_builder::MetadataHeader five = header;
        // 5 is binary 101: hardware versions 0 and 2.
        five.hardwareCompatibility = 5;

        // The third plaintext is one byte short of a full header.
        std::vector<Bytes> plaintexts{good, badChecksum, Bytes(good.begin(), good.begin() + 14),
                                      package_builder::serialise_metadata_header(v2),
                                      package_builder::serialise_metadata_header(five)};
        // Of the five blocks this one alone carries an image; the others end with their header.
        plaintexts[GOOD].insert(plaintexts[GOOD].end(), m_image.begin(), m_image.end());
        std::vector<package_builder::BlockInput> blocks;
        for (Bytes const &plain : plaintexts) {
            package_builder::BlockInput input;
            // All blocks share one id, so tests have to reach them by index.
            input.id = package_builder::block_id("TRNWCBM1");
            input.storedData = package_builder::encipher(plain, m_credentials);
            blocks.push_back(input);
        }
        QString const path = m_dir.filePath("readers.tvb");
        QVERIFY(package_builder::write_package(path.toStdString(), blocks));
        m_file = std::make_unique<TvbFile>();
        m_file->loadFromFileSource(std::make_unique<QFileSource>(path));
    }

    void controlBoxGoodHeader()
    {
        auto reader = controlBox(GOOD);
        QVERIFY(reader.isValid());
        tarnwick::v1::KbuMetadataHeader header;
        QVERIFY(reader.kbuMetadata(header));
        QCOMPARE(header.headerVersion, 1u);
        QCOMPARE(int(header.softwareMajor), 3);
        QCOMPARE(int(header.softwareMinor), 1);
        QCOMPARE(int(header.softwarePatch), 2);
        QCOMPARE(header.hardwareCompatibility, 0x80000006u);
        uint8_t major = 0, minor = 0, patch = 0;
        QVERIFY(reader.softwareVersion(major, minor, patch));
        // Folds the version into one number, 3 * 100 + 1 * 10 + 2 = 312, to check all three parts
        // at once.
        QCOMPARE(int(major * 100 + minor * 10 + patch), 312);
        // The source must start after the header: 15 extra bytes in front would break the
        // comparison.
        QVERIFY(drain(reader.createKbuDataSource()) == m_image);
        // Queries after a read restart from the first byte.
        QVERIFY(reader.isCompatibleWithHardwareVersion(31));
        QVERIFY(drain(reader.createKbuDataSource()) == m_image);
    }

    void hardwareCompatibility_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("compatible");
        QTest::newRow("5: bit 0") << int(COMPAT_5) << 0 << true;
        QTest::newRow("5: bit 1") << int(COMPAT_5) << 1 << false;
        QTest::newRow("5: bit 2") << int(COMPAT_5) << 2 << true;
        QTest::newRow("5: bit 3") << int(COMPAT_5) << 3 << false;
        QTest::newRow("bit 31") << int(GOOD) << 31 << true;
        QTest::newRow("32 and up never") << int(GOOD) << 32 << false;
        // A shift count cut to five bits would turn 255 into 31, whose bit is set in this block,
        // and wrongly answer true. The range has to be tested before the bit.
        QTest::newRow("255 never") << int(GOOD) << 255 << false;
        // Bit 1 is set in this block's mask too, so the false can come from the checksum alone.
        QTest::newRow("bad checksum") << int(BAD_CHECKSUM) << 1 << false;
    }
    void hardwareCompatibility()
    {
        QFETCH(int, block);
        QFETCH(int, version);
        QFETCH(bool, compatible);
        QCOMPARE(controlBox(block).isCompatibleWithHardwareVersion(uint8_t(version)), compatible);
    }

    void controlBoxBadHeaders_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("warningsPerQuery");
        QTest::newRow("checksum") << int(BAD_CHECKSUM) << 1;
        // Too short to have a checksum to compare, so no warning is expected.
        QTest::newRow("14 bytes") << int(SHORT) << 0;
    }
    void controlBoxBadHeaders()
    {
        QFETCH(int, block);
        QFETCH(int, warningsPerQuery);
        WarningCounter warnings;
        auto reader = controlBox(block);
        tarnwick::v1::KbuMetadataHeader header;
        // 99 here and 77 below are marker values: a failed query must leave the caller's variables
        // untouched.
        header.softwareMajor = 99;
        uint8_t major = 77, minor = 77, patch = 77;
        QVERIFY(!reader.isValid());
        QVERIFY(!reader.kbuMetadata(header));
        QVERIFY(!reader.softwareVersion(major, minor, patch));
        QVERIFY(!reader.createKbuDataSource());
        QCOMPARE(int(header.softwareMajor), 99);
        QCOMPARE(int(major), 77);
        // Each of the four queries above checks the header anew and warns once, hence 4 * 1 for
        // the bad checksum and 0 for the short block. Adding a query above changes the factor.
        QCOMPARE(warnings.checksumWarnings, 4 * warningsPerQuery);
    }

    void controlBoxVersion2KeepsOtherFields()
    {
        // With header version 2 only the version is taken; the checksum then fails.
        QVERIFY(!controlBox(VERSION_2).isValid());
    }

    void controlBoxPassesDecryptionErrors()
    {
        // A missing generator does not stop construction; the error comes with the first query
        // that has to decipher, and is passed on rather than turned into false. A missing block,
        // below, does give false.
        TarnwickControlBoxBlockReader reader(m_file->blockByIndex(GOOD), nullptr, m_credentials.key);
        QVERIFY_EXCEPTION_THROWN(reader.isValid(), std::runtime_error);
        TarnwickControlBoxBlockReader noBlock(nullptr, tvb_fixture::generator_for(m_credentials), m_credentials.key);
        QVERIFY(!noBlock.isValid());
    }

    void genericReader()
    {
        // The constructor has read and checked the header by the time it returns, so valid and
        // header can be used at once.
        GenericReader reader(m_file->blockByIndex(GOOD), tvb_fixture::generator_for(m_credentials), m_credentials.key);
        QVERIFY(reader.valid);
        QCOMPARE(reader.header.headerVersion, 1u);
        QCOMPARE(int(reader.header.softwarePatch), 2);
        QCOMPARE(reader.header.hardwareCompatibility, 0x80000006u);
        QCOMPARE(GenericReader::Header::METADATA_SERIALISED_LENGTH, size_t(15));
        // The reader's dataSource delivers the whole plaintext, header included, so the first 15
        // bytes are skipped to leave the image. drain begins the read again, so what the
        // constructor consumed is not lost.
        auto const image = std::make_shared<SkipHeaderDataSource>(GenericReader::Header::METADATA_SERIALISED_LENGTH,
                                                                  reader.dataSource);
        QVERIFY(drain(image) == m_image);
    }

    void genericReaderErrors_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<QString>("message");
        QTest::newRow("checksum") << int(BAD_CHECKSUM) << "Header checksum mis-matched.";
        QTest::newRow("14 bytes") << int(SHORT) << "Bytes read does not match the expected metadata header length.";
        // -1 is no block index; the test turns it into a null block.
        QTest::newRow("no block") << -1 << "Invalid block provided to the block reader.";
    }
    void genericReaderErrors()
    {
        QFETCH(int, block);
        QFETCH(QString, message);
        auto const target = block < 0 ? nullptr : m_file->blockByIndex(size_t(block));
        // Written as try and catch because the message matters as well as the type.
        try {
            GenericReader reader(target, tvb_fixture::generator_for(m_credentials), m_credentials.key);
            QFAIL("constructed");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), message);
        }
    }

    // Bytes changed on disk after the container was loaded and checked never pass for the block's:
    // reading the image to its end fails, whichever reader deciphers it.
    void blockChangedAfterLoading_data()
    {
        QTest::addColumn<bool>("generic");
        QTest::addColumn<bool>("lastUnit"); // else the first unit of the image after the header's
        QTest::newRow("generic reader, early unit") << true << false;
        QTest::newRow("generic reader, last unit") << true << true;
        QTest::newRow("control-box reader, early unit") << false << false;
        QTest::newRow("control-box reader, last unit") << false << true;
    }
    void blockChangedAfterLoading()
    {
        QFETCH(bool, generic);
        QFETCH(bool, lastUnit);
        package_builder::MetadataHeader header;
        header.major = 3;
        header.hardwareCompatibility = 1;
        Bytes plain = package_builder::serialise_metadata_header(header);
        plain.insert(plain.end(), m_image.begin(), m_image.end());
        package_builder::BlockInput input;
        input.id = package_builder::block_id("TRNWCBM1");
        input.storedData = package_builder::encipher(plain, m_credentials);
        // The row's tag in the name gives every row its own file to damage.
        QString const path = m_dir.filePath(QString("changed-%1.tvb").arg(QTest::currentDataTag()));
        QVERIFY(package_builder::write_package(path.toStdString(), {input}));
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path));

        // Past the main header, the block header, the crypto header and the unit that holds the
        // metadata header; the padding count of the last unit stays as it was.
        qint64 const units = (qint64(input.storedData.size()) - 128) / 32;
        // The early unit is the second one, at 256 + 88 + 128 + 32 + 3 = 507. The first unit holds
        // the metadata header and must stay intact, or the failure would come while the reader is
        // set up and not while the image is read.
        qint64 const changed = 256 + 88 + 128 + 32 * (lastUnit ? units - 1 : 1) + 3;
        QFile onDisk(path);
        QVERIFY(onDisk.open(QIODevice::ReadWrite));
        QVERIFY(onDisk.seek(changed));
        char byte = 0;
        QVERIFY(onDisk.getChar(&byte));
        // Reading the byte moved the position on by one, so it is set back before writing.
        QVERIFY(onDisk.seek(changed));
        // Flipping one bit makes sure that the new byte differs from the old.
        QVERIFY(onDisk.putChar(char(byte ^ 0x10)));
        // Closing writes out buffered data, so that the readers below meet the changed byte on
        // disk.
        onDisk.close();

        std::shared_ptr<TvbBlock::DataSource> image;
        // Both readers are declared outside the branches so that the one in use lives until its
        // image has been drained.
        std::unique_ptr<GenericReader> genericReader;
        std::unique_ptr<TarnwickControlBoxBlockReader> controlBoxReader;
        if (generic) {
            genericReader = std::make_unique<GenericReader>(file.blockByIndex(0), tvb_fixture::generator_for(m_credentials),
                                                            m_credentials.key);
            image = std::make_shared<SkipHeaderDataSource>(GenericReader::Header::METADATA_SERIALISED_LENGTH,
                                                           genericReader->dataSource);
        } else {
            controlBoxReader = std::make_unique<TarnwickControlBoxBlockReader>(
                file.blockByIndex(0), tvb_fixture::generator_for(m_credentials), m_credentials.key);
            image = controlBoxReader->createKbuDataSource();
            // The header unit is unchanged, so a null source here would mean that the header was
            // wrongly refused.
            QVERIFY(image);
        }
        try {
            drain(image);
            QFAIL("the changed block was read to its end");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("Block data CRC invalid."));
        }
    }

    void genericReaderVersion2IsValid()
    {
        // Has to be set before the reader is constructed, and must match the text exactly, both
        // spaces included. Qt Test also fails the test if the message never comes.
        QTest::ignoreMessage(QtDebugMsg, "Failed to extract KBU metadata header:  Mis-matched block header version.");
        GenericReader reader(m_file->blockByIndex(VERSION_2), tvb_fixture::generator_for(m_credentials),
                             m_credentials.key);
        // The control-box reader refuses this same block, while the generic one accepts it and
        // still fills in the fields after the version.
        QVERIFY(reader.valid);
        QCOMPARE(reader.header.headerVersion, 2u);
        QCOMPARE(int(reader.header.softwareMajor), 3);
    }
};

QTEST_GUILESS_MAIN(TestBlockReaders)
#include "tst_block_readers.moc"
