/*
 * Exercises the container from writing to loading, block access and saving again. A 472-byte
 * reference image is built once, and tests copy it, change bytes at known offsets and compare the
 * exception that loading gives. CRC helpers repair the checksums after a change, so that loading
 * gets as far as the check a row is meant for. A source that refuses to go back shows that loading
 * reads its input in one pass. The remaining tests cover raw reads with clipping, lookup,
 * validation and who keeps a block alive.
 */
#include "tvb_fixture.h"

#include "tools/package-builder/bytes_data_source.h"
#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/block_header_validator.h"
#include "tvsw/tvbv3/q_file_source.h"
#include "tvsw/tvbv3/std_ifstream_source.h"
#include "tvsw/tvbv3/tvb_block.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

using namespace tvsw::tvbv3;
using Mutation = std::function<void(QByteArray &)>;
// Lets a std::function travel through a QTest data column.
Q_DECLARE_METATYPE(Mutation)

namespace {

// Stores the low byte first on any host: 0x80000000 becomes 00 00 00 80.
void put_le32(QByteArray &bytes, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(value >> (8 * i));
}

// The main CRC sits at 188 and covers the bytes before it. Call this after the other edits to that
// range, since a later one would make it stale again.
void fix_main_crc(QByteArray &bytes)
{
    put_le32(bytes, 188, CRYcrc32_CalcCrc32(bytes.constData(), 188, 0));
}

// A block header is 88 bytes: 84 covered ones, then their CRC. The block's data is not covered
// here but by a CRC field of its own inside the header.
void fix_block_crc(QByteArray &bytes, int blockStart)
{
    put_le32(bytes, blockStart + 84, CRYcrc32_CalcCrc32(bytes.constData() + blockStart, 84, 0));
}

// Main header, block "TESTBLK1" of 40 bytes at 256, empty block "TESTBLK2" at 384: 472 bytes.
constexpr int BLOCK1 = 256;
constexpr int BLOCK2 = 256 + 88 + 40;

// A source that can only go forward, as a file read once from its start to its end: going back
// throws, and every byte it gives is kept, in the order given.
class ForwardOnlySource : public FileSource
{
public:
    // Holds a reference to the caller's array, which must outlive the source. The test can thus
    // inspect the bytes given after the TvbFile has taken the source over.
    ForwardOnlySource(QByteArray bytes, QByteArray &given) : bytes_(std::move(bytes)), given_(given) {}

    int32_t size() override { return int32_t(bytes_.size()); }
    // A negative step ends up in seekTo and throws there.
    void seekForward(int32_t n) override { seekTo(position_ + n); }
    // Seeking to the current position is allowed and records nothing. Past the end, just the bytes
    // that exist are recorded, though the position moves on in full.
    void seekTo(int32_t position) override
    {
        if (position < position_)
            throw std::runtime_error("went back");
        // Skipped bytes count as read: they were passed.
        given_ += bytes_.mid(position_, position - position_);
        position_ = position;
    }
    int32_t position() override { return position_; }
    // mid clips at the end, so a read there returns fewer bytes than asked, and 0 once nothing is
    // left.
    int32_t read(uint8_t *buffer, int32_t n) override
    {
        QByteArray const part = bytes_.mid(position_, n);
        std::copy(part.begin(), part.end(), buffer);
        given_ += part;
        position_ += part.size();
        return int32_t(part.size());
    }

private:
    QByteArray bytes_;
    QByteArray &given_;
    int32_t position_ = 0;
};

// Compares the exact dynamic type, so an out_of_range is not mistaken for its base logic_error, as
// a catch clause for the base would do.
std::string describe(std::exception const &e)
{
    if (typeid(e) == typeid(std::runtime_error))
        return "runtime_error";
    if (typeid(e) == typeid(std::out_of_range))
        return "out_of_range";
    if (typeid(e) == typeid(std::logic_error))
        return "logic_error";
    return typeid(e).name();
}

} // namespace

class TestTvbFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The unchanged image; tests modify copies, so that rows do not affect each other.
    QByteArray m_good;

    QString path(QString const &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        std::vector<package_builder::BlockInput> blocks(2);
        blocks[0].id = package_builder::block_id("TESTBLK1");
        blocks[0].storedData = package_builder::filler_image(40, 7);
        blocks[0].buildDescription = "first";
        blocks[1].id = package_builder::block_id("TESTBLK2");
        QVERIFY(package_builder::write_package(path("good.tvb").toStdString(), blocks, "fixture"));
        m_good = tvb_fixture::read_all(path("good.tvb"));
        // 256 for the main header, 88 + 40 for the first block and 88 for the empty one. BLOCK1
        // and BLOCK2 depend on this layout.
        QCOMPARE(m_good.size(), 472);
    }

    void savedLayout()
    {
        QCOMPARE(m_good.left(4), QByteArray("TVBF"));
        QCOMPARE(m_good.mid(BLOCK1, 4), QByteArray("TVBB"));
        QCOMPARE(m_good.mid(BLOCK1 + 4, 8), QByteArray("TESTBLK1"));
        QCOMPARE(m_good.mid(BLOCK2 + 4, 8), QByteArray("TESTBLK2"));
        // The explicit length of 8 brings the zero byte after the seven letters into the
        // comparison.
        QCOMPARE(m_good.mid(12, 8), QByteArray("fixture\0", 8));

        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path("good.tvb")));
        QCOMPARE(file.blockCount(), size_t(2));
        QCOMPARE(file.mainHeader().numberOfBlocks(), 2u);
        // The main header's size counts the whole file, headers included, whereas a block's size
        // counts its data alone.
        QCOMPARE(file.mainHeader().dataSize(), 472u);
        QCOMPARE(file.totalDataSize(), 472u);
        auto const first = file.blockByIndex(0);
        QCOMPARE(first->header().dataSize(), 40u);
        auto const data = package_builder::filler_image(40, 7);
        QCOMPARE(first->header().dataCrc(), CRYcrc32_CalcCrc32(data.data(), 40, 0));
        QCOMPARE(file.blockByIndex(1)->header().dataSize(), 0u);
        // An empty block has a data CRC of 0.
        QCOMPARE(file.blockByIndex(1)->header().dataCrc(), 0u);
    }

    // Each row gives an edit with the exception type and text it must cause. Rows that call a CRC
    // helper aim at a check made after that CRC; rows that leave the CRC stale and still expect
    // another message pin down that their check comes first.
    void loadErrors_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        auto const runtime = QStringLiteral("runtime_error");
        auto const range = QStringLiteral("out_of_range");
        QTest::newRow("empty file") << Mutation([](QByteArray &b) { b.clear(); }) << runtime
                                    << "File not large enough to hold main header";
        QTest::newRow("255 bytes") << Mutation([](QByteArray &b) { b.truncate(255); }) << runtime
                                   << "File not large enough to hold main header";
        QTest::newRow("main magic") << Mutation([](QByteArray &b) { b[3] = 'X'; }) << runtime
                                    << "Main Header Magic Number Invalid";
        // The CRC is now wrong too, yet the version is what must be reported.
        QTest::newRow("version before crc") << Mutation([](QByteArray &b) { b[76] = 2; }) << runtime
                                            << "Invalid Main Header TVB Version number.";
        QTest::newRow("reserved byte") << Mutation([](QByteArray &b) { b[187] = 1; }) << runtime
                                       << "Non-zero data in Main Header reserved space.";
        QTest::newRow("main crc") << Mutation([](QByteArray &b) { b[188] = char(b[188] ^ 1); }) << runtime
                                  << "Main Header CRC Invalid";
        // Byte 20 follows the stored text and its zero byte, but is still covered by the CRC.
        QTest::newRow("main description covered")
            << Mutation([](QByteArray &b) { b[20] = 'z'; }) << runtime << "Main Header CRC Invalid";
        // 2^31 is the first size that no longer fits a signed 32-bit position.
        QTest::newRow("data size 2^31") << Mutation([](QByteArray &b) {
            put_le32(b, 8, 0x80000000u);
            fix_main_crc(b);
        }) << range << "TVB file too large for this implementation to handle";
        QTest::newRow("data size 2^32-1") << Mutation([](QByteArray &b) {
            put_le32(b, 8, 0xFFFFFFFFu);
            fix_main_crc(b);
        }) << range << "TVB file too large for this implementation to handle";
        // Here the header is one byte below the real length; in the next row the file is one byte
        // shorter than its header says.
        QTest::newRow("data size not the length") << Mutation([](QByteArray &b) {
            put_le32(b, 8, 471);
            fix_main_crc(b);
        }) << runtime << "File length != Main Header data length.";
        QTest::newRow("truncated") << Mutation([](QByteArray &b) { b.chop(1); }) << runtime
                                   << "File length != Main Header data length.";
        QTest::newRow("trailing bytes") << Mutation([](QByteArray &b) { b.append("xyz"); }) << runtime
                                        << "File length != Main Header data length.";
        QTest::newRow("trailing bytes counted") << Mutation([](QByteArray &b) {
            // 87 bytes are one too few for another block header. The main header counts them, so
            // the length check passes and the leftover is noticed only after the blocks.
            b.append(QByteArray(87, 'x'));
            put_le32(b, 8, uint32_t(b.size()));
            fix_main_crc(b);
        }) << runtime << "Data size mis-match";
        QTest::newRow("block count high") << Mutation([](QByteArray &b) {
            put_le32(b, 4, 3);
            fix_main_crc(b);
        }) << runtime << "Block count mis-match";
        QTest::newRow("block count low") << Mutation([](QByteArray &b) {
            put_le32(b, 4, 1);
            fix_main_crc(b);
        }) << runtime << "Block count mis-match";
        QTest::newRow("block magic") << Mutation([](QByteArray &b) { b[BLOCK2] = 'X'; }) << runtime
                                     << "Block Header Magic Invalid";
        // The size alone fits 31 bits, but with the 88-byte header it comes to 0x80000048. The
        // block's CRC is left stale, so the size must be judged before it.
        QTest::newRow("block past 2^31") << Mutation([](QByteArray &b) { put_le32(b, BLOCK1 + 12, 0x7FFFFFF0u); })
                                         << range << "TVB file block contents too large for this implementation to handle";
        // Adding 88 passes 2^32 and would leave 0x48 in 32 bits, hence a message of its own.
        QTest::newRow("block wraps 2^32") << Mutation([](QByteArray &b) { put_le32(b, BLOCK1 + 12, 0xFFFFFFF0u); })
                                          << range << "Reported block length exceeds TVB 32-bit limit";
        // The block would end at 384 + 88 + 10 = 482, beyond the 472 bytes there are.
        QTest::newRow("last block claims more") << Mutation([](QByteArray &b) { put_le32(b, BLOCK2 + 12, 10); })
                                                << runtime << "Data size mis-match";
        // The next block would start at 385, leaving 87 bytes, too few for a header, so one block
        // is found where two are promised.
        QTest::newRow("first block claims more") << Mutation([](QByteArray &b) { put_le32(b, BLOCK1 + 12, 41); })
                                                 << runtime << "Block count mis-match";
        QTest::newRow("block header crc") << Mutation([](QByteArray &b) { b[BLOCK1 + 30] = 'q'; }) << runtime
                                          << "Block header CRC invalid.";
        // The empty block should have a data CRC of 0. The header CRC is repaired so that the data
        // check is what fails.
        QTest::newRow("block data crc field") << Mutation([](QByteArray &b) {
            b[BLOCK2 + 16] = 1;
            fix_block_crc(b, BLOCK2);
        }) << runtime << "Block data CRC invalid.";
        // Flips the top bit of the last data byte, at 383, directly before the second block, so a
        // check that stopped early would miss it.
        QTest::newRow("block data byte") << Mutation([](QByteArray &b) { b[BLOCK1 + 88 + 39] = char(b[BLOCK1 + 88 + 39] ^ 0x80); })
                                         << runtime << "Block data CRC invalid.";
    }
    void loadErrors()
    {
        QFETCH(Mutation, mutate);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QByteArray bytes = m_good;
        mutate(bytes);
        QVERIFY(tvb_fixture::write_all(path("bad.tvb"), bytes));
        TvbFile file;
        try {
            file.loadFromFileSource(std::make_unique<QFileSource>(path("bad.tvb")));
            QFAIL("loaded");
        } catch (std::exception const &e) {
            QCOMPARE(QString::fromStdString(describe(e)), kind);
            QCOMPARE(QString(e.what()), message);
        }
    }

    // Read once from its start, a container loads or fails as it does from a file that can be read
    // anywhere, and the bytes read are the file's, each once, in order.
    void loadReadsTheSourceOnceFromItsStart_data()
    {
        // Reuses the failing rows with their columns, then adds an unchanged image whose empty
        // message stands for success.
        loadErrors_data();
        QTest::newRow("good") << Mutation([](QByteArray &) {}) << QString() << QString();
    }
    void loadReadsTheSourceOnceFromItsStart()
    {
        QFETCH(Mutation, mutate);
        QFETCH(QString, message);
        QByteArray bytes = m_good;
        mutate(bytes);
        QByteArray given;
        TvbFile file;
        try {
            file.loadFromFileSource(std::make_unique<ForwardOnlySource>(bytes, given));
            QVERIFY2(message.isEmpty(), "loaded");
            // Equality means that nothing was read twice, left out or taken out of order.
            QCOMPARE(given, bytes);
        } catch (std::exception const &e) {
            QCOMPARE(QString(e.what()), message);
            // A failing load may stop early, but what it has read must be an unbroken start of the
            // file.
            QVERIFY(bytes.startsWith(given));
        }
    }

    // The held block is read from memory once loaded; the others still from the source.
    void heldBlockIsNotReadAgain()
    {
        std::vector<package_builder::BlockInput> blocks(3);
        for (int i = 0; i < 3; ++i) {
            blocks[i].id = package_builder::block_id("HELDBLK" + std::to_string(i));
            // The sizes differ, 70000, 70010 and 70020, so mixing up two blocks would show.
            blocks[i].storedData = package_builder::filler_image(70000 + 10 * i, uint32_t(i));
        }
        QVERIFY(package_builder::write_package(path("three.tvb").toStdString(), blocks));
        QByteArray const bytes = tvb_fixture::read_all(path("three.tvb"));
        QByteArray given;
        TvbFile file;
        // The second argument is the index of the block to hold in memory.
        file.loadFromFileSource(std::make_unique<ForwardOnlySource>(bytes, given), 1);
        QCOMPARE(given, bytes);

        // One byte more than the block has, to show that the read stops at its end.
        std::vector<uint8_t> back(blocks[1].storedData.size() + 1);
        auto const held = file.blockByIndex(1);
        QCOMPARE(held->readData(0, back.data(), uint32_t(back.size())), uint32_t(blocks[1].storedData.size()));
        back.pop_back();
        QVERIFY(back == blocks[1].storedData);
        // Of the 10 bytes asked for, 5 remain at 70005, and none at 70010.
        QCOMPARE(held->readData(70005, back.data(), 10), 5u);
        QCOMPARE(held->readData(70010, back.data(), 10), 0u);
        QVERIFY(BlockHeaderValidator(held).dataCrcIsValid());
        // The reads and the CRC check above have added nothing to the bytes taken from the source.
        QCOMPARE(given, bytes);
        // Block 0 is not held, so reading it means going back in the source, which throws.
        QVERIFY_EXCEPTION_THROWN(file.blockByIndex(0)->readData(0, back.data(), 1), std::runtime_error);

        // Loaded from a file that can be read anywhere, every block reads as before.
        TvbFile anywhere;
        anywhere.loadFromFileSource(std::make_unique<QFileSource>(path("three.tvb")), 1);
        for (std::size_t i = 0; i < 3; ++i)
            QVERIFY(BlockHeaderValidator(anywhere.blockByIndex(i)).dataCrcIsValid());
    }

    void unprotectedBytesLoad()
    {
        // Build descriptions (with their CRCs fixed) and the crypto hash are not checked.
        QByteArray bytes = m_good;
        // 200 lies behind the main CRC at 188, so this change needs no repair, unlike the two
        // description bytes below.
        bytes[200] = 'h';
        bytes[40] = 'm';
        fix_main_crc(bytes);
        bytes[BLOCK1 + 60] = 'b';
        fix_block_crc(bytes, BLOCK1);
        QVERIFY(tvb_fixture::write_all(path("odd.tvb"), bytes));
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path("odd.tvb")));
        // Index 8 of the hash is file offset 200, so the hash starts at 192.
        QCOMPARE(int(file.mainHeader().cryptoHash()[8]), int('h'));
    }

    void nullAndMissingSources()
    {
        TvbFile file;
        try {
            file.loadFromFileSource(std::unique_ptr<FileSource>());
            QFAIL("loaded");
        } catch (std::logic_error const &e) {
            QCOMPARE(QString(e.what()), QString("null storage supplied for TVBv3 loading"));
        }
        // QFAIL and QCOMPARE return from the lambda alone, so the calls after a failed one still
        // run. Exceptions of another type pass through and fail the test.
        auto expectRuntime = [](std::function<void()> f, QString const &text) {
            try {
                f();
                QFAIL("no exception");
            } catch (std::runtime_error const &e) {
                QCOMPARE(QString(e.what()), text);
            }
        };
        expectRuntime([&] { QFileSource source(path("missing.tvb")); }, "File does not exist");
        // A directory exists but cannot be opened as a file, which gives a different text from a
        // missing path.
        expectRuntime([&] { QFileSource source(m_dir.path()); }, "File could not be opened");
        expectRuntime([&] { StdIfstreamSource source(path("missing.tvb").toUtf8().constData()); },
                      "Could not open file");
        // The text is that of the stream source, not the one QFileSource gives for a missing file.
        expectRuntime([&] { file.loadFromFile(path("missing.tvb").toStdString()); }, "Could not open file");
    }

    void loadFromFileUsesStream()
    {
        TvbFile file;
        QVERIFY(file.loadFromFile(path("good.tvb").toStdString()));
        QCOMPARE(file.blockCount(), size_t(2));

        // A stream that runs short fails at the stream level.
        QVERIFY(tvb_fixture::write_all(path("short.tvb"), m_good.left(100)));
        TvbFile shortFile;
        // 100 bytes cannot hold the 256-byte main header. Any std::exception is accepted here,
        // without a check on its text.
        QVERIFY_EXCEPTION_THROWN(shortFile.loadFromFile(path("short.tvb").toStdString()), std::exception);
    }

    void smallestFiles()
    {
        TvbFile empty;
        QVERIFY(empty.saveToFile(path("empty.tvb").toStdString()));
        QCOMPARE(tvb_fixture::read_all(path("empty.tvb")).size(), 256);
        TvbFile loaded;
        loaded.loadFromFileSource(std::make_unique<QFileSource>(path("empty.tvb")));
        QCOMPARE(loaded.blockCount(), size_t(0));

        TvbFile one;
        // No data source is set, so the block is saved as a bare header.
        one.addBlock()->header().setBlockId(package_builder::block_id("EMPTYBLK"));
        QVERIFY(one.saveToFile(path("one.tvb").toStdString()));
        TvbFile oneLoaded;
        oneLoaded.loadFromFileSource(std::make_unique<QFileSource>(path("one.tvb")));
        QCOMPARE(tvb_fixture::read_all(path("one.tvb")).size(), 256 + 88);
        QCOMPARE(oneLoaded.blockCount(), size_t(1));
        QCOMPARE(oneLoaded.blockByIndex(0)->header().dataSize(), 0u);
    }

    void saveLoadedFileCopiesBlocks()
    {
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path("good.tvb")));
        QVERIFY(file.saveToFile(path("copy.tvb").toStdString()));
        // The copy must match byte for byte, including descriptions and CRCs.
        QCOMPARE(tvb_fixture::read_all(path("copy.tvb")), m_good);
        // A target that cannot be created is reported by the return value, not by an exception.
        QVERIFY(!file.saveToFile(m_dir.filePath("no/such/folder/x.tvb").toStdString()));
    }

    void saveLargeBlockInChunks()
    {
        // Bigger than the 4096-byte save buffer and the 32 KiB check buffer.
        auto const data = package_builder::filler_image(100000, 3);
        TvbFile file;
        auto block = file.addBlock();
        block->setDataSource(std::make_shared<package_builder::BytesDataSource>(data));
        QVERIFY(file.saveToFile(path("large.tvb").toStdString()));
        // The test never sets size or CRC; saving fills them into the header from what the data
        // source delivers.
        QCOMPARE(block->header().dataSize(), 100000u);
        QCOMPARE(block->header().dataCrc(), CRYcrc32_CalcCrc32(data.data(), int32_t(data.size()), 0));

        TvbFile loaded;
        loaded.loadFromFileSource(std::make_unique<QFileSource>(path("large.tvb")));
        std::vector<uint8_t> back(data.size());
        QCOMPARE(loaded.blockByIndex(0)->readData(0, back.data(), uint32_t(back.size())), 100000u);
        QVERIFY(back == data);
    }

    void rawBlockReads_data()
    {
        QTest::addColumn<uint>("offset");
        QTest::addColumn<uint>("length");
        QTest::addColumn<uint>("expected");
        QTest::newRow("whole") << 0u << 40u << 40u;
        // 40 - 30 leaves 10 bytes.
        QTest::newRow("clipped at end") << 30u << 100u << 10u;
        QTest::newRow("at end") << 40u << 1u << 0u;
        QTest::newRow("past end") << 41u << 1u << 0u;
        // In 32 bits the sum of offset and length wraps to 84, so a small end does not mean that
        // the offset lies inside the block.
        QTest::newRow("offset that would wrap") << 0xFFFFFFF0u << 100u << 0u;
    }
    void rawBlockReads()
    {
        QFETCH(uint, offset);
        QFETCH(uint, length);
        QFETCH(uint, expected);
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path("good.tvb")));
        // One byte more than the read may fill, preset to 0xEE. The byte after the expected count
        // must keep that value, which shows that nothing is written beyond it.
        std::vector<uint8_t> buffer(length + 1, 0xEE);
        QCOMPARE(file.readRawBlockData(0, offset, buffer.data(), length), uint32_t(expected));
        auto const data = package_builder::filler_image(40, 7);
        for (uint i = 0; i < expected; ++i)
            QCOMPARE(buffer[i], data[offset + i]);
        QCOMPARE(int(buffer[expected]), 0xEE);
    }

    void rawBlockReadErrors()
    {
        uint8_t buffer[4];
        TvbFile unloaded;
        // Block 0 exists, so the missing storage is what gets reported, not the index.
        unloaded.addBlock();
        try {
            unloaded.readRawBlockData(0, 0, buffer, 4);
            QFAIL("read");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("Cannot read raw blocks because there is no file storage"));
        }
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path("good.tvb")));
        try {
            // Two blocks make 2 the first index out of range.
            file.readRawBlockData(2, 0, buffer, 4);
            QFAIL("read");
        } catch (std::out_of_range const &e) {
            QCOMPARE(QString(e.what()), QString("Block index out of range."));
        }
        QVERIFY_EXCEPTION_THROWN(file.blockByIndex(2), std::out_of_range);
    }

    void blocksByIdAndIndex()
    {
        TvbFile file;
        auto const a = file.addBlock();
        auto const b = file.addBlock();
        auto const c = file.addBlock();
        a->header().setBlockId(package_builder::block_id("SAMEID01"));
        b->header().setBlockId(package_builder::block_id("OTHERID1"));
        c->header().setBlockId(package_builder::block_id("SAMEID01"));
        auto const id = package_builder::block_id("SAMEID01");
        QCOMPARE(file.blockById(id), a);
        // The second argument is the index where the search starts. The first match is at 0, so
        // starting at 1 passes over it and finds the one at 2.
        QCOMPARE(file.blockById(id, file.lookupBlockIndex(a.get()) + 1), c);
        // Starting at the block count finds nothing and gives a null pointer, not an exception; so
        // does an unknown id.
        QCOMPARE(file.blockById(id, 3), std::shared_ptr<TvbBlock>());
        QCOMPARE(file.blockById(package_builder::block_id("SAMEID02")), std::shared_ptr<TvbBlock>());
        QCOMPARE(file.lookupBlockIndex(c.get()), size_t(2));

        TvbFile other;
        auto const foreign = other.addBlock();
        try {
            file.addBlock(foreign);
            QFAIL("added");
        } catch (std::logic_error const &e) {
            QCOMPARE(QString(e.what()), QString("Attempt to add a block that belongs to another TvbFile."));
        }
        try {
            file.lookupBlockIndex(foreign.get());
            QFAIL("found");
        } catch (std::runtime_error const &e) {
            QCOMPARE(QString(e.what()), QString("Block not in file."));
        }
        // A block constructed for this file is accepted, and the same pointer comes back.
        auto const own = std::make_shared<TvbBlock>(file);
        QCOMPARE(file.addBlock(own), own);
        QCOMPARE(file.blockCount(), size_t(4));
    }

    void validatorDataChecks()
    {
        TvbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(path("good.tvb")));
        auto const block = file.blockByIndex(0);
        QVERIFY(BlockHeaderValidator(block).dataSizeIsValid());
        QVERIFY(BlockHeaderValidator(block).dataCrcIsValid());
        auto const empty = file.blockByIndex(1);
        QVERIFY(BlockHeaderValidator(empty).dataSizeIsValid());
        QVERIFY(BlockHeaderValidator(empty).dataCrcIsValid());

        // The setters change the header in memory while the stored 40 bytes stay as they are, so
        // the claim of 41 is wrong.
        block->header().setDataSize(41);
        QVERIFY(!BlockHeaderValidator(block).dataSizeIsValid());
        // Puts the size right again, so that the CRC is the only thing wrong in the next check.
        block->header().setDataSize(40);
        block->header().setDataCrc(block->header().dataCrc() ^ 1);
        QVERIFY(!BlockHeaderValidator(block).dataCrcIsValid());
    }

    void rawSourceOwnership()
    {
        auto file = std::make_unique<TvbFile>();
        file->loadFromFileSource(std::make_unique<QFileSource>(path("good.tvb")));
        // Observes the block without owning it; the data source below is the one strong pointer
        // the test keeps.
        std::weak_ptr<TvbBlock> weak = file->blockByIndex(0);
        std::shared_ptr<TvbBlock::DataSource> own = weak.lock()->dataSource();
        // The block's own source does not keep the block alive.
        file.reset();
        QVERIFY(weak.expired());
        uint8_t byte = 0;
        // The source outlives its block and then acts as an empty one: no bytes, and at its end.
        QCOMPARE(own->readChunk(&byte, 1), 0u);
        QVERIFY(own->endOfData());
    }
};

// These tests need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestTvbFile)
#include "tst_tvb_file.moc"
