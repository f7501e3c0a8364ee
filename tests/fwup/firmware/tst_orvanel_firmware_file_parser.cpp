/*
 * Checks which records the parser draws from package files built on the spot. The fixtures write
 * blocks to a fresh path, a parser bound to one block id and key reads them, and the records are
 * compared by block position, hardware version and software version. Both block types are
 * registered once before the tests, because the parser needs a registered response generator for
 * its id. Files refused as a whole and blocks skipped one at a time are tested apart.
 */
#include "fwup/firmware/orvanel_firmware_file_parser.h"

#include "tests/support/firmware_package_fixture.h"
#include "tests/support/special_files.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using fwup::FirmwareInfo;
using fwup::OrvanelFirmwareFileParser;

class TestOrvanelFirmwareFileParser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    fixture::BlockType m_ours;
    fixture::BlockType m_other;
    // Numbers the packages, so tests and data rows do not overwrite each other's files in the
    // shared folder.
    int m_count = 0;

    QString nextPath() { return m_tmp.filePath(QString("package%1.tvb").arg(m_count++)); }

    OrvanelFirmwareFileParser parser() const
    {
        return OrvanelFirmwareFileParser(fwup::ORVANEL800, m_ours.id, m_ours.credentials.key);
    }

    // One block with mask 0x2, so parsing it gives a single record, for hardware version 1.
    QString goodPackage()
    {
        return fixture::writePackage(
            nextPath(), {fixture::block(m_ours, fixture::header(3, 1, 3, 0x2), package_builder::filler_image(300))});
    }

private slots:
    void initTestCase()
    {
        m_ours = fixture::registerBlockType("TSTPARS1");
        m_other = fixture::registerBlockType("TSTPARS2");
    }

    // Mask 0x6 has bits 1 and 2 set, so the first block gives hardware versions 1 and 2. The
    // middle block has another id and gives nothing, yet it still takes up a position, which is
    // why the last block is TVBv3::2 and not TVBv3::1. That block's empty image does not stop its
    // header from giving a record.
    void oneRecordPerBlockAndHardwareVersion()
    {
        QString const path = fixture::writePackage(
            nextPath(), {fixture::block(m_ours, fixture::header(3, 1, 3, 0x6), package_builder::filler_image(100)),
                         fixture::block(m_other, fixture::header(9, 9, 9, 0x6), package_builder::filler_image(50)),
                         fixture::block(m_ours, fixture::header(2, 10, 255, 0x2), package_builder::filler_image(0))});

        QVector<FirmwareInfo> const records = parser().parseFile(path);
        QCOMPARE(records.size(), 3);
        QStringList seen;
        for (FirmwareInfo const &r : records) {
            seen << QString("%1 hw%2 %3").arg(r.internalPath).arg(r.hardwareVersion)
                        .arg(fwup::version_to_string(r.detectorVersion));
            QCOMPARE(r.filePath, path);
            QCOMPARE(r.detectorType, fwup::ORVANEL800);
            QCOMPARE(fwup::version_to_string(r.podVersion), QString("0.0.0"));
            QCOMPARE(fwup::version_to_string(r.gprVersion), QString("0.0.0"));
            QCOMPARE(int(r.podHardwareVersion), 0);
            QCOMPARE(int(r.gprHardwareVersion), 0);
        }
        QCOMPARE(seen, (QStringList{"TVBv3::0 hw1 3.1.3", "TVBv3::0 hw2 3.1.3", "TVBv3::2 hw1 2.10.255"}));
    }

    // Each set bit n gives a record for hardware version n: 0x5 is binary 101, so 0 and 2. A mask
    // of 0 gives no record at all, and the list is in rising bit order.
    void hardwareMask_data()
    {
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<QVector<int>>("hardware");
        QTest::newRow("none") << quint32(0) << QVector<int>{};
        QTest::newRow("bit 0") << quint32(1) << QVector<int>{0};
        QTest::newRow("bit 31") << quint32(0x80000000) << QVector<int>{31};
        QTest::newRow("0 and 2") << quint32(0x5) << QVector<int>{0, 2};
        QVector<int> all;
        for (int i = 0; i < 32; ++i)
            all << i;
        QTest::newRow("all") << quint32(0xffffffff) << all;
    }

    void hardwareMask()
    {
        QFETCH(quint32, mask);
        QFETCH(QVector<int>, hardware);
        QString const path = fixture::writePackage(
            nextPath(), {fixture::block(m_ours, fixture::header(1, 0, 0, mask), package_builder::filler_image(10))});
        QVector<int> found;
        for (FirmwareInfo const &r : parser().parseFile(path))
            found << r.hardwareVersion;
        QCOMPARE(found, hardware);
    }

    // Damaged and CutShort are kept for files that begin as a package and then go wrong. A file
    // that is absent, empty or of another kind is refused with a message but no fault.
    void fileThatIsNoPackage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("fault");
        int const none = int(fwup::FirmwareFileParser::Fault::None);
        QTest::newRow("missing") << "missing" << "File does not exist" << none;
        QTest::newRow("empty") << "empty" << "File not large enough to hold main header" << none;
        QTest::newRow("text") << "text" << "Main Header Magic Number Invalid" << none;
        QTest::newRow("byte changed mid-way") << "flipped" << "Block data CRC invalid."
                                              << int(fwup::FirmwareFileParser::Fault::Damaged);
        QTest::newRow("cut short") << "truncated" << "File length != Main Header data length."
                                   << int(fwup::FirmwareFileParser::Fault::CutShort);
    }

    void fileThatIsNoPackage()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, fault);
        QString path = m_tmp.filePath("absent.tvb");
        if (kind != "missing") {
            QByteArray content;
            // With 4096 bytes and more the text gets past the size check, so the magic number is
            // what refuses it.
            if (kind == "text")
                content = QByteArray(4096, 'A').prepend("#!/bin/sh\n");
            if (kind == "flipped" || kind == "truncated") {
                content = read_file(goodPackage());
                // The changed byte lies past the middle of the file, in block data, so the main
                // header still agrees and only the block CRC fails.
                if (kind == "flipped")
                    content[content.size() / 2 + 100] = char(content[content.size() / 2 + 100] ^ 0x40);
                else
                    content.chop(33);
            }
            path = nextPath();
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file object closes at the end of this block, so the content is on disk before
            // the parser opens it.
            file.write(content);
        }
        // Qt Test fails the test if this message does not appear, so the log text is checked too.
        QTest::ignoreMessage(QtDebugMsg, qPrintable("Failed to load TVB for parsing: " + message));
        // One object for both files, as the refusal is state that a later successful parse has to
        // clear.
        OrvanelFirmwareFileParser refusing = parser();
        QVERIFY(refusing.parseFile(path).isEmpty());
        // Kept for the line that refuses the file, until the parser reads another.
        QCOMPARE(refusing.lastRefusal(), message);
        QCOMPARE(int(refusing.lastFault()), fault);
        QVERIFY(!refusing.parseFile(goodPackage()).isEmpty());
        QCOMPARE(refusing.lastRefusal(), QString());
        QCOMPARE(int(refusing.lastFault()), int(fwup::FirmwareFileParser::Fault::None));
    }

    void specialFileIsNeverOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "link";
    }

    // A FIFO in the place of a package (a drop, a built-in file swapped) would hold the open up for
    // good: it is turned away, and the parser goes on.
    void specialFileIsNeverOpened()
    {
        QFETCH(QString, kind);
        QString const fifo = nextPath();
        QVERIFY(make_fifo(fifo));
        QString path = fifo;
        if (kind == "link") {
            path = nextPath();
            QVERIFY(make_symbolic_link(fifo, path));
        }
        // Opening a FIFO for reading blocks until a writer comes, so the watchdog starts before
        // the parse, and stop() then tells whether the parser got stuck.
        FifoWatchdog watchdog(fifo);
        OrvanelFirmwareFileParser refusing = parser();
        QVERIFY(refusing.parseFile(path).isEmpty());
        QVERIFY2(!watchdog.stop(), "the parser waited in opening the FIFO");
        QCOMPARE(refusing.lastRefusal(), QString("not a regular file"));
        QVERIFY(!refusing.parseFile(goodPackage()).isEmpty());
    }

    // Blocks whose header cannot be read are skipped; the good one after them still counts.
    void unreadableBlocksAreSkipped()
    {
        // Five bad blocks, each failing in its own way: a key off by one bit, a secret with an
        // extra letter, a correctly enciphered header cut to 10 bytes, 100 bytes of filler, and no
        // bytes at all.
        fixture::Credentials wrongKey = m_ours.credentials;
        wrongKey.key[0] ^= 1;
        fixture::Credentials wrongSecret = m_ours.credentials;
        wrongSecret.secret += "x";
        std::vector<uint8_t> const header = package_builder::serialise_metadata_header(fixture::header(1, 2, 3, 1));
        std::vector<uint8_t> const shortPlaintext(header.begin(), header.begin() + 10);

        QString const path = fixture::writePackage(
            nextPath(),
            {package_builder::firmware_block(m_ours.id, fixture::header(1, 0, 0, 1), package_builder::filler_image(64),
                                             wrongKey),
             package_builder::firmware_block(m_ours.id, fixture::header(1, 0, 1, 1), {}, wrongSecret),
             fixture::rawBlock(m_ours.id, package_builder::encipher(shortPlaintext, m_ours.credentials)),
             fixture::rawBlock(m_ours.id, std::vector<uint8_t>(100, 7)), // shorter than a crypto header
             fixture::rawBlock(m_ours.id, {}),
             fixture::block(m_ours, fixture::header(4, 5, 6, 0x8), package_builder::filler_image(64))});

        // One message is expected per bad block. They hold positions 0 to 4, so the good block is
        // TVBv3::5, and its mask 0x8 is bit 3.
        for (int i = 0; i < 5; ++i)
            QTest::ignoreMessage(QtInfoMsg, "Bad block: firmware metadata header could not be read. Skipping.");
        QVector<FirmwareInfo> const records = parser().parseFile(path);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).internalPath, QString("TVBv3::5"));
        QCOMPARE(int(records.at(0).hardwareVersion), 3);
        QCOMPARE(fwup::version_to_string(records.at(0).detectorVersion), QString("4.5.6"));
    }

    void otherBlockIdsGiveNothing()
    {
        QString const path = fixture::writePackage(
            nextPath(), {fixture::block(m_other, fixture::header(3, 0, 0, 0x3), package_builder::filler_image(10))});
        QVERIFY(parser().parseFile(path).isEmpty());
    }

    // The generator can be lacking in two ways: the id was not registered, or its registered
    // factory returns a null pointer. Either one ends the parse with the same critical message and
    // no records.
    void blockIdWithoutResponseGenerator()
    {
        OrvanelFirmwareFileParser unknown(fwup::ORVANEL600, package_builder::block_id("TSTNOGEN"),
                                          m_ours.credentials.key);
        QTest::ignoreMessage(QtCriticalMsg, "Misconfiguration to handle orvanel firmware");
        QVERIFY(unknown.parseFile(goodPackage()).isEmpty());

        // Stays in the global registry after this test, so the id must not be one that another
        // test relies on.
        tvsw::tvbv3::globalBlockRegistry().insert(
            {package_builder::block_id("TSTNULLG"), [] { return std::shared_ptr<tvsw::tvbv3::AuthResponseGenerator>(); }});
        OrvanelFirmwareFileParser empty(fwup::ORVANEL600, package_builder::block_id("TSTNULLG"),
                                        m_ours.credentials.key);
        QTest::ignoreMessage(QtCriticalMsg, "Misconfiguration to handle orvanel firmware");
        QVERIFY(empty.parseFile(goodPackage()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOrvanelFirmwareFileParser)
#include "tst_orvanel_firmware_file_parser.moc"
