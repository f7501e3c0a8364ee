// A package travels as the program moves it: parser, catalogue copy, extractor, with the block types,
// credentials and keys of the Orvanel family taken from a provisioning file made for this run.

#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"

#include "tests/support/firmware_package_fixture.h"
#include "tools/package-builder/credentials.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using fwup::FirmwareInfo;
using Extractor = fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

// initTestCase makes random credentials for two block ids and saves them as a provisioning file;
// init loads that file into the shared Provisioning instance before each test and cleanup empties
// it again. A test may therefore clear the instance itself without spoiling the next one.
class TestOrvanelFirmwarePipeline : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_provisioning;
    // Credentials for building packages: m_cbm1 belongs to TRNWCBM1 and m_cbm2 to TRNWCBM2.
    package_builder::Credentials m_cbm1;
    package_builder::Credentials m_cbm2;

    static QString hex(std::array<uint8_t, 32> const &key)
    {
        return QString::fromLatin1(QByteArray(reinterpret_cast<char const *>(key.data()), 32).toHex());
    }

    // Looks in the primary set of the shared instance, so call it only while provisioning is
    // loaded.
    static std::array<uint8_t, 32> key(char const *blockId)
    {
        std::array<uint8_t, 32> k{};
        fwup::Provisioning::instance().blockKey(true, blockId, k);
        return k;
    }

private slots:
    void initTestCase()
    {
        QJsonObject keys, credentials;
        for (char const *id : {"TRNWCBM1", "TRNWCBM2"}) {
            package_builder::Credentials const c = fixture::randomCredentials();
            keys.insert(id, hex(c.key));
            credentials.insert(id, QJsonObject{{"label", QString::fromStdString(c.label)},
                                               {"secret", QString::fromStdString(c.secret)}});
        }
        // Keys are grouped by set while credentials are not; this file holds the primary set only.
        QJsonObject const root{{"block_keys", QJsonObject{{"primary", keys}}},
                               {"block_credentials", credentials}};
        m_provisioning = m_tmp.filePath("provisioning.json");
        QFile file(m_provisioning);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson());
        // Flushes the buffered JSON to disk, since load opens the file by its path.
        file.close();

        // A local object, because init has not yet loaded the shared instance when this runs.
        fwup::Provisioning data;
        QVERIFY(data.load(m_provisioning));
        QVERIFY(package_builder::credentials_from_provisioning(data, "TRNWCBM1", true, m_cbm1));
        QVERIFY(package_builder::credentials_from_provisioning(data, "TRNWCBM2", true, m_cbm2));
    }

    void init() { QVERIFY(fwup::Provisioning::instance().load(m_provisioning)); }
    void cleanup() { fwup::Provisioning::instance().clear(); }

    void packageToCatalogueToImage()
    {
        // The lengths differ, so an image taken from the wrong block cannot compare equal.
        std::vector<uint8_t> const image600 = package_builder::filler_image(20000, 1);
        std::vector<uint8_t> const image800 = package_builder::filler_image(9000, 2);
        // Mask 0x3 covers hardware versions 0 and 1 and mask 0x2 only version 1, which makes 2 + 1
        // = 3 records for the catalogue.
        package_builder::MetadataHeader header600 = fixture::header(3, 1, 3, 0x3);
        package_builder::MetadataHeader header800 = fixture::header(3, 1, 2, 0x2);
        // The 800 block comes first, so block positions run against the order of the parsers and a
        // mix-up of the two would show.
        QString const package = fixture::writePackage(
            m_tmp.filePath("download.tvb"),
            {package_builder::firmware_block(package_builder::block_id("TRNWCBM2"), header800, image800, m_cbm2),
             package_builder::firmware_block(package_builder::block_id("TRNWCBM1"), header600, image600, m_cbm1)});

        // Both parsers read the whole package; each takes the block with its own id and passes
        // over the other.
        QSharedPointer<fwup::FirmwareFileParser> const parsers[] = {
            QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(
                fwup::ORVANEL600, package_builder::block_id("TRNWCBM1"), key("TRNWCBM1")),
            QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(
                fwup::ORVANEL800, package_builder::block_id("TRNWCBM2"), key("TRNWCBM2"))};
        QSharedPointer<fwup::FirmwareImageExtractor> const extractors[] = {
            QSharedPointer<Extractor>::create(fwup::ORVANEL600, package_builder::block_id("TRNWCBM1"), key("TRNWCBM1")),
            QSharedPointer<Extractor>::create(fwup::ORVANEL800, package_builder::block_id("TRNWCBM2"), key("TRNWCBM2"))};

        fwup::FilesystemFirmwareCatalog catalog{QDir(m_tmp.filePath("catalog"))};
        int added = 0;
        for (auto const &parser : parsers) {
            for (FirmwareInfo const &record : parser->parseFile(package)) {
                QVERIFY(catalog.addOrUpdateFirmware(record));
                ++added;
            }
        }
        QCOMPARE(added, 3);
        QVERIFY(QFile::remove(package)); // from here on only the catalogue's copy exists

        struct Case
        {
            fwup::DetectorType type;
            uint8_t hardware;
            // Points at the images above, which outlive the loop.
            std::vector<uint8_t> const *image;
            char const *version;
        };
        for (Case const &c : {Case{fwup::ORVANEL600, 0, &image600, "3.1.3"},
                              Case{fwup::ORVANEL600, 1, &image600, "3.1.3"},
                              Case{fwup::ORVANEL800, 1, &image800, "3.1.2"}}) {
            QVector<FirmwareInfo> const found = catalog.firmwareForDetector(c.type, 0, 0, c.hardware);
            QCOMPARE(found.size(), 1);
            QCOMPARE(fwup::version_to_string(found.at(0).detectorVersion), QString(c.version));

            // As the update does it: the first extractor that succeeds wins.
            QString const output = m_tmp.filePath("image.bin");
            int winner = -1;
            for (int i = 0; i < 2 && winner < 0; ++i) {
                if (extractors[i]->extractImage(found.at(0), output))
                    winner = i;
            }
            // The extractors stand in the same order as the types, so index 1 wins only after the
            // 600 extractor has refused the 800 image.
            QCOMPARE(winner, c.type == fwup::ORVANEL600 ? 0 : 1);
            QCOMPARE(read_file(output), fixture::bytes(*c.image));
        }
        // Mask 0x2 lacks bit 0, so the 800 image is not offered for hardware version 0.
        QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL800, 0, 0, 0).isEmpty());
    }

    // Without the family's credentials nothing decrypts, and both sides say why.
    void withoutProvisioningNothingIsMadeOfAPackage()
    {
        QString const package = fixture::writePackage(
            m_tmp.filePath("package.tvb"),
            {package_builder::firmware_block(package_builder::block_id("TRNWCBM1"), fixture::header(3, 1, 3, 1),
                                             package_builder::filler_image(100), m_cbm1)});
        // Fetched before the clear: the parser and the extractor then hold the right key, and the
        // missing credentials are what stops them.
        std::array<uint8_t, 32> const k = key("TRNWCBM1");
        fwup::Provisioning::instance().clear();

        fwup::OrvanelFirmwareFileParser parser(fwup::ORVANEL600, package_builder::block_id("TRNWCBM1"), k);
        QTest::ignoreMessage(QtCriticalMsg, "Misconfiguration to handle orvanel firmware");
        QVERIFY(parser.parseFile(package).isEmpty());

        // Made by hand, as the parser returns nothing here; it names the first block, just as a
        // successful parse would have done.
        FirmwareInfo record;
        record.filePath = package;
        record.detectorType = fwup::ORVANEL600;
        record.internalPath = "TVBv3::0";
        Extractor extractor(fwup::ORVANEL600, package_builder::block_id("TRNWCBM1"), k);
        QTest::ignoreMessage(QtCriticalMsg,
                             "Misconfiguration: No AuthResponseGenerator for blocks of type \"TRNWCBM1\"");
        // A refusal must leave no output file behind.
        QVERIFY(!extractor.extractImage(record, m_tmp.filePath("untouched.bin")));
        QVERIFY(!QFile::exists(m_tmp.filePath("untouched.bin")));
    }
};

QTEST_GUILESS_MAIN(TestOrvanelFirmwarePipeline)
#include "tst_orvanel_firmware_pipeline.moc"
