/*
 * Checks the CRC-32 routine and the two fixed-size container headers: where each field lands in
 * the raw bytes, which bytes a checksum covers, and which inputs are refused. The CRC tests pin
 * the routine to known values, and the header tests then use it as the yardstick for the headers'
 * own checksums. The layout tests keep one pointer from rawData() and watch single bytes change
 * through it as setters run. Tests share no state, since each builds its own headers.
 */
#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/block_header.h"
#include "tvsw/tvbv3/block_header_validator.h"
#include "tvsw/tvbv3/main_header.h"

#include <QtTest>

#include <cstring>
#include <stdexcept>

using namespace tvsw::tvbv3;

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestContainerHeaders : public QObject
{
    Q_OBJECT

private slots:
    void crcKnownValues_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("start");
        QTest::addColumn<uint>("expected");
        QTest::newRow("digits") << QByteArray("123456789") << 0u << 0x2DFD2D88u;
        QTest::newRow("abc") << QByteArray("abc") << 0u << 0xCA6598D0u;
        QTest::newRow("empty keeps start") << QByteArray() << 0x12345678u << 0x12345678u;
        // Zero bytes leave a zero register at zero, so from this start the length of a run of
        // zeros does not show in the result.
        QTest::newRow("zeros from 0") << QByteArray(17, '\0') << 0u << 0u;
    }
    void crcKnownValues()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, start);
        QFETCH(uint, expected);
        QCOMPARE(CRYcrc32_CalcCrc32(data.constData(), data.size(), start), uint32_t(expected));
    }

    void crcCommonFormAndNegativeLength()
    {
        // The common CRC-32 is the same routine started at all ones and inverted.
        QCOMPARE(~CRYcrc32_CalcCrc32("123456789", 9, 0xFFFFFFFFu), 0xCBF43926u);
        // A negative length counts as no data: the start value 7 comes back unchanged.
        QCOMPARE(CRYcrc32_CalcCrc32("abc", -3, 7u), 7u);
    }

    // The result of one call can be the start of the next, so data may be summed in pieces. The
    // cuts at 0 and at data.size() also make one of the two pieces empty.
    void crcChainsOverEverySplit()
    {
        QByteArray const data("The quick brown fox jumps over the lazy dog");
        uint32_t const whole = CRYcrc32_CalcCrc32(data.constData(), data.size(), 0x5A5A5A5Au);
        for (int cut = 0; cut <= data.size(); ++cut) {
            uint32_t const first = CRYcrc32_CalcCrc32(data.constData(), cut, 0x5A5A5A5Au);
            QCOMPARE(CRYcrc32_CalcCrc32(data.constData() + cut, data.size() - cut, first), whole);
        }
    }

    void reflect_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("bits");
        QTest::addColumn<uint>("expected");
        QTest::newRow("byte") << 0x01u << 8 << 0x80u;
        // Only the low 8 bits of 0xF01 take part, leaving 0x01, which mirrors to 0x80.
        QTest::newRow("drops high bits") << 0xF01u << 8 << 0x80u;
        QTest::newRow("32 bits") << 0x00000001u << 32 << 0x80000000u;
        QTest::newRow("zero bits") << 0xFFFFFFFFu << 0 << 0u;
        // 0xB0 is 10110000 in binary; read backwards that is 00001101, or 0x0D.
        QTest::newRow("pattern") << 0xB0u << 8 << 0x0Du;
    }
    void reflect()
    {
        QFETCH(uint, value);
        QFETCH(int, bits);
        QFETCH(uint, expected);
        QCOMPARE(CRYcrc32_Reflect(value, uint8_t(bits)), uint32_t(expected));
    }

    void mainHeaderLayout()
    {
        MainHeader header;
        uint8_t const *raw = header.rawData();
        QCOMPARE(std::memcmp(raw, "TVBF", 4), 0);
        QCOMPARE(header.versionNumber(), 3u);
        QCOMPARE(int(raw[76]), 3);
        // Apart from the magic and the version's low byte at 76, a new header must be all zero.
        for (int i = 4; i < 256; ++i) {
            if (i != 76)
                QCOMPARE(int(raw[i]), 0);
        }
        // A new header does not carry a matching checksum. The CRC field is still zero until
        // setHeaderCrc() stores one.
        QVERIFY(header.calculateCrc() != header.headerCrc());

        // Four different byte values per number reveal the byte order: the lowest byte, 0x04, must
        // come first at offset 4 and the highest, 0x01, last at offset 7.
        header.setNumberOfBlocks(0x01020304);
        header.setDataSize(0xA1B2C3D4);
        QCOMPARE(int(raw[4]), 0x04);
        QCOMPARE(int(raw[7]), 0x01);
        QCOMPARE(int(raw[8]), 0xD4);
        QCOMPARE(int(raw[11]), 0xA1);
        QCOMPARE(header.magicNumber(), uint32_t('T' | 'V' << 8 | 'B' << 16 | 'F' << 24));

        header.setHeaderCrc(header.calculateCrc());
        // The checksum sits at offset 188 and covers the 188 bytes before it, so storing it does
        // not alter its own input.
        QCOMPARE(header.headerCrc(), CRYcrc32_CalcCrc32(raw, 188, 0));
        QCOMPARE(header.fromRawData(188), header.headerCrc());

        // The crypto hash lies after the CRC and is not covered by it.
        std::array<uint8_t, 256> bytes;
        std::memcpy(bytes.data(), raw, 256);
        bytes[200] = 0x55;
        MainHeader const copy(bytes);
        QCOMPARE(copy.calculateCrc(), header.headerCrc());
        // Byte 200 is index 8 of the hash, which puts the start of the hash at 192. In the same
        // way byte 100 below is index 20 of the reserved bytes, which start at 80.
        QCOMPARE(int(copy.cryptoHash()[8]), 0x55);
        bytes[100] = 1;
        QCOMPARE(int(MainHeader(bytes).reservedBytes()[20]), 1);
    }

    void blockHeaderLayout()
    {
        BlockHeader header;
        uint8_t const *raw = header.rawData();
        QCOMPARE(std::memcmp(raw, "TVBB", 4), 0);
        for (int i = 4; i < 88; ++i)
            QCOMPARE(int(raw[i]), 0);

        header.setBlockId({'T', 'R', 'N', 'W', 'C', 'B', 'M', '1'});
        header.setDataSize(0x11223344);
        header.setDataCrc(0x55667788);
        QCOMPARE(std::memcmp(raw + 4, "TRNWCBM1", 8), 0);
        QCOMPARE(int(raw[12]), 0x44);
        QCOMPARE(int(raw[16]), 0x88);
        QCOMPARE(header.dataCrc(), 0x55667788u);
        // Set the checksum last: the id, size and data CRC written above lie within the 84 bytes
        // it covers.
        header.setHeaderCrc(header.calculateHeaderCrc());
        QCOMPARE(header.headerCrc(), CRYcrc32_CalcCrc32(raw, 84, 0));
        QVERIFY(BlockHeaderValidator(header).headerCrcIsValid());
        QVERIFY(BlockHeaderValidator(header).magicNumberIsValid());
        // Without a block the data checks answer false.
        QVERIFY(!BlockHeaderValidator(header).dataSizeIsValid());
        QVERIFY(!BlockHeaderValidator(header).dataCrcIsValid());

        BlockHeader other = header;
        QVERIFY(other == header);
        other.setMagicNumber({'X', 'V', 'B', 'B'});
        QVERIFY(!(other == header));
        QVERIFY(!BlockHeaderValidator(other).magicNumberIsValid());
    }

    void buildDescription()
    {
        // 64 characters fill the field exactly, from offset 12 to 75, and are stored without a
        // terminator. Readers must therefore go by the field's length.
        std::string const full(64, 'd');
        MainHeader main;
        main.setBuildDescription(full);
        auto const stored = main.buildDescription();
        QVERIFY(std::equal(stored.begin(), stored.end(), full.begin()));
        QCOMPARE(int(main.rawData()[76]), 3); // no terminator spilled into the next field

        main.setBuildDescription(std::string("short"));
        // A shorter text must clear what the longer one left behind, up to the last byte of the
        // field.
        QCOMPARE(int(main.rawData()[12 + 5]), 0);
        QCOMPARE(int(main.rawData()[12 + 63]), 0);

        BlockHeader block;
        block.setBuildDescription(std::string("abc"));
        try {
            block.setBuildDescription(std::string(65, 'x'));
            QFAIL("no exception");
        } catch (std::length_error const &e) {
            QCOMPARE(QString(e.what()), QString("String longer than build description."));
        }
        // The refused text must leave the old one whole; comparing four bytes includes the zero
        // after "abc".
        QCOMPARE(std::memcmp(block.buildDescription().data(), "abc", 4), 0);
        QVERIFY_EXCEPTION_THROWN(main.setBuildDescription(std::string(65, 'x')), std::length_error);
        QCOMPARE(int(main.rawData()[12]), int('s'));
    }

    void rawOffsets_data()
    {
        QTest::addColumn<bool>("mainHeader");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("valid");
        QTest::newRow("main last") << true << 252 << true;
        // An access takes four bytes, so 252 is the last valid offset in 256 bytes; 253 would need
        // byte 256. For the 88 bytes of a block header the limit is 84.
        QTest::newRow("main straddling") << true << 253 << false;
        QTest::newRow("main past") << true << 256 << false;
        QTest::newRow("main huge") << true << -1 << false;
        QTest::newRow("block last") << false << 84 << true;
        QTest::newRow("block straddling") << false << 85 << false;
        QTest::newRow("block past") << false << 1000 << false;
    }
    void rawOffsets()
    {
        QFETCH(bool, mainHeader);
        QFETCH(int, offset);
        QFETCH(bool, valid);
        MainHeader main;
        BlockHeader block;
        // The row with -1 stands for an offset near the top of size_t. Adding 4 to SIZE_MAX - 1
        // wraps round to 2, so a bounds check that adds before comparing would let it through.
        size_t const at = size_t(offset == -1 ? SIZE_MAX - 1 : size_t(offset));
        auto write = [&] { mainHeader ? main.toRawData(at, 0xDEADBEEF) : block.toRawData(at, 0xDEADBEEF); };
        auto read = [&] { return mainHeader ? main.fromRawData(at) : block.fromRawData(at); };
        if (valid) {
            write();
            QCOMPARE(read(), 0xDEADBEEFu);
            return;
        }
        for (int pass = 0; pass < 2; ++pass) {
            try {
                // The cast to void gives both branches of the conditional the same type. Write and
                // read are checked separately, because each needs its own bounds check.
                pass == 0 ? write() : void(read());
                QFAIL("no exception");
            } catch (std::out_of_range const &e) {
                QCOMPARE(QString(e.what()), QString("Offset out of range."));
            }
        }
    }
};

// Supplies main() without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestContainerHeaders)
#include "tst_container_headers.moc"
