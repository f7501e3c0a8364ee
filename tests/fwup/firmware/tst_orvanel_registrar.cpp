// The Orvanel family's registration, run as main runs it, and its two version checkers. The
// simulator's hidapi library stands in for the USB bus, so the registered locators, factory and
// identifier can be seen doing their work.
#include "tests/support/fresh_provisioning.h"
#include "tests/support/message_capture.h"
#include "tests/support/orvanel_family.h"
#include "tests/support/plugin_registries.h"

#include "fwup/device/agents/orvanel_detector_identifier.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/records/serial_number_record.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"
#include "fwup/firmware/detector_support.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/md_software_detector_version_checker.h"
#include "fwup/firmware/md_software_firmware_version_checker.h"
#include "fwup/firmware/noop_remote_firmware_locator.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "fwup/firmware/orvanel_registrar.h"
#include "fwup/firmware/tessal_kbu_detector_updater.h"

#include "tools/detector-sim/hidapi_bus.h"
#include "tools/package-builder/package_builder.h"

#include <QTemporaryDir>
#include <QtTest>

// Lets the type be a test data column; it has to stand at global scope, before its first use in
// addColumn and QFETCH.
Q_DECLARE_METATYPE(fwup::DetectorType)

namespace {

using Extractor = fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

// An empty registry also gives true, so the callers compare the size first. The cast gives null
// for a null object too, which then counts as not wanted.
template <typename Wanted, typename Registry>
bool all_are(Registry const &registry)
{
    for (auto const &object : registry) {
        if (!dynamic_cast<Wanted *>(object.data()))
            return false;
    }
    return true;
}

fwup::DetectorIdentity identity(fwup::DetectorType type, fwup::Version software = {3, 1, 3})
{
    fwup::DetectorIdentity id;
    id.detectorType = type;
    id.softwareVersion = software;
    return id;
}

} // namespace

// Before each test init reloads the provisioning file and empties the plug-in registries, which
// are global to the process; without that a second registerAll would add to the objects of the
// first and the size checks would fail. The support functions are kept apart from those registries
// and stay in place, so registerAll can run them again in a later test. versionCheckers builds its
// checkers directly and needs no registration.
class TestOrvanelRegistrar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void registeredBeforeMainOnce();
    void registersEveryPlugInInStepOrder();
    void blockKeysComeFromTheChosenSet_data();
    void blockKeysComeFromTheChosenSet();
    void versionCheckers_data();
    void versionCheckers();

private:
    // Runs every registered support function, as main does.
    void registerAll(bool usePrimaryKeySet);
    // Writes a package with version 3.1.2 and a 3000-byte image, under the key of the chosen set.
    // A failed write comes back as an empty path, since QVERIFY cannot be used in a function that
    // returns a value.
    QString package(QString const &name, char const *blockId, bool primaryKeySet);

    // Also the data folder given to the registration, so the identifier's index file lands here.
    QTemporaryDir m_dir;
    QString m_provisioning;
};

void TestOrvanelRegistrar::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_provisioning = m_dir.filePath("provisioning.json");
    QVERIFY(write_fresh_provisioning(m_provisioning));
}

void TestOrvanelRegistrar::init()
{
    QVERIFY(fwup::Provisioning::instance().load(m_provisioning));
    clear_plugin_registries();
}

void TestOrvanelRegistrar::registerAll(bool usePrimaryKeySet)
{
    register_detector_support(QDir(m_dir.path()), usePrimaryKeySet);
}

QString TestOrvanelRegistrar::package(QString const &name, char const *blockId, bool primaryKeySet)
{
    QString const path = m_dir.filePath(name);
    if (!write_orvanel_package(path, blockId, {3, 1, 2}, package_builder::filler_image(3000), primaryKeySet))
        return QString();
    return path;
}

// The support functions are listed during static initialisation, before any test runs. One entry
// covers both detector types, and a second would register the plug-ins twice.
void TestOrvanelRegistrar::registeredBeforeMainOnce()
{
    int functions = 0;
    fwup::for_each_supported_detector([&functions](fwup::DetectorSupportFunction const &) { ++functions; });
    QCOMPARE(functions, 1);
}

// Fills the registries once and then puts the objects to work, as types and counts alone would not
// show which detector type, key or product id each was given. Order matters because the registries
// are read by index: where there are two objects, position 0 is the 600 or the application and
// position 1 the 800 or the boot loader.
void TestOrvanelRegistrar::registersEveryPlugInInStepOrder()
{
    // One unit in its application and one in its boot loader on the maker's vendor id, one of
    // another maker with the same product id.
    QByteArray const bus = QString(R"({"provisioningFile": "%1", "devices": [
        {"path": "app"}, {"path": "boot", "mode": "bootloader", "serialNumber": "0102030405060708090a0b0c0d0e0f10"},
        {"path": "other", "vendorId": "0x1234"}]})")
                               .arg(m_provisioning)
                               .toUtf8();
    detector_sim::SimConfiguration config;
    QString error;
    QVERIFY2(detector_sim::SimConfiguration::fromJson(bus, m_dir.path(), config, error), qPrintable(error));
    // Comes before the registration, so the simulated units are on the bus when the locators look.
    detector_sim::hidapi_bus().configure(config);

    registerAll(true);

    // Steps 1 and 2: the application's and the boot loader's product id.
    auto const locators = fwup::global_detector_locator_registry();
    QCOMPARE(locators.size(), 2);
    QVERIFY(all_are<fwup::HidDetectorLocator>(locators));
    QStringList const applications = locators[0]->getConnectedDetectors();
    QStringList const bootLoaders = locators[1]->getConnectedDetectors();
    // Two units run their application, but the one with vendor id 0x1234 is left out, so one path
    // remains.
    QCOMPARE(applications.size(), 1);
    QCOMPARE(bootLoaders.size(), 1);
    // The path ends in the unit's own name and carries its product id: 0x10a0 in the application,
    // 0x10a1 in the boot loader.
    QVERIFY2(applications[0].endsWith("::app") && applications[0].contains("::0x10a0::"), qPrintable(applications[0]));
    QVERIFY2(bootLoaders[0].endsWith("::boot") && bootLoaders[0].contains("::0x10a1::"), qPrintable(bootLoaders[0]));

    // Step 3, with 12 and 18: the identifier reaches the unit through the registered factory, logs in
    // with the registered generator's password and keeps its record in the data folder.
    auto const identifiers = fwup::global_detector_identifier_registry();
    QCOMPARE(identifiers.size(), 1);
    QVERIFY(all_are<fwup::OrvanelDetectorIdentifier>(identifiers));
    fwup::DetectorIdentity found;
    // Takes the path the second locator returned, so locator, factory and password generator are
    // tried as one chain.
    QVERIFY(identifiers[0]->identifyDetector(bootLoaders[0], found));
    QCOMPARE(found.serialNumber, QStringLiteral("0102030405060708090a0b0c0d0e0f10"));
    QCOMPARE(found.recordFilePath, m_dir.filePath("orvanel_index.json"));
    // Read back from the file, which shows that the record was saved and not only returned.
    QCOMPARE(fwup::find_detector_name_by_serial_number(m_dir.filePath("orvanel_index.json"), found.serialNumber),
             QStringLiteral("speculativeOrvanel600"));
    QCOMPARE(fwup::tessal_password_generator_registry().size(), 1);
    QVERIFY(all_are<fwup::OrvanelTessalPasswordGenerator>(fwup::tessal_password_generator_registry()));
    QCOMPARE(fwup::tessal_connection_mechanism_factory_registry().size(), 1);
    QVERIFY(all_are<fwup::HidConnectionMechanismFactory>(fwup::tessal_connection_mechanism_factory_registry()));

    // Steps 4 to 11: one object per type, 600 first.
    auto const remotes = fwup::global_remote_firmware_locator_registry();
    QCOMPARE(remotes.size(), 2);
    QVERIFY(all_are<fwup::NoopRemoteFirmwareLocator>(remotes));
    QVERIFY(remotes[0]->startSearchForLatestVersion(identity(fwup::ORVANEL600)));
    QVERIFY(!remotes[0]->startSearchForLatestVersion(identity(fwup::ORVANEL800)));
    QVERIFY(remotes[1]->startSearchForLatestVersion(identity(fwup::ORVANEL800)));
    QVERIFY(!remotes[1]->startSearchForLatestVersion(identity(fwup::ORVANEL600)));

    auto const updaters = fwup::global_detector_updater_registry();
    QCOMPARE(updaters.size(), 2);
    QVERIFY(all_are<fwup::TessalKbuDetectorUpdater>(updaters));
    // Only the path is set, and no such file exists, so startUpdate gets as far as the image and
    // no further.
    fwup::FirmwareInfo missing;
    missing.filePath = m_dir.filePath("missing.img");
    for (int i = 0; i < 2; ++i) {
        fwup::DetectorType const own = i == 0 ? fwup::ORVANEL600 : fwup::ORVANEL800;
        fwup::DetectorType const other = i == 0 ? fwup::ORVANEL800 : fwup::ORVANEL600;
        // A new capture for each pass, so the counts start from zero. A foreign type is refused
        // silently and the updater's own type with one line, which tells the two refusals apart.
        MessageCapture capture;
        QVERIFY(!updaters[i]->startUpdate(identity(other), "SIM::0", missing));
        QCOMPARE(capture.lines().size(), 0);
        QVERIFY(!updaters[i]->startUpdate(identity(own), "SIM::0", missing));
        QCOMPARE(capture.lines().size(), 1); // past the type check, stopped by the missing image
        // A static cast will do, since all_are has already checked the dynamic type.
        auto const *updater = static_cast<fwup::TessalKbuDetectorUpdater *>(updaters[i].data());
        // Software 2.0.0 to 2.255.255 goes with user settings version 1 and 3.0.0 upward with 2,
        // so 2.9.0 gives 1 and 3.1.3 gives 2. Versions below 2.0.0 fall in neither range.
        QCOMPARE(updater->getListOfSwVerRangeToUserSettingsVer(),
                 (fwup::VersionRangeList{{fwup::VersionRange{{2, 0, 0}, {2, 255, 255}}, 1},
                                         {fwup::VersionRange{{3, 0, 0}, {255, 255, 255}}, 2}}));
    }

    auto const detectorCheckers = fwup::global_detector_version_checker_registry();
    auto const firmwareCheckers = fwup::global_firmware_version_checker_registry();
    QCOMPARE(detectorCheckers.size(), 2);
    QCOMPARE(firmwareCheckers.size(), 2);
    QVERIFY(all_are<fwup::MdSoftwareDetectorVersionChecker>(detectorCheckers));
    QVERIFY(all_are<fwup::MdSoftwareFirmwareVersionChecker>(firmwareCheckers));
    fwup::AvailableFirmware newer;
    // The answer 1 for this version shows that the registered limit lies below 3.1.4; the foreign
    // type gives 0 for the same version.
    newer.detectorVersion = {3, 1, 4};
    for (int i = 0; i < 2; ++i) {
        fwup::DetectorType const own = i == 0 ? fwup::ORVANEL600 : fwup::ORVANEL800;
        fwup::DetectorType const other = i == 0 ? fwup::ORVANEL800 : fwup::ORVANEL600;
        QCOMPARE(detectorCheckers[i]->checkSupport(identity(own, {3, 1, 4})), 1);
        QCOMPARE(detectorCheckers[i]->checkSupport(identity(other, {3, 1, 4})), 0);
        QCOMPARE(firmwareCheckers[i]->checkSupport(own, newer), 1);
        QCOMPARE(firmwareCheckers[i]->checkSupport(other, newer), 0);
    }

    // Steps 13 to 17: each block id with its own key, 600 first.
    auto const parsers = fwup::global_firmware_file_parser_registry();
    auto const extractors = fwup::global_firmware_image_extractor_registry();
    QCOMPARE(parsers.size(), 2);
    QCOMPARE(extractors.size(), 2);
    QVERIFY(all_are<fwup::OrvanelFirmwareFileParser>(parsers));
    QVERIFY(all_are<Extractor>(extractors));
    QString const packages[] = {package("600.tvb", "TRNWCBM1", true), package("800.tvb", "TRNWCBM2", true)};
    for (int i = 0; i < 2; ++i) {
        QVector<fwup::FirmwareInfo> const records = parsers[i]->parseFile(packages[i]);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].detectorType, i == 0 ? fwup::ORVANEL600 : fwup::ORVANEL800);
        QVERIFY(parsers[1 - i]->parseFile(packages[i]).isEmpty());
        QString const image = m_dir.filePath(QString("image%1").arg(i));
        QVERIFY(extractors[i]->extractImage(records[0], image));
        QCOMPARE(QFileInfo(image).size(), qint64(3000));
        // Tried last on the same path, so it cannot affect the size checked above.
        QVERIFY(!extractors[1 - i]->extractImage(records[0], image));
    }
}

void TestOrvanelRegistrar::blockKeysComeFromTheChosenSet_data()
{
    QTest::addColumn<bool>("usePrimaryKeySet");
    QTest::newRow("primary") << true;
    QTest::newRow("secondary") << false;
}

// Each parser reads a block sealed with the registered set and finds nothing in one sealed with
// the other, though the block id is the same. A key from the wrong set thus gives an empty list,
// not a wrong record.
void TestOrvanelRegistrar::blockKeysComeFromTheChosenSet()
{
    QFETCH(bool, usePrimaryKeySet);
    registerAll(usePrimaryKeySet);
    auto const parsers = fwup::global_firmware_file_parser_registry();
    QCOMPARE(parsers.size(), 2);
    char const *const ids[] = {"TRNWCBM1", "TRNWCBM2"};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(parsers[i]->parseFile(package("same.tvb", ids[i], usePrimaryKeySet)).size(), 1);
        QVERIFY(parsers[i]->parseFile(package("other.tvb", ids[i], !usePrimaryKeySet)).isEmpty());
    }
}

// The expected codes are 0 for another detector type, 1 for a version above the limit and 2 for
// one at or below it. Versions compare part by part from the major down, so 2.255.255 is older
// than 3.1.3 because 2 < 3, and 3.0.200 because 0 < 1.
void TestOrvanelRegistrar::versionCheckers_data()
{
    QTest::addColumn<fwup::DetectorType>("checkerType");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<fwup::DetectorType>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("expected");

    QTest::newRow("at the limit") << fwup::ORVANEL600 << "3.1.3" << fwup::ORVANEL600 << "3.1.3" << 2;
    QTest::newRow("newer patch") << fwup::ORVANEL600 << "3.1.3" << fwup::ORVANEL600 << "3.1.4" << 1;
    QTest::newRow("newer minor") << fwup::ORVANEL600 << "3.1.3" << fwup::ORVANEL600 << "3.2.0" << 1;
    QTest::newRow("newer major") << fwup::ORVANEL800 << "3.1.3" << fwup::ORVANEL800 << "4.0.0" << 1;
    QTest::newRow("older major, higher parts") << fwup::ORVANEL600 << "3.1.3" << fwup::ORVANEL600 << "2.255.255" << 2;
    QTest::newRow("older minor, higher patch") << fwup::ORVANEL600 << "3.1.3" << fwup::ORVANEL600 << "3.0.200" << 2;
    // Zero in all parts lies below the limit, so a unit in its boot loader gets 2 like any older
    // version.
    QTest::newRow("boot loader, no version") << fwup::ORVANEL600 << "3.1.3" << fwup::ORVANEL600 << "0.0.0" << 2;
    QTest::newRow("another type") << fwup::ORVANEL600 << "3.1.3" << fwup::ORVANEL800 << "9.9.9" << 0;
    // A limit of 0.0.0 switches the comparison off: 255.255.255 is above it, yet the answer is 2
    // and not 1.
    QTest::newRow("no limit") << fwup::ORVANEL800 << "0.0.0" << fwup::ORVANEL800 << "255.255.255" << 2;
}

// Both checkers judge the same way: the identity's software, or the firmware's detector software.
void TestOrvanelRegistrar::versionCheckers()
{
    QFETCH(fwup::DetectorType, checkerType);
    QFETCH(QString, limit);
    QFETCH(fwup::DetectorType, type);
    QFETCH(QString, version);
    QFETCH(int, expected);

    fwup::MdSoftwareDetectorVersionChecker detectorChecker(checkerType, fwup::version_from_string(limit));
    fwup::MdSoftwareFirmwareVersionChecker firmwareChecker(checkerType, fwup::version_from_string(limit));

    fwup::DetectorIdentity unit = identity(type, fwup::version_from_string(version));
    // Far above the limits in the table, so if the checker looked at the pod version, a row that
    // expects 2 would give 1.
    unit.podSoftwareVersion = {9, 9, 9};
    QCOMPARE(detectorChecker.checkSupport(unit), expected);

    fwup::AvailableFirmware firmware;
    firmware.detectorVersion = fwup::version_from_string(version);
    firmware.podVersion = {9, 9, 9};
    firmware.gprVersion = {9, 9, 9};
    QCOMPARE(firmwareChecker.checkSupport(type, firmware), expected);
}

QTEST_GUILESS_MAIN(TestOrvanelRegistrar)
#include "tst_orvanel_registrar.moc"
