/*
 * Checks the extraction of one firmware image from a multi-block TVBv3 package into an output
 * file. Packages are built from known images, a record names a block by file and internal path,
 * and the extractor has to write that image exactly or refuse. Tests compare the output file byte
 * for byte, and for refusals also the log text, since an output that already held data shows
 * whether it was left alone, emptied or replaced. initTestCase registers the block types and
 * writes the package shared by many tests, so it has to run before any data function that uses its
 * path.
 */
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "fwup/firmware/package_reading.h"

#include "tests/support/file_size_limit.h"
#include "tests/support/firmware_package_fixture.h"
#include "tests/support/message_capture.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using fwup::FirmwareInfo;
using Extractor = fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

class TestKbuFirmwareImageExtractor : public QObject
{
    Q_OBJECT

private:
    // The packages and outputs are written in here, and the directory goes with the test object,
    // so a test need not remove its own files.
    QTemporaryDir m_tmp;
    // Two registered block types with their own ids and credentials. m_ours is the one the default
    // extractor is made for; m_other stands for blocks that belong to a different extractor of the
    // same detector type.
    fixture::BlockType m_ours;
    fixture::BlockType m_other;
    // Blocks of this id change their package on disk when their response generator is made, which
    // comes between the container's load and the deciphering of the block.
    fixture::BlockType m_changing;
    // Empty except during the test that changes a package between load and deciphering. The
    // generator factory checks for that, since calling an empty std::function throws.
    std::function<void()> m_changePackage;
    int m_count = 0;

    // Block 0 ours, 1 other, 2 ours, 3 other.
    QString m_package;
    // The images put into blocks 0 and 2 of m_package, kept so that tests can compare an output
    // with them.
    std::vector<uint8_t> m_image0;
    std::vector<uint8_t> m_image2;

    // The counter goes up with each call, so no two calls give the same path: file0.tvb, then
    // file1.img, and so on. A test can therefore damage or delete its own file without touching
    // another's.
    QString nextPath(char const *suffix = ".tvb")
    {
        return m_tmp.filePath(QString("file%1%2").arg(m_count++).arg(suffix));
    }

    // A new extractor for each call, so nothing one extraction might keep can carry over to the
    // next.
    Extractor extractor() const { return Extractor(fwup::ORVANEL600, m_ours.id, m_ours.credentials.key); }

    // By default the record of block 0 of m_package: 3.1.3 for hardware version 1.
    static FirmwareInfo record(QString const &path, QString const &internalPath, fwup::Version version = {3, 1, 3},
                               uint8_t hardware = 1)
    {
        // The defaults fit a block built with header(3, 1, 3, 0x2): mask 0x2 has only bit 1 set,
        // which is hardware version 1. A test that names block 2 and expects success has to pass
        // 3.2.0, because the version is compared with the block's.
        FirmwareInfo info;
        info.filePath = path;
        info.detectorType = fwup::ORVANEL600;
        info.detectorVersion = version;
        info.hardwareVersion = hardware;
        info.internalPath = internalPath;
        return info;
    }

    // An output file that already holds something, to see what the extractor does to it.
    QString usedOutput()
    {
        QString const path = nextPath(".img");
        QFile file(path);
        // qFatal rather than QVERIFY, because QVERIFY expands to a plain return on failure and
        // cannot be used in a function that returns a value.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write output fixture");
        // These 11 bytes reach the disk when the QFile is destroyed on return, before the
        // extractor opens the path.
        file.write("old content");
        return path;
    }

private slots:
    void initTestCase()
    {
        m_ours = fixture::registerBlockType("TSTEXTR1");
        m_other = fixture::registerBlockType("TSTEXTR2");
        // Set up by hand, unlike the two above, because its factory has to run the hook first. The
        // factory reads the hook through this at the time of the call, so a test can set it long
        // after the registration.
        m_changing = {package_builder::block_id("TSTEXTR3"), fixture::randomCredentials()};
        tvsw::tvbv3::globalBlockRegistry().insert({m_changing.id, [this] {
            if (m_changePackage)
                m_changePackage();
            return std::make_shared<tvsw::tvbv3::FixedSecretAuthResponseGenerator>(m_changing.credentials.label,
                                                                                   m_changing.credentials.secret);
        }});
        // 3 * 4096 + 17 gives 12305 bytes, long enough for a write to fail part-way under the
        // 6000-byte limit used further down. Block 2 gets a different seed, length and version, so
        // mixing up the two blocks cannot go unnoticed.
        m_image0 = package_builder::filler_image(3 * 4096 + 17, 5);
        m_image2 = package_builder::filler_image(100, 6);
        m_package = fixture::writePackage(
            nextPath(), {fixture::block(m_ours, fixture::header(3, 1, 3, 0x2), m_image0),
                         fixture::block(m_other, fixture::header(3, 1, 3, 0x2), package_builder::filler_image(64)),
                         fixture::block(m_ours, fixture::header(3, 2, 0, 0x2), m_image2),
                         fixture::block(m_other, fixture::header(3, 1, 3, 0x2), package_builder::filler_image(64))});
    }

    // The parser's records lead the extractor to exactly the images the builder put in.
    void writesTheImageOfEachRecord_data()
    {
        QTest::addColumn<int>("size");
        // The sizes include an empty image, one just short of a 32-byte unit (31), and 4081, 4096
        // and 8193 around multiples of 4096, where padding or buffering by whole pieces would go
        // wrong first.
        for (int size : {0, 1, 31, 4096 - 15, 4096, 4096 * 2 + 1, 70000})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    void writesTheImageOfEachRecord()
    {
        QFETCH(int, size);
        std::vector<uint8_t> const image = package_builder::filler_image(std::size_t(size), uint32_t(size) + 1);
        std::vector<uint8_t> const second = package_builder::filler_image(33, 99);
        QString const package = fixture::writePackage(
            nextPath(), {fixture::block(m_ours, fixture::header(1, 0, 0, 0x1), image),
                         fixture::block(m_ours, fixture::header(1, 0, 1, 0x1), second)});

        // The records come from the real parser instead of record(), so this test also covers that
        // parser and extractor agree on what an internal path and a version mean.
        fwup::OrvanelFirmwareFileParser parser(fwup::ORVANEL600, m_ours.id, m_ours.credentials.key);
        QVector<FirmwareInfo> const records = parser.parseFile(package);
        QCOMPARE(records.size(), 2);

        // Both images go to the same file. The second is 33 bytes, so after one of 70000 bytes the
        // comparison holds only if the output is truncated; the sizes 0 and 1 test the same
        // against the 11 bytes of old content.
        QString const output = usedOutput();
        QVERIFY(extractor().extractImage(records.at(0), output));
        QCOMPARE(read_file(output), fixture::bytes(image));
        QVERIFY(extractor().extractImage(records.at(1), output));
        QCOMPARE(read_file(output), fixture::bytes(second));
    }

    // Given the package being read, the extractor reads nothing else: the file the record names may
    // hold another package by now, or be gone.
    void imageComesFromThePackageGiven_data()
    {
        QTest::addColumn<bool>("fileGone");
        QTest::newRow("the file holds another package") << false;
        QTest::newRow("the file is gone") << true;
    }

    void imageComesFromThePackageGiven()
    {
        QFETCH(bool, fileGone);
        // This decoy has the same block id, version and hardware mask as block 0 of m_package, so
        // reading it by mistake would pass the record check. Only its 500-byte image gives the
        // mistake away.
        QString const path = fixture::writePackage(
            nextPath(), {fixture::block(m_ours, fixture::header(3, 1, 3, 0x2), package_builder::filler_image(500, 7))});
        QFile checked(m_package);
        QVERIFY(checked.open(QIODevice::ReadOnly));
        fwup::PackageReading package(checked);
        // For the second row this check also does the work: it removes the file the record names.
        QVERIFY(fileGone ? QFile::remove(path) : QFile::exists(path));

        QString const output = usedOutput();
        QVERIFY(extractor().extractImage(record(path, "TVBv3::0"), package, output));
        QCOMPARE(read_file(output), fixture::bytes(m_image0));
        // The digest has to cover the whole package, although only the first of its four blocks
        // was extracted.
        QCOMPARE(package.digest(), QCryptographicHash::hash(read_file(m_package), QCryptographicHash::Md5));
    }

    void internalPathForms_data()
    {
        QTest::addColumn<QString>("internalPath");
        QTest::addColumn<int>("block"); // -1: rejected
        QTest::newRow("as written") << "TVBv3::2" << 2;
        QTest::newRow("lower case") << "tvbv3::2" << 2;
        QTest::newRow("upper case") << "TVBV3::2" << 2;
        QTest::newRow("leading zero") << "TVBv3::02" << 2;
        // A path with no digits, or with a number that does not fit an int, counts as block 0 and
        // is not rejected. The record still has to describe block 0 for the extraction to go
        // through.
        QTest::newRow("bare prefix") << "TVBv3::" << 0;
        QTest::newRow("index too big for an int") << "TVBv3::99999999999" << 0;
        // From here on the form itself is wrong: anything before the prefix, or anything but
        // digits after it, makes the whole path invalid, and no index is taken from the part that
        // reads.
        QTest::newRow("trailing letters") << "TVBv3::2a" << -1;
        QTest::newRow("no prefix") << "2" << -1;
        QTest::newRow("other prefix") << "TVBv2::2" << -1;
        QTest::newRow("leading blank") << " TVBv3::2" << -1;
        QTest::newRow("negative") << "TVBv3::-2" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void internalPathForms()
    {
        QFETCH(QString, internalPath);
        QFETCH(int, block);
        QString const output = usedOutput();
        if (block < 0) {
            // ignoreMessage is also a check: the test fails if the message never comes. It has to
            // be set up before the call that logs it.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^Firmware internal path \".*\" is not valid for TVB$"));
            QVERIFY(!extractor().extractImage(record(m_package, internalPath), output));
            QCOMPARE(read_file(output), QByteArray("old content"));
            return;
        }
        // The record needs the version of the block that the path should select. If the path led
        // to the other block, the versions would differ and the extraction would be refused.
        fwup::Version const version = block == 0 ? fwup::Version{3, 1, 3} : fwup::Version{3, 2, 0};
        QVERIFY(extractor().extractImage(record(m_package, internalPath, version), output));
        QCOMPARE(read_file(output), fixture::bytes(block == 0 ? m_image0 : m_image2));
    }

    // Only the block the record describes is extracted: its version, and its hardware version among
    // the block's. Otherwise the output stays as it was and the warning says what each holds.
    void recordThatDoesNotDescribeItsBlock_data()
    {
        QTest::addColumn<QString>("internalPath");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("hardware");
        QTest::addColumn<QString>("blockHolds"); // empty: the record describes the block
        QTest::newRow("as described") << "TVBv3::2" << "3.2.0" << 1 << QString();
        QTest::newRow("other version") << "TVBv3::0" << "3.1.4" << 1 << "\"3.1.3\" for hardware versions \"1\"";
        QTest::newRow("other hardware") << "TVBv3::0" << "3.1.3" << 2 << "\"3.1.3\" for hardware versions \"1\"";
        QTest::newRow("another block's version") << "TVBv3::2" << "3.1.3" << 1
                                                 << "\"3.2.0\" for hardware versions \"1\"";
        // 33 is one past a multiple of 32. A shift that wraps at 32 bits would test bit 33 - 32 =
        // 1, which is set in mask 0x2, and so accept the record; the range has to be checked
        // first.
        QTest::newRow("hardware beyond the mask") << "TVBv3::0" << "3.1.3" << 33
                                                  << "\"3.1.3\" for hardware versions \"1\"";
        // The mask 0x8000000a has bits 1, 3 and 31 set, which the warning lists as "1, 3, 31". Bit
        // 0 is clear, so hardware version 0 is refused; bit 31 covers the top end of the mask.
        QTest::newRow("block for several") << "TVBv3::0" << "3.1.3" << 0 << "\"3.1.3\" for hardware versions \"1, 3, 31\"";
    }

    void recordThatDoesNotDescribeItsBlock()
    {
        QFETCH(QString, internalPath);
        QFETCH(QString, version);
        QFETCH(int, hardware);
        QFETCH(QString, blockHolds);
        QString package = m_package;
        if (QTest::currentDataTag() == QByteArray("block for several"))
            package = fixture::writePackage(
                nextPath(), {fixture::block(m_ours, fixture::header(3, 1, 3, 0x8000000a), m_image0)});
        QString const output = usedOutput();

        // Starts after the package is written, so that only what the extraction logs is compared.
        MessageCapture log;
        bool const extracted =
            extractor().extractImage(record(package, internalPath, fwup::version_from_string(version), uint8_t(hardware)),
                                     output);
        if (blockHolds.isEmpty()) {
            QVERIFY(extracted);
            QCOMPARE(read_file(output), fixture::bytes(m_image2));
            // A successful extraction logs nothing at any level.
            QCOMPARE(log.lines(), QStringList());
            return;
        }
        QVERIFY(!extracted);
        QCOMPARE(read_file(output), QByteArray("old content"));
        // Comparing the whole list means exactly one warning. right(1) takes the block index from
        // the path, which works because the indexes used here have one digit.
        QCOMPARE(log.linesOf(QtWarningMsg),
                 QStringList{QString("Not extracting block %1 of \"%2\" - the record describes \"%3\" for hardware "
                                     "version %4 but the block holds %5")
                                 .arg(internalPath.right(1), package, version)
                                 .arg(hardware)
                                 .arg(blockHolds)});
    }

    // So that the caller moves on to the next extractor.
    void recordItDoesNotHandle_data()
    {
        QTest::addColumn<QString>("internalPath");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        // With block 1 requested, the next block of our id is block 2, so one is found but at the
        // wrong index. That is ordinary when several extractors share a package, hence only a
        // debug message.
        QTest::newRow("other id, ours later") << "TVBv3::1" << int(QtDebugMsg)
            << "^The index of the returned block does not match the index of the requested block\\.$";
        // After block 3 there is no further block of our id, so the search itself fails, and that
        // is logged as a warning.
        QTest::newRow("other id, none later") << "TVBv3::3" << int(QtWarningMsg)
            << "^Failed to get index for block \"TSTEXTR1\" - Block not in file\\.$";
        QTest::newRow("past the last block") << "TVBv3::4" << int(QtWarningMsg)
            << "^TVB \".*\" does not have block 4$";
    }

    void recordItDoesNotHandle()
    {
        QFETCH(QString, internalPath);
        QFETCH(int, type);
        QFETCH(QString, message);
        QString const output = usedOutput();
        QTest::ignoreMessage(QtMsgType(type), QRegularExpression(message));
        QVERIFY(!extractor().extractImage(record(m_package, internalPath), output));
        QCOMPARE(read_file(output), QByteArray("old content"));

        // The extractor of the other id for the same type takes the same record.
        if (internalPath != "TVBv3::4") {
            // Blocks 1 and 3 both hold 3.1.3 for hardware version 1 and a 64-byte image, so the
            // unchanged default record fits them. No extractor can take block 4, which is why that
            // row stops short of this.
            Extractor other(fwup::ORVANEL600, m_other.id, m_other.credentials.key);
            QVERIFY(other.extractImage(record(m_package, internalPath), output));
            QCOMPARE(read_file(output).size(), 64);
        }
    }

    // A record of another type is never extracted, whatever block it names; when it names a block of
    // the extractor's own id the log says that the two types were mixed up. Nothing else is logged.
    void recordOfAnotherTypeIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("internalPath");
        QTest::addColumn<bool>("mixedUp");
        // The record says 3.1.3 while block 2 holds 3.2.0, yet the expected warning is about the
        // type: the mix-up is reported whether or not the version fits.
        QTest::newRow("our block") << m_package << "TVBv3::2" << true;
        QTest::newRow("our block, path in capitals") << m_package << "TVBV3::0" << true;
        QTest::newRow("a block of the other id") << m_package << "TVBv3::1" << false;
        // This row and the next two would bring a warning if the record were of the extractor's
        // own type. For another type they have to stay silent, since the record is not this
        // extractor's concern.
        QTest::newRow("past the last block") << m_package << "TVBv3::4" << false;
        QTest::newRow("not an internal path") << m_package << "2" << false;
        QTest::newRow("no package") << m_tmp.filePath("absent.tvb") << "TVBv3::0" << false;
    }

    void recordOfAnotherTypeIsRefused()
    {
        QFETCH(QString, path);
        QFETCH(QString, internalPath);
        QFETCH(bool, mixedUp);
        QString const output = usedOutput();
        FirmwareInfo other = record(path, internalPath);
        other.detectorType = fwup::ORVANEL800;

        MessageCapture log;
        QVERIFY(!extractor().extractImage(other, output));
        QCOMPARE(read_file(output), QByteArray("old content"));
        QStringList const expected{
            QString("Not extracting block %1 of \"%2\" for ORVANEL800 - it holds ORVANEL600 firmware")
                .arg(internalPath.right(1), path)};
        // lines() covers every level and linesOf() only warnings; together they show that the
        // mix-up message is a warning and that nothing else was logged.
        QCOMPARE(log.lines(), mixedUp ? expected : QStringList());
        QCOMPARE(log.linesOf(QtWarningMsg), mixedUp ? expected : QStringList());
    }

    void packageThatCannotBeLoaded()
    {
        QString const output = usedOutput();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Failed to load TVB @ \".*absent.tvb\" - File does not exist$"));
        QVERIFY(!extractor().extractImage(record(m_tmp.filePath("absent.tvb"), "TVBv3::0"), output));

        QByteArray content = read_file(m_package);
        // The changed bit is near the end of the file, while the record names block 0 at its
        // start. The refusal shows that the load checks every block's data before any block is
        // used.
        content[content.size() - 10] = char(content[content.size() - 10] ^ 1);
        QString const damaged = nextPath();
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load TVB @ .* - Block data CRC invalid\\.$"));
        QVERIFY(!extractor().extractImage(record(damaged, "TVBv3::0"), output));
        QCOMPARE(read_file(output), QByteArray("old content"));
    }

    void blockIdWithoutResponseGenerator()
    {
        // No generator is registered for this id. The extractor is asked for just that id, so the
        // block matches and the lookup of its generator is what fails; the message is critical
        // because the program's setup is at fault, not the package.
        QString const package = fixture::writePackage(
            nextPath(), {fixture::rawBlock(package_builder::block_id("TSTNOGEN"),
                                           package_builder::encipher({1, 2, 3}, m_ours.credentials))});
        Extractor unknown(fwup::ORVANEL600, package_builder::block_id("TSTNOGEN"), m_ours.credentials.key);
        QTest::ignoreMessage(QtCriticalMsg,
                             "Misconfiguration: No AuthResponseGenerator for blocks of type \"TSTNOGEN\"");
        QVERIFY(!unknown.extractImage(record(package, "TVBv3::0"), usedOutput()));
    }

    // A header that does not read leaves the output as it was; a payload that breaks while streaming
    // leaves it empty, never a partial image.
    void unreadableBlocks_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("outputTouched");
        QTest::newRow("wrong key") << "key" << "Header checksum mis-matched." << false;
        QTest::newRow("short crypto header") << "crypto" << "Unable to read crypto header block." << false;
        QTest::newRow("short metadata header") << "short"
                                               << "Bytes read does not match the expected metadata header length."
                                               << false;
        // In the last two rows the header reads well, so the output has already been opened and
        // its old content dropped when the fault shows.
        QTest::newRow("payload not whole units") << "partial" << "Input source not a multiple of 32 bytes." << true;
        QTest::newRow("bad padding count") << "padding" << "Invalid padding length." << true;
    }

    void unreadableBlocks()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(bool, outputTouched);

        std::vector<uint8_t> plaintext = package_builder::serialise_metadata_header(fixture::header(3, 1, 3, 0x2));
        // 20483 bytes, with the payload faults placed at the very end, so that a good deal of
        // valid image comes before the failure and a partial file would be noticed.
        std::vector<uint8_t> const image = package_builder::filler_image(5 * 4096 + 3);
        plaintext.insert(plaintext.end(), image.begin(), image.end());
        fixture::Credentials credentials = m_ours.credentials;
        std::vector<uint8_t> stored;
        if (fault == "key") {
            // One bit of the key is flipped for enciphering only; the extractor keeps the right
            // key, so the two no longer match.
            credentials.key[31] ^= 0x80;
            stored = package_builder::encipher(plaintext, credentials);
        } else if (fault == "crypto") {
            stored = std::vector<uint8_t>(127, 0);
        } else if (fault == "short") {
            stored = package_builder::encipher(std::vector<uint8_t>(plaintext.begin(), plaintext.begin() + 14),
                                               credentials);
        } else if (fault == "partial") {
            // Padded by hand first, so the length is a whole number of 32-byte units; 5 more bytes
            // then leave a remainder of 5.
            std::vector<uint8_t> units = package_builder::pad_plaintext(plaintext);
            units.resize(units.size() + 5, 0);
            stored = package_builder::encipher_units(units, credentials, package_builder::random_crypto_header());
        } else {
            std::vector<uint8_t> units = package_builder::pad_plaintext(plaintext);
            // The last byte holds the padding count. 40 is more than a 32-byte unit can hold,
            // while the length of the data stays valid.
            units.back() = 40;
            stored = package_builder::encipher_units(units, credentials, package_builder::random_crypto_header());
        }
        QString const package = fixture::writePackage(nextPath(), {fixture::rawBlock(m_ours.id, stored)});

        QString const output = usedOutput();
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Failed to read block: " + message));
        QVERIFY(!extractor().extractImage(record(package, "TVBv3::0"), output));
        QCOMPARE(read_file(output), outputTouched ? QByteArray() : QByteArray("old content"));
    }

    // The image written is deciphered from the very bytes the load checked: a package changed on
    // disk after its load gives the image as it was loaded.
    void packageChangedAfterItsLoadGivesTheImageLoaded()
    {
        QString const package = fixture::writePackage(
            nextPath(), {fixture::block(m_changing, fixture::header(3, 1, 3, 0x2), m_image0)});
        m_changePackage = [package] {
            QFile file(package);
            // The terms add up to offset 799, well inside a package whose image alone is 12305
            // bytes. ReadWrite keeps the rest of the file, and the second seek is needed because
            // getChar has moved one byte on.
            qint64 const inTheImage = 256 + 88 + 128 + 32 * 10 + 7;
            char byte = 0;
            if (!file.open(QIODevice::ReadWrite) || !file.seek(inTheImage) || !file.getChar(&byte)
                || !file.seek(inTheImage) || !file.putChar(char(byte ^ 0x01)))
                qFatal("cannot change the package");
        };
        Extractor changing(fwup::ORVANEL600, m_changing.id, m_changing.credentials.key);
        QString const output = usedOutput();
        bool const extracted = changing.extractImage(record(package, "TVBv3::0"), output);
        // Dropped before the checks, because a failing QVERIFY returns at once and would leave the
        // hook set for later tests. Run a second time it would also flip the same bit back and
        // repair the package.
        m_changePackage = nullptr;
        QVERIFY(extracted);
        QCOMPARE(read_file(output), fixture::bytes(m_image0));

        // Loaded again, the changed package fails the load's own check.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load TVB @ .* - Block data CRC invalid\\.$"));
        QVERIFY(!changing.extractImage(record(package, "TVBv3::0"), output));
    }

    // Running out of room part-way must not leave a short image that looks complete.
    void failedWriteLeavesNoImage()
    {
        QString const output = usedOutput();
        {
            // The limit object lives only for this scope. At 6000 bytes it lets less than half of
            // the 12305-byte image through, so the failure comes after some data could have been
            // written.
            FileSizeLimit limit(6000);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to write \".*\" - .+$"));
            QVERIFY(!extractor().extractImage(record(m_package, "TVBv3::0"), output));
        }
        // The old content is gone too: once streaming has begun, a failure leaves an empty file
        // and does not restore what was there.
        QCOMPARE(read_file(output), QByteArray());
    }

    void outputThatCannotBeOpened()
    {
        // The parent folders do not exist and the extractor is not expected to create them, so
        // opening the output fails and no file appears.
        QString const output = m_tmp.filePath("no/such/folder/image.bin");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not open \".*image.bin\" - .+$"));
        QVERIFY(!extractor().extractImage(record(m_package, "TVBv3::0"), output));
        QVERIFY(!QFile::exists(output));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include has to stay after the
// class, because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// file.
QTEST_GUILESS_MAIN(TestKbuFirmwareImageExtractor)
#include "tst_kbu_firmware_image_extractor.moc"
