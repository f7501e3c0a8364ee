// The update workflow on the Orvanel registration against in-process simulated units, driven as the
// main window drives it: a unit first met in its boot loader and guessed at, whose update is
// completed for the type it turns out to be; a unit unplugged in the middle of the transfer,
// updated again once it is back; and a catalogue that is damaged, changed or cannot be written.
#include "orvanel_workflow.h"

#include "tests/support/file_size_limit.h"
#include "tests/support/hang_guard.h"
#include "tests/support/read_file.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/special_files.h"
#include "tests/support/updater_fixture.h"

#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/device/records/serial_number_record.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <limits>

using namespace workflow_test;
using updater_test::Bench;
using updater_test::bytes_of;
using updater_test::SimulatedDetector;

namespace {

QString serial_of(SimulatedDetector &unit)
{
    return Bench::identityOf(unit).serialNumber;
}

QString version_text(fwup::Version const &version)
{
    return fwup::version_to_string(version);
}

QString md5_name_of(QString const &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(read_file(path), QCryptographicHash::Md5).toHex());
}

QJsonObject read_json(QString const &path)
{
    return QJsonDocument::fromJson(read_file(path)).object();
}

// A package as the built-in one is, in the bench's folder "builtin": 3.1.3 for both types, the
// Orvanel 600's block first.
struct BothTypes
{
    QString path;
    Image image600;
    Image image800;
};

BothTypes write_builtin_package(Bench &bench)
{
    BothTypes package{bench.path("builtin/orvanel-firmware.tvb"), sim_image({3, 1, 3}, 3000), sim_image({3, 1, 3}, 2500)};
    if (!QDir().mkpath(bench.path("builtin"))
        || !write_orvanel_package_of_both_types(package.path, {3, 1, 3}, package.image600, package.image800))
        qFatal("cannot write the built-in package");
    return package;
}

// The Orvanel 600's 3.1.3 twice, told apart by their sizes: for hardware version 1 at index 0, for
// hardware version 2 at index 1.
struct TwoHardwareVersions
{
    QString path;
    Image forHardware1;
    Image forHardware2;
};

TwoHardwareVersions write_package_for_two_hardware_versions(Bench &bench)
{
    TwoHardwareVersions package{bench.path("two-hardware-versions.tvb"), sim_image({3, 1, 3}, 3000),
                                sim_image({3, 1, 3}, 2600)};
    package_builder::Credentials credentials;
    if (!package_builder::credentials_from_provisioning(fwup::Provisioning::instance(), "TRNWCBM1", true, credentials))
        qFatal("no credentials for the Orvanel 600's block");
    package_builder::MetadataHeader header;
    header.major = 3;
    header.minor = 1;
    header.patch = 3;
    header.hardwareCompatibility = 0x2;
    package_builder::BlockInput const first =
        package_builder::firmware_block(package_builder::block_id("TRNWCBM1"), header, package.forHardware1, credentials);
    header.hardwareCompatibility = 0x4;
    package_builder::BlockInput const second =
        package_builder::firmware_block(package_builder::block_id("TRNWCBM1"), header, package.forHardware2, credentials);
    if (!package_builder::write_package(package.path.toStdString(), {first, second}))
        qFatal("cannot write the package");
    return package;
}

QString const unit600 = R"({"softwareVersion": "3.1.2-0"})";
QString const unit800 = R"({"softwareVersion": "3.1.2-0", "maskA": "0x840", "maskB": "0x840"})";

// The registration's plug-ins, except that the units are reached at the bench's "SIM::<n>"
// locations, and the identifier and the updaters, made as the registration makes them, measure their
// waits on the bench's clock. The bench moves that clock on when they wait for something that
// nothing is bringing, instead of the run sleeping through the wait.
class SimWorkflow
{
public:
    SimWorkflow()
    {
        auto const simLocators = fwup::global_detector_locator_registry();
        auto const simFactories = fwup::tessal_connection_mechanism_factory_registry();
        auto const simIdentifiers = fwup::global_detector_identifier_registry();
        clear_plugin_registries();
        register_detector_support(QFileInfo(bench.recordPath()).absoluteDir());
        fwup::global_detector_locator_registry() = simLocators;
        fwup::tessal_connection_mechanism_factory_registry() = simFactories;
        fwup::global_detector_identifier_registry() = simIdentifiers;
        auto &updaters = fwup::global_detector_updater_registry();
        updaters.clear();
        for (fwup::DetectorType type : {fwup::ORVANEL600, fwup::ORVANEL800})
            updaters.append(QSharedPointer<fwup::DetectorUpdater>(bench.makeUpdater(type).release()));
        QDir(bench.path(QString())).mkpath("catalog");
        flow = std::make_unique<Workflow>(QDir(bench.path("catalog")), bench.clock.function());
    }

    ~SimWorkflow()
    {
        flow.reset();
        clear_plugin_registries();
    }

    SimWorkflow(SimWorkflow const &) = delete;
    SimWorkflow &operator=(SimWorkflow const &) = delete;

    // A package of a simulator image written and added to the catalogue; the image it holds.
    Image addPackage(QString const &name, fwup::DetectorType type, fwup::Version version, uint32_t size)
    {
        Image const image = sim_image(version, size);
        QString const path = bench.path(name + ".tvb");
        if (!write_orvanel_package(path, orvanel_block_name(type), version, image) || !flow->addPackage(path))
            qFatal("cannot add the package %s", qPrintable(name));
        return image;
    }

    bool runUntil(State wanted) { return flow->runUntil(wanted); }

    QString catalogPath(QString const &name = QString()) const
    {
        return name.isEmpty() ? bench.path("catalog") : bench.path("catalog/" + name);
    }

    // A new start on the same data: the catalogue is closed, `edit` changes what it left on disk, and
    // a new catalogue and machine are opened on the folder.
    void restart(std::function<void()> const &edit = {})
    {
        flow.reset();
        if (edit)
            edit();
        flow = std::make_unique<Workflow>(QDir(catalogPath()), bench.clock.function());
    }

    // The packages of the folder `builtin` added as the program adds its built-in firmware.
    void scanBuiltinFirmware() { fwup::add_builtin_firmware_to_catalog(bench.path("builtin"), flow->catalog); }

    // Runs the event loop until `until` holds (false when a hang guard runs out first). While nothing
    // waits on the clock, it moves on 100 ms at a time, and only after a poll of the machine, as time
    // passes between the window's polls.
    bool letTimePass(std::function<bool()> const &until)
    {
        int polls = 0;
        QMetaObject::Connection const counting =
            QObject::connect(&flow->ticker, &QTimer::timeout, [&polls] { ++polls; });
        int stepped = 0;
        qint64 horizon = bench.clock.now();
        QElapsedTimer guard;
        guard.start();
        bool reached = false;
        while (!(reached = until()) && guard.elapsed() < kHangGuardMs) {
            if (polls > stepped && bench.clock.now() >= horizon) {
                stepped = polls;
                horizon = bench.clock.now() + 100;
                bench.setIdleHorizon(horizon);
            }
            QTest::qWait(1);
        }
        bench.setIdleHorizon(std::nullopt);
        QObject::disconnect(counting);
        return reached;
    }

    // When each login was sent, on the clock.
    QVector<qint64> loginsSent() const
    {
        QVector<qint64> at;
        for (updater_test::SentCommand const &c : bench.sent) {
            if (updater_test::command_id(c.frame) == 80 && updater_test::command_mode(c.frame) == 1)
                at << c.atMs;
        }
        return at;
    }

    Bench bench;
    std::unique_ptr<Workflow> flow;
};

} // namespace

class TestOrvanelUpdateWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void speculativeUnitCompletedForItsRealType();
    void unitTakenForTheOtherModelEndsWithItsOwnImage_data();
    void unitTakenForTheOtherModelEndsWithItsOwnImage();
    void unitLeftWithTheOtherModelsImageIsNeverUpToDate();
    void otherModelsImageLeftByARunThatEndedIsKnownToTheNext();
    void unpluggedUnitFailsThenUpdatesOnceBack();
    void continuedUpdateGoesOnOnlyWithItsOwnUnit_data();
    void continuedUpdateGoesOnOnlyWithItsOwnUnit();
    void unitWithoutFirmwareForItsHardwareIsToldSo();
    void recordNamingTheOtherTypesBlockIsRefused_data();
    void recordNamingTheOtherTypesBlockIsRefused();
    void changedCopyIsNeverInstalled_data();
    void changedCopyIsNeverInstalled();
    void packageThatCannotBeStoredIsStillInstalled_data();
    void packageThatCannotBeStoredIsStillInstalled();
    void packageReplacedAfterItsCheckIsNotInstalled_data();
    void packageReplacedAfterItsCheckIsNotInstalled();
    void recordThatDoesNotDescribeItsBlockIsRefused_data();
    void recordThatDoesNotDescribeItsBlockIsRefused();
    void packagesTheManifestLostAreOfferedAgain_data();
    void packagesTheManifestLostAreOfferedAgain();
    void imageWithNoBytesNeverTouchesTheUnit();
    void updateThatFailsBeforeTheUnitIsTouchedSaysSo_data();
    void updateThatFailsBeforeTheUnitIsTouchedSaysSo();
    void droppedPackageReplacedByAFifoFailsBeforeTheUnit();
    void fullTemporaryFolderAtTheInstallationSaysSo_data();
    void fullTemporaryFolderAtTheInstallationSaysSo();
    void unitRefusingTheLoginIsAskedAgainAfterAPause();
    void unitBesideOneRefusingTheLoginIsUpdated();
    void logTellsTheUpdate();
};

void TestOrvanelUpdateWorkflow::speculativeUnitCompletedForItsRealType()
{
    SimWorkflow rig;
    // In its boot loader nothing tells the type; its feature bits, read in the application, say 800.
    SimulatedDetector &unit = rig.bench.addDetector(R"({"mode": "bootloader", "maskA": "0x840", "maskB": "0x840"})");
    rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3000);
    rig.addPackage("orvanel800-3.1.1", fwup::ORVANEL800, {3, 1, 1}, 2000);
    Image const newest800 = rig.addPackage("orvanel800-3.1.2", fwup::ORVANEL800, {3, 1, 2}, 2500);
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    fwup::DetectorIdentity const guessed = flow.machine.currentIdentity();
    QCOMPARE(guessed.detectorType, fwup::ORVANEL600);
    QVERIFY(guessed.speculative);
    QCOMPARE(guessed.name, QStringLiteral("ORVANEL"));
    QCOMPARE(fwup::find_detector_name_by_serial_number(rig.bench.recordPath(), serial_of(unit)),
             QStringLiteral("speculativeOrvanel600"));
    QCOMPARE(flow.machine.getFirmwareList().size(), 1);

    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    QStringList const continued{
        ok(Machine::INSTALLING_FIRMWARE, Machine::CONTINUING_INCOMPLETE_UPDATE),
        ok(Machine::CONTINUING_INCOMPLETE_UPDATE, Machine::INSTALLING_FIRMWARE),
        ok(Machine::INSTALLING_FIRMWARE, Machine::SUCCEEDED),
    };
    QCOMPARE(flow.transitions, road_to_installation(Machine::IDLE) + continued);
    fwup::DetectorIdentity const known = flow.machine.currentIdentity();
    QCOMPARE(known.detectorType, fwup::ORVANEL800);
    QVERIFY(!known.speculative);
    QCOMPARE(known.serialNumber, guessed.serialNumber);
    QCOMPARE(fwup::find_detector_name_by_serial_number(rig.bench.recordPath(), serial_of(unit)),
             QStringLiteral("orvanel800"));
    // The newest firmware of the real type, not the newer one of the guessed type.
    QVERIFY(unit.receivedImage() == newest800);
    QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.2-0"));
    QCOMPARE(unit.resetCount(SimulatedDetector::Mode::Application), 2);
}

// The update starts with the other model's type and writes that model's image; the unit comes back
// in its application as what its feature bits say it is. A type taken from the serial-number record
// is no surer than a guess: the same update goes on with the unit's own image. A type the unit
// reported itself that changes is a failure; tried again, the unit is offered its own image rather
// than called up to date by the version of the other model's image. Either way it ends with its own
// image and the complete page.
void TestOrvanelUpdateWorkflow::unitTakenForTheOtherModelEndsWithItsOwnImage_data()
{
    QTest::addColumn<QString>("unitJson");
    QTest::addColumn<QString>("recorded"); // the record of the unit's serial number before the start
    QTest::addColumn<bool>("failsFirst");

    QTest::newRow("600 in its boot loader recorded as an 800") << R"({"mode": "bootloader"})" << "orvanel800" << false;
    QTest::newRow("800 whose feature bits turn 600 at its restart")
        << R"({"softwareVersion": "3.1.2-0", "maskA": "0x840", "maskB": "0x840",
               "faults": [{"fault": "changeAfterReset", "maskA": "0x420", "maskB": "0x420"}]})"
        << "" << true;
}

void TestOrvanelUpdateWorkflow::unitTakenForTheOtherModelEndsWithItsOwnImage()
{
    QFETCH(QString, unitJson);
    QFETCH(QString, recorded);
    QFETCH(bool, failsFirst);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unitJson);
    if (!recorded.isEmpty())
        fwup::update_detector_serial_number_and_name(rig.bench.recordPath(), serial_of(unit), "00000", recorded);
    BothTypes const package = write_builtin_package(rig.bench);
    rig.scanBuiltinFirmware();
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QCOMPARE(flow.machine.currentIdentity().detectorType, fwup::ORVANEL800);
    QVERIFY(!flow.machine.currentIdentity().speculative);
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QStringList road = road_to_installation(Machine::IDLE);
    if (failsFirst) {
        QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
        road << transition(Machine::INSTALLING_FIRMWARE, Machine::FAILED, false, "Error while updating");
        QCOMPARE(flow.transitions, road);
        QVERIFY(unit.receivedImage() == package.image800);

        flow.machine.initiateUpdateProcess();
        QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
        // What the window compares to choose between the update page and the up-to-date page.
        fwup::DetectorIdentity const found = flow.machine.currentIdentity();
        QCOMPARE(found.detectorType, fwup::ORVANEL600);
        QVERIFY2(flow.machine.getLatestFirmwareVersion().detectorVersion > found.softwareVersion,
                 qPrintable("taken to run " + version_text(found.softwareVersion)));
        QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
        road << road_to_installation(Machine::FAILED);
    } else {
        road << ok(Machine::INSTALLING_FIRMWARE, Machine::CONTINUING_INCOMPLETE_UPDATE)
             << ok(Machine::CONTINUING_INCOMPLETE_UPDATE, Machine::INSTALLING_FIRMWARE);
    }
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    road << ok(Machine::INSTALLING_FIRMWARE, Machine::SUCCEEDED);
    QCOMPARE(flow.transitions, road);

    QVERIFY(unit.receivedImage() == package.image600);
    QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.3-0"));
    QCOMPARE(flow.machine.currentIdentity().detectorType, fwup::ORVANEL600);
    QCOMPARE(fwup::find_detector_name_by_serial_number(rig.bench.recordPath(), serial_of(unit)),
             QStringLiteral("orvanel600"));
    QVERIFY2(flow.log.linesOf(QtWarningMsg).contains("Looking for ORVANEL800 but found ORVANEL600"),
             qPrintable(flow.story()));
}

// The catalogue holds only the other model's firmware: the unit is left with that model's image,
// and trying again never calls it up to date.
void TestOrvanelUpdateWorkflow::unitLeftWithTheOtherModelsImageIsNeverUpToDate()
{
    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(R"({"mode": "bootloader"})");
    fwup::update_detector_serial_number_and_name(rig.bench.recordPath(), serial_of(unit), "00000", "orvanel800");
    Image const image800 = rig.addPackage("orvanel800-3.1.3", fwup::ORVANEL800, {3, 1, 3}, 2500);
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QVERIFY(unit.receivedImage() == image800);

    flow.transitions.clear();
    flow.machine.initiateUpdateProcess();
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QCOMPARE(flow.transitions,
             (QStringList{ok(Machine::FAILED, Machine::SEARCHING_FOR_DETECTOR),
                          ok(Machine::SEARCHING_FOR_DETECTOR, Machine::SEARCHING_FOR_UPDATES),
                          transition(Machine::SEARCHING_FOR_UPDATES, Machine::FAILED, false,
                                     "No firmware for the detector's own model")}));
    QCOMPARE(flow.machine.currentIdentity().detectorType, fwup::ORVANEL600);
}

// An 800 in its boot loader that the record does not know is taken for a 600 and given the 600's image;
// it comes back an 800, and the program ends as the update goes on (the unit is pulled out at that
// moment). The next start on the same data directory finds an 800 reporting the version of the 600's
// image: it offers it its own model's firmware, says why, and forgets the unit once it is installed.
void TestOrvanelUpdateWorkflow::otherModelsImageLeftByARunThatEndedIsKnownToTheNext()
{
    constexpr int awayMs = 1000000;
    SimWorkflow rig;
    QString const file = rig.bench.path(QString::fromLatin1(fwup::OtherModelImages::FILE_NAME));
    // Its fifth product-type request is the search's that would continue the update.
    SimulatedDetector &unit = rig.bench.addDetector(
        QString(R"({"mode": "bootloader", "maskA": "0x840", "maskB": "0x840",
                    "faults": [{"fault": "unplug", "command": 20, "skip": 4, "backAfterMs": %1}]})")
            .arg(awayMs));
    BothTypes const package = write_builtin_package(rig.bench);
    rig.scanBuiltinFirmware();
    rig.flow->machine.keepOtherModelImagesIn(file);
    Workflow *flow = rig.flow.get();

    flow->start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow->story()));
    QVERIFY(flow->machine.currentIdentity().speculative);
    QVERIFY(flow->machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::CONTINUING_INCOMPLETE_UPDATE), qPrintable(flow->story()));
    QTRY_VERIFY_WITH_TIMEOUT(!unit.isPresent(), kHangGuardMs);
    QVERIFY(unit.receivedImage() == package.image600);
    QCOMPARE(QJsonDocument::fromJson(read_file(file)).array(),
             (QJsonArray{QJsonObject{{"serialNumber", serial_of(unit)}, {"imageOf", "orvanel600"}}}));

    // The program ends; the unit is plugged in again, running the 600's image.
    rig.restart();
    rig.flow->machine.keepOtherModelImagesIn(file);
    flow = rig.flow.get();
    rig.bench.clock.advance(awayMs);
    QVERIFY(unit.isPresent());
    flow->start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow->story()));
    QCOMPARE(flow->machine.currentIdentity().detectorType, fwup::ORVANEL800);
    QVERIFY(!flow->machine.currentIdentity().speculative);
    // What the window compares to choose between the update page and the up-to-date page.
    QCOMPARE(version_text(flow->machine.currentIdentity().softwareVersion), QStringLiteral("0.0.0"));
    QStringList const why = flow->log.linesOf(QtWarningMsg).filter(
        QString("Detector with S/N \"%1\" identified as ORVANEL800 last received ORVANEL600 firmware (as \"%2\" keeps "
                "it) - not trusting its software version \"3.1.3\"")
            .arg(serial_of(unit), file));
    QCOMPARE(why.size(), 1);
    QVERIFY(flow->machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow->story()));
    QVERIFY(unit.receivedImage() == package.image800);
    QCOMPARE(QJsonDocument::fromJson(read_file(file)).array(), QJsonArray());
}

void TestOrvanelUpdateWorkflow::unpluggedUnitFailsThenUpdatesOnceBack()
{
    constexpr int awayMs = 1000000;
    SimWorkflow rig;
    // The image takes four chunks; the unit is gone once the second is taken.
    SimulatedDetector &unit = rig.bench.addDetector(
        QString(R"({"softwareVersion": "3.1.1-4",
                    "faults": [{"fault": "unplug", "afterChunks": 2, "backAfterMs": %1}]})")
            .arg(awayMs));
    Image const image = rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3500);
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QCOMPARE(version_text(flow.machine.currentIdentity().softwareVersion), QStringLiteral("3.1.1"));
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QString const failed = transition(Machine::INSTALLING_FIRMWARE, Machine::FAILED, false, "Error while updating");
    QCOMPARE(flow.transitions, road_to_installation(Machine::IDLE) + QStringList{failed});
    QVERIFY(!unit.isPresent());
    QCOMPARE(int(unit.receivedImage().size()), 2048);

    // Plugged in again: the cut transfer keeps it in its boot loader. The user tries again.
    rig.bench.clock.advance(awayMs);
    QVERIFY(unit.isPresent());
    QCOMPARE(unit.mode(), SimulatedDetector::Mode::Bootloader);
    flow.transitions.clear();
    flow.machine.initiateUpdateProcess();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    // Known from its first identification, so no guess this time.
    QCOMPARE(flow.machine.currentIdentity().detectorType, fwup::ORVANEL600);
    QVERIFY(!flow.machine.currentIdentity().speculative);
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    QCOMPARE(flow.transitions,
             road_to_installation(Machine::FAILED) + QStringList{ok(Machine::INSTALLING_FIRMWARE, Machine::SUCCEEDED)});
    QCOMPARE(bytes_of(unit.receivedImage()), bytes_of(image));
    QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.3-0"));
}

// An Orvanel 800 in its boot loader, unknown to the serial-number record, is taken for a 600 and gets
// the 600's image; after its restart it says it is an 800, and the update is to go on with the 800's
// image. Just then the user pulls it out, and maybe plugs in a 600 instead: that unit, which nobody
// chose, gets nothing, and the update fails saying which two units they were; with no unit the
// update fails once the unit has not been found again in time.
void TestOrvanelUpdateWorkflow::continuedUpdateGoesOnOnlyWithItsOwnUnit_data()
{
    QTest::addColumn<bool>("swapped");
    QTest::newRow("another unit plugged in in its place") << true;
    QTest::newRow("unplugged") << false;
}

void TestOrvanelUpdateWorkflow::continuedUpdateGoesOnOnlyWithItsOwnUnit()
{
    QFETCH(bool, swapped);
    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(R"({"mode": "bootloader", "maskA": "0x840", "maskB": "0x840"})");
    SimulatedDetector *other = nullptr;
    if (swapped)
        other = &rig.bench.addDetector(R"({"softwareVersion": "3.1.2-0", "serialNumber": "66666666666666666666666666666666",
                                           "faults": [{"fault": "plugIn", "inPlaceOf": 0}]})");
    rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3000);
    rig.addPackage("orvanel800-3.1.3", fwup::ORVANEL800, {3, 1, 3}, 2500);
    Workflow &flow = *rig.flow;
    QObject::connect(&flow.machine, &Machine::stateChanged, &flow.machine, [&unit](Machine::State state) {
        if (state == Machine::CONTINUING_INCOMPLETE_UPDATE)
            unit.unplugFor(std::numeric_limits<int32_t>::max());
    });

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QVERIFY(flow.machine.currentIdentity().speculative);
    QString const serial = flow.machine.currentIdentity().serialNumber;
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.letTimePass([&flow] {
                 return flow.machine.currentState() == Machine::FAILED || flow.machine.currentState() == Machine::SUCCEEDED;
             }),
             qPrintable(flow.story()));
    QStringList road = road_to_installation(Machine::IDLE);
    road << ok(Machine::INSTALLING_FIRMWARE, Machine::CONTINUING_INCOMPLETE_UPDATE);
    QStringList const warnings = flow.log.linesOf(QtWarningMsg);
    if (swapped) {
        road << transition(Machine::CONTINUING_INCOMPLETE_UPDATE, Machine::FAILED, false,
                           "Another detector in place of the one being updated");
        QVERIFY2(!warnings.filter(QString("Detector with S/N \"%1\" at \"SIM::1\" is not the one whose update was "
                                          "being continued, S/N \"%2\" at \"SIM::0\"")
                                      .arg(serial_of(*other), serial))
                      .isEmpty(),
                 qPrintable(flow.story()));
        QCOMPARE(other->commandCount(updater_test::FilePut::COMMAND_ID), 0);
        QCOMPARE(other->resetCount(SimulatedDetector::Mode::Bootloader) + other->resetCount(SimulatedDetector::Mode::Application), 0);
        QCOMPARE(other->state()["softwareVersion"].toString(), QStringLiteral("3.1.2-0"));
    } else {
        road << ok(Machine::CONTINUING_INCOMPLETE_UPDATE, Machine::FAILED);
        QVERIFY2(warnings.last().startsWith(QString("Update failed: ORVANEL600 serial number \"%1\" at \"SIM::0\" - it "
                                                    "was not found again within 10001 ms of its restart")
                                                .arg(serial)),
                 qPrintable(flow.story()));
    }
    QCOMPARE(flow.transitions, road);
    // It holds the 600's image it was given before its restart.
    QCOMPARE(unit.resetCount(SimulatedDetector::Mode::Application), 1);
}

// The catalogue holds firmware for the unit's model, but for other hardware: the log says so, in one
// line naming the model, the unit's hardware version and what there is.
void TestOrvanelUpdateWorkflow::unitWithoutFirmwareForItsHardwareIsToldSo()
{
    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(R"({"softwareVersion": "3.1.2-0", "hardwareVersion": 7})");
    rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3000);
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::NO_UPDATES_AVAILABLE), qPrintable(flow.story()));
    QString const expected = QString("No package holds firmware for the ORVANEL600 with S/N \"%1\", hardware "
                                     "version 7 - there is ORVANEL600 firmware only in other versions: 3.1.3 for "
                                     "hardware version 1")
                                 .arg(serial_of(unit));
    QCOMPARE(flow.log.lines().filter("No package holds firmware").size(), 1);
    QVERIFY2(flow.log.lines().filter("No package holds firmware").first().endsWith(expected),
             qPrintable(flow.log.lines().join('\n')));
}

// The manifest's records of one type damaged so that their internal path names the block of the other
// type in the package: nothing is installed, the update fails, and the log names both types.
void TestOrvanelUpdateWorkflow::recordNamingTheOtherTypesBlockIsRefused_data()
{
    QTest::addColumn<QString>("unitJson");
    QTest::addColumn<QString>("damagedKey");
    QTest::addColumn<QString>("damagedPath");
    QTest::newRow("Orvanel 600 record naming block 1") << unit600 << "orvanel600" << "TVBv3::1";
    QTest::newRow("Orvanel 800 record naming block 0") << unit800 << "orvanel800" << "TVBv3::0";
}

void TestOrvanelUpdateWorkflow::recordNamingTheOtherTypesBlockIsRefused()
{
    QFETCH(QString, unitJson);
    QFETCH(QString, damagedKey);
    QFETCH(QString, damagedPath);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unitJson);
    write_builtin_package(rig.bench);
    rig.scanBuiltinFirmware();
    rig.restart([&] {
        QString const manifestPath = rig.catalogPath("firmware_file_catalog.json");
        QJsonObject manifest = read_json(manifestPath);
        QJsonArray entries = manifest.value(damagedKey).toArray();
        QVERIFY(!entries.isEmpty());
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            QJsonObject damaged = entry->toObject();
            damaged.insert("internalPath", damagedPath);
            *entry = damaged;
        }
        manifest.insert(damagedKey, entries);
        QVERIFY(write_file(manifestPath, QJsonDocument(manifest).toJson()));
    });
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QCOMPARE(flow.transitions,
             road_to_installation(Machine::IDLE).mid(0, 4)
                 << transition(Machine::EXTRACTING_FIRMWARE, Machine::FAILED, false, "Invalid Firmware File"));
    QVERIFY(unit.receivedImage().empty());
    QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.2-0"));
    QStringList const mixedUp = flow.log.linesOf(QtWarningMsg).filter(
        QRegularExpression("ORVANEL600.*ORVANEL800|ORVANEL800.*ORVANEL600"));
    QVERIFY2(mixedUp.size() == 1, qPrintable(flow.story()));
}

// The stored copy of the built-in package replaced by another valid package, one that holds only an
// Orvanel 800 block, before the start or while the choice is shown: the changed copy is never
// extracted, it is moved aside, and the package is stored again where its source is known.
void TestOrvanelUpdateWorkflow::changedCopyIsNeverInstalled_data()
{
    QTest::addColumn<bool>("beforeTheStart");
    QTest::addColumn<bool>("sourceKnown");
    QTest::addColumn<int>("outcome");
    QTest::newRow("before the start, built-in scanned again") << true << true << int(Machine::SUCCEEDED);
    QTest::newRow("before the start, source unknown") << true << false << int(Machine::NO_UPDATES_AVAILABLE);
    QTest::newRow("before the extraction, source known") << false << true << int(Machine::SUCCEEDED);
    QTest::newRow("before the extraction, source gone") << false << false << int(Machine::FAILED);
}

void TestOrvanelUpdateWorkflow::changedCopyIsNeverInstalled()
{
    QFETCH(bool, beforeTheStart);
    QFETCH(bool, sourceKnown);
    QFETCH(int, outcome);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    BothTypes const package = write_builtin_package(rig.bench);
    rig.scanBuiltinFirmware();
    QString const name = md5_name_of(package.path);
    QString const copy = rig.catalogPath(name);
    QString const other = rig.bench.path("other.tvb");
    QVERIFY(write_orvanel_package(other, "TRNWCBM2", {3, 1, 3}, sim_image({3, 1, 3}, 2000)));
    auto const replaceCopy = [&] {
        QVERIFY(QFile::remove(copy));
        QVERIFY(QFile::copy(other, copy));
        if (!sourceKnown)
            QVERIFY(QFile::remove(package.path));
    };
    if (beforeTheStart) {
        rig.restart(replaceCopy);
        if (sourceKnown)
            rig.scanBuiltinFirmware();
    }
    Workflow &flow = *rig.flow;

    flow.start();
    if (beforeTheStart && !sourceKnown) {
        QVERIFY2(rig.runUntil(Machine::NO_UPDATES_AVAILABLE), qPrintable(flow.story()));
    } else {
        QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
        if (!beforeTheStart)
            replaceCopy();
        QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
        QVERIFY2(rig.runUntil(State(outcome)), qPrintable(flow.story()));
    }
    QCOMPARE(int(flow.machine.currentState()), outcome);
    QVERIFY2(flow.log.linesOf(QtWarningMsg).filter(QRegularExpression("does not match its MD5 digest")).size() == 1,
             qPrintable(flow.story()));

    rig.flow.reset();
    QCOMPARE(read_file(rig.catalogPath(name + ".changed-1")), read_file(other));
    if (outcome == Machine::SUCCEEDED) {
        QCOMPARE(bytes_of(unit.receivedImage()), bytes_of(package.image600));
        QCOMPARE(md5_name_of(copy), name);
    } else {
        QVERIFY(unit.receivedImage().empty());
        QVERIFY(!QFile::exists(copy));
        QVERIFY(!read_file(rig.catalogPath("firmware_file_catalog.json")).contains(name.toLatin1()));
    }
}

// The built-in package cannot be stored: the user is still offered it, and it installs from its own
// file; the log says why it was not stored, and the manifest does not name it.
void TestOrvanelUpdateWorkflow::packageThatCannotBeStoredIsStillInstalled_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("a file in place of catalog/") << "catalog file";
    QTest::newRow("a folder in place of the copy") << "copy folder";
    QTest::newRow("no space for the copy") << "size limit";
}

void TestOrvanelUpdateWorkflow::packageThatCannotBeStoredIsStillInstalled()
{
    QFETCH(QString, obstacle);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    BothTypes const package = write_builtin_package(rig.bench);
    rig.restart([&] {
        if (obstacle == "catalog file") {
            QVERIFY(QDir(rig.catalogPath()).removeRecursively());
            QVERIFY(write_file(rig.catalogPath(), "in the way"));
        } else if (obstacle == "copy folder") {
            QVERIFY(QDir(rig.catalogPath()).mkpath(md5_name_of(package.path)));
        }
    });
    {
        std::unique_ptr<FileSizeLimit> const limit(obstacle == "size limit" ? new FileSizeLimit(2048) : nullptr);
        rig.scanBuiltinFirmware();
    }
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QCOMPARE(flow.machine.getFirmwareList().size(), 1);
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    QCOMPARE(bytes_of(unit.receivedImage()), bytes_of(package.image600));

    QStringList const warnings = flow.log.linesOf(QtWarningMsg);
    QVERIFY2(warnings.filter(QRegularExpression("^Failed to copy \".*orvanel-firmware.tvb\" to \".*\" - .+")).size() >= 1,
             qPrintable(flow.story()));
    QVERIFY(!QFileInfo(rig.catalogPath("firmware_file_catalog.json")).isFile());
    rig.restart();
    QVERIFY(rig.flow->catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
}

// Between the check of the chosen package and the extraction of its image, another valid package of
// the same version takes the checked file's place (another process writing the catalogue, a build
// script rewriting a package offered from its own file): the unit gets the image that was checked.
void TestOrvanelUpdateWorkflow::packageReplacedAfterItsCheckIsNotInstalled_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("the stored copy") << true;
    QTest::newRow("a package offered from its own place") << false;
}

void TestOrvanelUpdateWorkflow::packageReplacedAfterItsCheckIsNotInstalled()
{
    QFETCH(bool, stored);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    BothTypes const package = write_builtin_package(rig.bench);
    if (!stored) {
        rig.restart([&] {
            QVERIFY(QDir(rig.catalogPath()).removeRecursively());
            QVERIFY(write_file(rig.catalogPath(), "in the way"));
        });
    }
    rig.scanBuiltinFirmware();
    QString const checked = stored ? rig.catalogPath(md5_name_of(package.path)) : package.path;
    QVERIFY(QFileInfo(checked).isFile());
    QString const other = rig.bench.path("other.tvb");
    QVERIFY(write_orvanel_package(other, "TRNWCBM1", {3, 1, 3}, sim_image({3, 1, 3}, 2000)));
    Workflow &flow = *rig.flow;
    bool replaced = false;
    flow.log.onMessage = [&](QString const &text) {
        if (!replaced && text.startsWith("Finding an extractor to extract from"))
            replaced = QFile::remove(checked) && QFile::copy(other, checked);
    };

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    flow.log.onMessage = nullptr;
    QVERIFY(replaced);
    QCOMPARE(bytes_of(unit.receivedImage()), bytes_of(package.image600));
    QVERIFY2(flow.log.linesOf(QtInfoMsg).filter(QRegularExpression("^Update starting: .* - package \"" +
                                                                   QRegularExpression::escape(checked) + "\"$"))
                     .size() == 1,
             qPrintable(flow.story()));
}

// The manifest's record for a hardware-1 unit edited so that it names the block for hardware 2, or
// another version than its block's: nothing is written to the unit, and the update fails.
void TestOrvanelUpdateWorkflow::recordThatDoesNotDescribeItsBlockIsRefused_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("warning");
    QTest::newRow("as stored") << QString() << QString() << QString();
    QTest::newRow("the block for hardware 2") << "internalPath" << "TVBv3::1"
        << "^Not extracting block 1 of \".*\" - the record describes \"3\\.1\\.3\" for hardware version 1 but "
           "the block holds \"3\\.1\\.3\" for hardware versions \"2\"$";
    QTest::newRow("a version its block does not hold") << "detectorVersion" << "3.1.4"
        << "^Not extracting block 0 of \".*\" - the record describes \"3\\.1\\.4\" for hardware version 1 but "
           "the block holds \"3\\.1\\.3\" for hardware versions \"1\"$";
}

void TestOrvanelUpdateWorkflow::recordThatDoesNotDescribeItsBlockIsRefused()
{
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(QString, warning);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    TwoHardwareVersions const package = write_package_for_two_hardware_versions(rig.bench);
    QVERIFY(rig.flow->addPackage(package.path));
    rig.restart([&] {
        if (member.isEmpty())
            return;
        QString const manifestPath = rig.catalogPath("firmware_file_catalog.json");
        QJsonObject manifest = read_json(manifestPath);
        QJsonArray entries = manifest.value("orvanel600").toArray();
        QCOMPARE(entries.size(), 2);
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            QJsonObject edited = entry->toObject();
            if (edited.value("hardwareVersion").toInt() == 1)
                edited.insert(member, value);
            *entry = edited;
        }
        manifest.insert("orvanel600", entries);
        QVERIFY(write_file(manifestPath, QJsonDocument(manifest).toJson()));
    });
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QCOMPARE(int(flow.machine.currentIdentity().hardwareVersion), 1);
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    if (warning.isEmpty()) {
        QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
        QCOMPARE(bytes_of(unit.receivedImage()), bytes_of(package.forHardware1));
        return;
    }
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QCOMPARE(flow.transitions,
             road_to_installation(Machine::IDLE).mid(0, 4)
                 << transition(Machine::EXTRACTING_FIRMWARE, Machine::FAILED, false, "Invalid Firmware File"));
    QVERIFY(unit.receivedImage().empty());
    QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.2-0"));
    QVERIFY2(flow.log.linesOf(QtWarningMsg).filter(QRegularExpression(warning)).size() == 1, qPrintable(flow.story()));
}

// The user dropped 3.1.3 for a unit at 3.1.2, and then the manifest lost it: cut short (a crash of
// the disk), gone, or saved last before that package's copy was stored (the program killed in
// between). The copies in catalog/ are read again when the catalogue opens: 3.1.3 is offered and
// installed, and the manifest lists it again.
void TestOrvanelUpdateWorkflow::packagesTheManifestLostAreOfferedAgain_data()
{
    QTest::addColumn<QString>("loss");
    QTest::newRow("manifest cut short") << "cut short";
    QTest::newRow("manifest gone") << "gone";
    QTest::newRow("copy stored after the last save") << "older manifest";
}

void TestOrvanelUpdateWorkflow::packagesTheManifestLostAreOfferedAgain()
{
    QFETCH(QString, loss);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    QString const manifestPath = rig.catalogPath("firmware_file_catalog.json");
    rig.addPackage("orvanel600-3.1.1", fwup::ORVANEL600, {3, 1, 1}, 2000);
    QByteArray const olderManifest = read_file(manifestPath);
    Image const dropped = rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3000);
    rig.restart([&] {
        if (loss == "cut short")
            QVERIFY(QFile(manifestPath).resize(QFileInfo(manifestPath).size() / 2));
        else if (loss == "gone")
            QVERIFY(QFile::remove(manifestPath));
        else
            QVERIFY(write_file(manifestPath, olderManifest));
    });
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QCOMPARE(version_text(flow.machine.getLatestFirmwareVersion().detectorVersion), QStringLiteral("3.1.3"));
    QCOMPARE(flow.machine.getFirmwareList().size(), 2);
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    QCOMPARE(bytes_of(unit.receivedImage()), bytes_of(dropped));

    QStringList listed;
    for (QJsonValue const &entry : read_json(manifestPath).value("orvanel600").toArray())
        listed << entry.toObject().value("detectorVersion").toString();
    listed.sort();
    QCOMPARE(listed, (QStringList{"3.1.1", "3.1.3"}));
}

// A unit that refuses the operator password gets one warning, and is asked to log in again only after
// a pause on the machine's clock, or as soon as it has been plugged in again.
// A package whose image holds no bytes is refused before the unit is restarted for it.
void TestOrvanelUpdateWorkflow::imageWithNoBytesNeverTouchesTheUnit()
{
    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    QString const path = rig.bench.path("empty.tvb");
    QVERIFY(write_orvanel_package(path, orvanel_block_name(fwup::ORVANEL600), {3, 1, 3}, Image()));
    Workflow &flow = *rig.flow;
    QVERIFY(flow.addPackage(path));

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    std::size_t const sentBefore = rig.bench.sent.size();
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QCOMPARE(flow.transitions,
             road_to_installation(Machine::IDLE).mid(0, 4)
                 << transition(Machine::EXTRACTING_FIRMWARE, Machine::FAILED, false, "Invalid Firmware File"));
    QCOMPARE(rig.bench.sent.size(), sentBefore);
    QCOMPARE(unit.state()["softwareVersion"].toString(), QStringLiteral("3.1.2-0"));
    QVERIFY2(flow.log.linesOf(QtWarningMsg).filter("holds no bytes - not installing it").size() == 1,
             qPrintable(flow.story()));
}

// An update that fails before anything is sent to the unit says that it failed, for which unit, why,
// and that the unit was not touched.
void TestOrvanelUpdateWorkflow::updateThatFailsBeforeTheUnitIsTouchedSaysSo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("why"); // a pattern; %1 the stored copy
    QTest::newRow("damaged stored copy of a dropped package")
        << "damaged copy" << "its package \"%1\" no longer holds what was catalogued";
    QTest::newRow("image with no bytes") << "empty image" << "the image TVBv3::0 of its package \"%1\" holds no bytes";
    QTest::newRow("no updater") << "no updater" << "no updater is registered";
}

void TestOrvanelUpdateWorkflow::updateThatFailsBeforeTheUnitIsTouchedSaysSo()
{
    QFETCH(QString, fault);
    QFETCH(QString, why);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    QString const dropped = rig.bench.path("dropped.tvb");
    QVERIFY(write_orvanel_package(dropped, orvanel_block_name(fwup::ORVANEL600), {3, 1, 3},
                                  fault == "empty image" ? Image() : sim_image({3, 1, 3}, 3000)));
    QVERIFY(rig.flow->addPackage(dropped));
    QString const copy = rig.catalogPath(md5_name_of(dropped));
    // A later run: the dropped file is no source of this one.
    rig.restart();
    if (fault == "no updater")
        fwup::global_detector_updater_registry().clear();
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    if (fault == "damaged copy") {
        QByteArray bytes = read_file(copy);
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
        QVERIFY(write_file(copy, bytes));
    }
    std::size_t const sentBefore = rig.bench.sent.size();
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QCOMPARE(rig.bench.sent.size(), sentBefore);
    QVERIFY(unit.receivedImage().empty());
    QString const line = QString("^Update failed: ORVANEL600 serial number \"%1\" at \"SIM::0\" - %2; the unit was not touched$")
                             .arg(serial_of(unit), why.arg(QRegularExpression::escape(copy)));
    QVERIFY2(flow.log.linesOf(QtWarningMsg).filter(QRegularExpression(line)).size() == 1,
             qPrintable(line + "\n" + flow.story()));
}

// A package dropped in this run whose stored copy is deleted, and whose dropped file is then replaced
// by a FIFO, before the installation: the copy is not stored again from the FIFO, nothing waits on it,
// and the update fails before the unit is touched.
void TestOrvanelUpdateWorkflow::droppedPackageReplacedByAFifoFailsBeforeTheUnit()
{
    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    QString const dropped = rig.bench.path("dropped.tvb");
    QVERIFY(write_orvanel_package(dropped, orvanel_block_name(fwup::ORVANEL600), {3, 1, 3}, sim_image({3, 1, 3}, 3000)));
    QVERIFY(rig.flow->addPackage(dropped));
    QString const copy = rig.catalogPath(md5_name_of(dropped));
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QVERIFY(QFile::remove(copy));
    QVERIFY(QFile::remove(dropped) && make_fifo(dropped));
    FifoWatchdog watchdog(dropped);
    std::size_t const sentBefore = rig.bench.sent.size();
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    QVERIFY2(!watchdog.stop(), "the FIFO was opened");

    QCOMPARE(rig.bench.sent.size(), sentBefore);
    QVERIFY(unit.receivedImage().empty());
    QStringList const warnings = flow.log.linesOf(QtWarningMsg);
    QStringList const expected{
        "Stored firmware copy \"" + copy + "\" is gone",
        "Failed to store \"" + dropped + "\" again in the firmware catalog - \"not a regular file\"",
        QString("Update failed: ORVANEL600 serial number \"%1\" at \"SIM::0\" - its package \"%2\" no longer holds "
                "what was catalogued; the unit was not touched")
            .arg(serial_of(unit), copy)};
    for (QString const &line : expected)
        QVERIFY2(warnings.contains(line), qPrintable(line + "\n" + flow.story()));
    QCOMPARE(flow.transitions.last(),
             transition(Machine::EXTRACTING_FIRMWARE, Machine::FAILED, false, "Invalid Firmware File"));
}

// No room in the temporary folder for the image: the update says so, with the file it could not write,
// and fails before the unit is touched (not as a package that no extractor takes).
void TestOrvanelUpdateWorkflow::fullTemporaryFolderAtTheInstallationSaysSo_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("a full tmpfs") << true;
    QTest::newRow("the file size limit") << false;
}

void TestOrvanelUpdateWorkflow::fullTemporaryFolderAtTheInstallationSaysSo()
{
    QFETCH(bool, tmpfs);

    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 64 * 1024);
    QString const copy = rig.catalogPath(md5_name_of(rig.bench.path("orvanel600-3.1.3.tvb")));
    std::unique_ptr<SmallTmpfs> full;
    if (tmpfs) {
        full = std::make_unique<SmallTmpfs>(rig.bench.path("small-tmp"), 16 * 1024);
        if (!full->isValid())
            QSKIP("no tmpfs can be mounted here");
        // The machine keeps the temporary folder it was made with.
        QByteArray const saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(full->path()));
        rig.restart();
        qputenv("TMPDIR", saved);
    }
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    std::size_t const sentBefore = rig.bench.sent.size();
    {
        std::unique_ptr<FileSizeLimit> const limit(tmpfs ? nullptr : new FileSizeLimit(16 * 1024));
        QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
        QVERIFY2(rig.runUntil(Machine::FAILED), qPrintable(flow.story()));
    }
    QCOMPARE(rig.bench.sent.size(), sentBefore);
    QVERIFY(unit.receivedImage().empty());
    QString const why = tmpfs ? "No space left on device" : "File too large";
    QString const folder = QRegularExpression::escape(tmpfs ? full->path() : QDir::tempPath());
    QRegularExpression const line(
        QString("^Update failed: ORVANEL600 serial number \"%1\" at \"SIM::0\" - the image TVBv3::0 of its package "
                "\"%2\" cannot be written to \"%3/[^\"]+\" - %4; the unit was not touched$")
            .arg(serial_of(unit), QRegularExpression::escape(copy), folder, why));
    QVERIFY2(flow.log.linesOf(QtWarningMsg).filter(line).size() == 1, qPrintable(line.pattern() + "\n" + flow.story()));
    QCOMPARE(flow.transitions.last(), transition(Machine::EXTRACTING_FIRMWARE, Machine::FAILED, false,
                                                 "Failed to write the extracted image: " + why));
    if (tmpfs)
        QCOMPARE(QDir(full->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestOrvanelUpdateWorkflow::unitRefusingTheLoginIsAskedAgainAfterAPause()
{
    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(
        R"({"softwareVersion": "3.1.2-0", "faults": [{"fault": "errReply", "command": 80, "times": "always"}]})");
    rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3000);
    Workflow &flow = *rig.flow;
    qint64 const pause = Machine::ASK_AGAIN_PAUSE_MS;
    QString const refused = "Detector at \"SIM::0\" refused the operator password of the provisioning file \"";
    auto const warnings = [&flow, &refused] { return flow.log.linesOf(QtWarningMsg).filter(refused).size(); };

    flow.start();
    qint64 const from = rig.bench.clock.now();
    QVERIFY2(rig.letTimePass([&] { return rig.bench.clock.now() >= from + 3 * pause + 500; }), qPrintable(flow.story()));
    QVector<qint64> const paced = rig.loginsSent();
    QVERIFY2(paced.size() >= 2, qPrintable(flow.story()));
    for (int i = 1; i < paced.size(); ++i)
        QVERIFY2(paced[i] - paced[i - 1] >= pause, qPrintable(QString("login %1 ms after the one before it").arg(paced[i] - paced[i - 1])));
    QCOMPARE(warnings(), 1);
    QCOMPARE(flow.machine.currentState(), Machine::SEARCHING_FOR_DETECTOR);

    // Pulled out right after a refusal and plugged in again: asked at once, and not warned about again.
    QVERIFY(rig.letTimePass([&] { return rig.loginsSent().size() > paced.size(); }));
    qint64 const refusedAt = rig.loginsSent().last();
    unit.unplugFor(300);
    QVERIFY(rig.letTimePass([&] { return rig.loginsSent().size() > paced.size() + 1; }));
    QVERIFY2(rig.loginsSent().last() - refusedAt < pause,
             qPrintable(QString("asked again %1 ms after it was plugged in").arg(rig.loginsSent().last() - refusedAt - 300)));
    QCOMPARE(warnings(), 1);
    QCOMPARE(unit.commandCount(80), rig.loginsSent().size());
}

// A unit that refuses the login holds up no other: the one beside it is found, offered its update
// and updated.
void TestOrvanelUpdateWorkflow::unitBesideOneRefusingTheLoginIsUpdated()
{
    SimWorkflow rig;
    SimulatedDetector &refusing = rig.bench.addDetector(
        R"({"softwareVersion": "3.1.2-0", "faults": [{"fault": "errReply", "command": 80, "times": "always"}]})");
    SimulatedDetector &good =
        rig.bench.addDetector(R"({"softwareVersion": "3.1.2-0", "serialNumber": "5a000000000000000000000000000002"})");
    rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3000);
    Workflow &flow = *rig.flow;

    flow.start();
    QVERIFY2(flow.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QCOMPARE(flow.machine.currentIdentity().serialNumber, serial_of(good));
    QCOMPARE(refusing.commandCount(80), 1);
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    QCOMPARE(good.receivedImage().size(), size_t(3000));
    QVERIFY(refusing.receivedImage().empty());
}

// An update's log: two units plugged in, noted once while they stay; the start of the update with the
// unit, its versions and the package; the image written; the end.
void TestOrvanelUpdateWorkflow::logTellsTheUpdate()
{
    SimWorkflow rig;
    SimulatedDetector &unit = rig.bench.addDetector(unit600);
    SimulatedDetector &other =
        rig.bench.addDetector(R"({"softwareVersion": "3.1.2-0", "serialNumber": "5a000000000000000000000000000002"})");
    rig.addPackage("orvanel600-3.1.3", fwup::ORVANEL600, {3, 1, 3}, 3000);
    Workflow &flow = *rig.flow;
    auto const infos = [&flow](QString const &start) {
        QStringList const lines = flow.log.linesOf(QtInfoMsg);
        return QStringList(lines.filter(QRegularExpression("^" + QRegularExpression::escape(start))));
    };

    flow.start();
    QVERIFY2(flow.runUntil(Machine::MULTIPLE_DETECTORS_FOUND), qPrintable(flow.story()));
    // Searched again and again while both stay.
    int const asked = other.commandCount(20);
    QVERIFY(rig.letTimePass([&] { return other.commandCount(20) >= asked + 3; }));
    QCOMPARE(infos("More than one detector is plugged in"),
             QStringList{QString("More than one detector is plugged in: serial number \"%1\" at \"SIM::0\" and serial "
                                 "number \"%2\" at \"SIM::1\" - the update waits until only one is")
                             .arg(serial_of(unit), serial_of(other))});

    other.unplugFor(1000000);
    QVERIFY2(rig.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(rig.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));

    QStringList const packages = QDir(rig.catalogPath()).entryList({"????????????????????????????????"}, QDir::Files);
    QCOMPARE(packages.size(), 1);
    QCOMPARE(infos("Update starting:"),
             QStringList{QString("Update starting: ORVANEL600 serial number \"%1\" at \"SIM::0\" from software version "
                                 "\"3.1.2\" to \"3.1.3\" - package \"%2\"")
                             .arg(serial_of(unit), rig.catalogPath(packages.first()))});
    QCOMPARE(infos("Firmware image written: 3000 bytes in 3 chunks,").size(), 1);
    QCOMPARE(infos("Firmware update completed successfully").size(), 1);
    QCOMPARE(infos("More than one detector is plugged in").size(), 1);
    QVERIFY2(flow.log.linesOf(QtWarningMsg).isEmpty(), qPrintable(flow.story()));
}

QTEST_GUILESS_MAIN(TestOrvanelUpdateWorkflow)
#include "tst_orvanel_update_workflow.moc"
