/*
 * Runs a firmware package through PackageReading and checks that loading its container, extracting
 * an image and taking the MD5 digest share one forward pass over the file. A package of three
 * blocks is built once and kept in memory; the tests wrap it, a damaged copy or plain bytes in a
 * CountingBuffer, which totals the bytes handed out and the moves of the read position. A total
 * equal to the file size with no moves means each byte was read exactly once. The digest also
 * covers what a failed load left unread, so the totals are compared after it wherever a load may
 * stop early.
 */
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/package_reading.h"

#include "tests/support/firmware_package_fixture.h"

#include "tvsw/tvbv3/tvb_block.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using Extractor = fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

namespace {

// The bytes the file gives, each time it is asked.
class CountingBuffer : public QBuffer
{
public:
    explicit CountingBuffer(QByteArray const &content)
    {
        // The content has to be set first: QBuffer ignores setData() once it is open.
        setData(content);
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so the count
        // follows what the reader asks for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool seek(qint64 position) override
    {
        // A seek to the present position moves nothing and is not counted.
        if (position != pos())
            ++seeks;
        return QBuffer::seek(position);
    }

    // Bytes read a second time are added again, so a rewind pushes the total past the file size.
    qint64 given = 0;
    int seeks = 0;

protected:
    qint64 readData(char *data, qint64 max) override
    {
        qint64 const got = QBuffer::readData(data, max);
        // An error is reported as -1, which would lower the total if it were added.
        if (got > 0)
            given += got;
        return got;
    }
};

} // namespace

class TestPackageReading : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    fixture::BlockType m_ours;
    fixture::BlockType m_other;
    std::vector<uint8_t> m_image;
    QByteArray m_package;

    // The defaults match the middle block: version 3.1.3 and ORVANEL600. The file path is a bare
    // name, as the bytes come from the PackageReading handed over beside the record.
    static fwup::FirmwareInfo record(QString const &internalPath, fwup::DetectorType type = fwup::ORVANEL600)
    {
        fwup::FirmwareInfo info;
        info.filePath = "package.tvb";
        info.detectorType = type;
        info.detectorVersion = {3, 1, 3};
        info.hardwareVersion = 1;
        info.internalPath = internalPath;
        return info;
    }

private slots:
    void initTestCase()
    {
        m_ours = fixture::registerBlockType("TSTREAD1");
        m_other = fixture::registerBlockType("TSTREAD2");
        m_image = package_builder::filler_image(50000, 3);
        // The image for the unit between two larger blocks of another model's.
        QString const path = fixture::writePackage(
            m_tmp.filePath("package.tvb"),
            {fixture::block(m_other, fixture::header(3, 1, 3, 0x2), package_builder::filler_image(90000, 1)),
             fixture::block(m_ours, fixture::header(3, 1, 3, 0x2), m_image),
             fixture::block(m_other, fixture::header(3, 1, 4, 0x2), package_builder::filler_image(120000, 2))});
        m_package = read_file(path);
        // The payloads alone come to 90000 + 50000 + 120000 = 260000 bytes. A package that was not
        // written or not read back fails here, and Qt Test then skips the test functions.
        QVERIFY(m_package.size() > 260000);
    }

    // Every extractor asked, and the digest, come from one read of the file from its start to its end.
    void everyByteIsReadOnce_data()
    {
        QTest::addColumn<int>("otherTypeFirst");
        QTest::newRow("the image's extractor only") << 0;
        QTest::newRow("another type's extractor first") << 1;
    }

    void everyByteIsReadOnce()
    {
        QFETCH(int, otherTypeFirst);
        CountingBuffer file(m_package);
        fwup::PackageReading package(file);
        QString const output = m_tmp.filePath("image.bin");
        if (otherTypeFirst) {
            Extractor other(fwup::ORVANEL800, m_other.id, m_other.credentials.key);
            // This extraction must fail: the record names ORVANEL600, while the extractor is built
            // for ORVANEL800 with the other block type's id and key. The same PackageReading then
            // serves the right extractor, so the failed try must not use it up.
            QVERIFY(!other.extractImage(record("TVBv3::1"), package, output));
        }
        Extractor ours(fwup::ORVANEL600, m_ours.id, m_ours.credentials.key);
        // The number in "TVBv3::1" counts from zero, so it names the second block, the one that
        // holds m_image.
        QVERIFY(ours.extractImage(record("TVBv3::1"), package, output));
        QCOMPARE(read_file(output), fixture::bytes(m_image));
        QCOMPARE(package.digest(), QCryptographicHash::hash(m_package, QCryptographicHash::Md5));
        QCOMPARE(file.given, qint64(m_package.size()));
        QCOMPARE(file.seeks, 0);
    }

    // Asked again, the reading gives the container it loaded, or the failure it met.
    void containerIsLoadedOnce()
    {
        CountingBuffer file(m_package);
        fwup::PackageReading package(file);
        QString failure;
        std::shared_ptr<tvsw::tvbv3::TvbFile> const first = package.container(1, failure);
        QVERIFY(first);
        QVERIFY(failure.isEmpty());
        // Compares the shared pointers, so it has to be the same object and not an equal one
        // loaded anew.
        QCOMPARE(package.container(1, failure), first);
        QCOMPARE(file.given, qint64(m_package.size()));
        // Only the block held can be read again.
        uint8_t byte = 0;
        QCOMPARE(first->blockByIndex(1)->readData(0, &byte, 1), 1u);
        QVERIFY_EXCEPTION_THROWN(first->blockByIndex(0)->readData(0, &byte, 1), std::runtime_error);

        QByteArray damaged = m_package;
        // Flips one bit in the last byte of the file, which lies behind the block asked for. The
        // CRC failure below therefore shows that the load also checks blocks whose data it does
        // not keep.
        damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 1);
        CountingBuffer bad(damaged);
        fwup::PackageReading badPackage(bad);
        QVERIFY(!badPackage.container(1, failure));
        QCOMPARE(failure, QString("Block data CRC invalid."));
        // Cleared so that the second call has to fill in the message itself.
        failure.clear();
        QVERIFY(!badPackage.container(1, failure));
        QCOMPARE(failure, QString("Block data CRC invalid."));
        // The digest is still of the whole file, as it was read.
        QCOMPARE(badPackage.digest(), QCryptographicHash::hash(damaged, QCryptographicHash::Md5));
    }

    // A load that stops early leaves the rest to the digest; a file that is no container is read plainly.
    void digestIsOfTheWholeFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asContainer");
        QTest::newRow("not a container") << QByteArray(5000, 'x') << true;
        // More than one chunk: 17 reads of 4096 bytes give 69632, and the last 368 need another.
        QTest::newRow("read plainly") << QByteArray(70000, 'y') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void digestIsOfTheWholeFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asContainer);
        CountingBuffer file(content);
        fwup::PackageReading package(file);
        QByteArray read;
        if (asContainer) {
            QString failure;
            QVERIFY(!package.container(0, failure));
            QVERIFY(!failure.isEmpty());
        } else {
            char chunk[4096];
            qint64 got = 0;
            while ((got = package.read(chunk, sizeof chunk)) > 0)
                read.append(chunk, int(got));
            // The loop ends on zero and on a negative result alike; zero is the end of the file,
            // not an error.
            QCOMPARE(got, qint64(0));
            QCOMPARE(read, content);
        }
        QCOMPARE(package.digest(), QCryptographicHash::hash(content, QCryptographicHash::Md5));
        // Asked twice, because the second answer must be the same and, by the count below, must
        // not read the file again.
        QCOMPARE(package.digest(), QCryptographicHash::hash(content, QCryptographicHash::Md5));
        QCOMPARE(file.given, qint64(content.size()));
    }
};

QTEST_GUILESS_MAIN(TestPackageReading)
#include "tst_package_reading.moc"
