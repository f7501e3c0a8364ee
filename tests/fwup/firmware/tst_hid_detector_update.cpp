// One whole update as the program runs it: the family registration fills the registries, the HID
// locators find the unit on the simulator's hidapi bus, the registered identifier identifies it, the
// registered parser and extractor turn a package into an image, and the first updater that accepts
// the unit installs it. Like a real USB unit, the simulated one is away from the bus for a while after
// each reset; meanwhile the updater enumerates the bus at a gentle pace.
#include "tests/support/fresh_provisioning.h"
#include "tests/support/hang_guard.h"
#include "tests/support/message_capture.h"
#include "tests/support/orvanel_family.h"
#include "tests/support/plugin_registries.h"

#include "fwup/device/agents/detector_identifier.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/detector_locator.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/detector_updater.h"
#include "fwup/firmware/firmware_file_parser.h"
#include "fwup/firmware/firmware_image_extractor.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/firmware/tessal_kbu_detector_updater.h"

#include "tools/detector-sim/hidapi_bus.h"
#include "tools/detector-sim/sim_configuration.h"
#include "tools/package-builder/package_builder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestHidDetectorUpdate : public QObject
{
    Q_OBJECT

private slots:
    void wholeUpdate();
    void unitsOfOneModelAreEachThemselves();
    void unitPulledOutWhileAnotherTakesItsNode();
    void glitchAfterTheImageIsWritten_data();
    void glitchAfterTheImageIsWritten();
    void unitLeavingAtItsLoginWhileAnotherTakesItsNode();
};

namespace {

// The bus of these devices and the family registration over it; the image of a package for 3.1.3.
struct HidBench
{
    explicit HidBench(QString const &devices)
    {
        QString const provisioning = dir.filePath("provisioning.json");
        if (!write_fresh_provisioning(provisioning) || !fwup::Provisioning::instance().load(provisioning))
            qFatal("cannot provision");
        detector_sim::SimConfiguration bus;
        QString error;
        if (!detector_sim::SimConfiguration::fromJson(
                QString(R"({"provisioningFile": "provisioning.json", "devices": [%1]})").arg(devices).toUtf8(),
                dir.path(), bus, error))
            qFatal("bad simulator configuration: %s", qPrintable(error));
        detector_sim::hidapi_bus().configure(bus);
        clear_plugin_registries();
        register_detector_support(QDir(dir.path()));
    }

    QStringList locations() const
    {
        QStringList found;
        for (auto const &locator : fwup::global_detector_locator_registry())
            found += locator->getConnectedDetectors();
        return found;
    }

    bool identify(QString const &location, fwup::DetectorIdentity &identity) const
    {
        return fwup::global_detector_identifier_registry().first()->identifyDetector(location, identity);
    }

    // One update by the first registered updater, run to its end; false when it did not start, or did
    // not end exactly once. How it ended goes to `status`.
    bool update(fwup::DetectorIdentity const &identity, QString const &location, fwup::FirmwareInfo const &firmware,
                fwup::UpdaterStatus &status)
    {
        QSharedPointer<fwup::DetectorUpdater> const updater = fwup::global_detector_updater_registry().first();
        QSignalSpy finished(updater.data(), &fwup::DetectorUpdater::finished);
        if (!updater->startUpdate(identity, location, firmware) || !finished.wait(kHangGuardMs))
            return false;
        QTest::qWait(50);
        if (finished.count() != 1)
            return false;
        status = finished.first().first().value<fwup::UpdaterStatus>();
        return true;
    }

    fwup::FirmwareInfo firmware(std::vector<uint8_t> const &image)
    {
        QString const package = dir.filePath("package.tvb");
        if (!write_orvanel_package(package, "TRNWCBM1", {3, 1, 3}, image))
            return {};
        fwup::FirmwareInfo info = fwup::global_firmware_file_parser_registry().first()->parseFile(package).value(0);
        QString const extracted = dir.filePath("extracted");
        for (auto const &extractor : fwup::global_firmware_image_extractor_registry()) {
            if (extractor->extractImage(info, extracted)) {
                info.filePath = extracted;
                return info;
            }
        }
        return {};
    }

    QTemporaryDir dir;
};

// The first unit is gone, and the one that took its device node is on the bus and was sent nothing of
// the update: no chunk, no reset.
void expect_only_the_first_gone_and_the_other_untouched()
{
    auto lock = detector_sim::hidapi_bus().lock();
    QVERIFY(!detector_sim::hidapi_bus().device(0)->isPresent());
    detector_sim::SimulatedDetector *stranger = detector_sim::hidapi_bus().device(1);
    QVERIFY(stranger->isPresent());
    QCOMPARE(stranger->commandCount(78), 0);
    QCOMPARE(stranger->commandCount(19) + stranger->commandCount(5), 0);
}

} // namespace

void TestHidDetectorUpdate::wholeUpdate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString const provisioning = dir.filePath("provisioning.json");
    QVERIFY(write_fresh_provisioning(provisioning));
    QVERIFY(fwup::Provisioning::instance().load(provisioning));

    detector_sim::SimConfiguration bus;
    QString error;
    QVERIFY2(detector_sim::SimConfiguration::fromJson(
                 R"({"provisioningFile": "provisioning.json",
                     "devices": [{"softwareVersion": "3.1.2-7", "resetDurationMs": 1500}]})",
                 dir.path(),
                 bus, error),
             qPrintable(error));
    detector_sim::hidapi_bus().configure(bus);

    register_detector_support(QDir(dir.path()));

    QStringList locations;
    for (auto const &locator : fwup::global_detector_locator_registry())
        locations += locator->getConnectedDetectors();
    QCOMPARE(locations.size(), 1);
    fwup::DetectorIdentity identity;
    QVERIFY(fwup::global_detector_identifier_registry().first()->identifyDetector(locations[0], identity));
    QCOMPARE(identity.detectorType, fwup::ORVANEL600);

    std::vector<uint8_t> const image = package_builder::sim_image(3, 1, 3, 0, 20000);
    QString const package = dir.filePath("package.tvb");
    QVERIFY(write_orvanel_package(package, "TRNWCBM1", {3, 1, 3}, image));

    QVector<fwup::FirmwareInfo> records;
    for (auto const &parser : fwup::global_firmware_file_parser_registry())
        records += parser->parseFile(package);
    QCOMPARE(records.size(), 1);
    fwup::FirmwareInfo firmware = records.first();
    QString const extracted = dir.filePath("extracted");
    bool imageReady = false;
    for (auto const &extractor : fwup::global_firmware_image_extractor_registry())
        imageReady = imageReady || extractor->extractImage(firmware, extracted);
    QVERIFY(imageReady);
    firmware.filePath = extracted;

    int const enumerationsBefore = detector_sim::hidapi_bus().enumerations();
    QElapsedTimer elapsed;
    elapsed.start();
    QSharedPointer<fwup::DetectorUpdater> chosen;
    for (auto const &updater : fwup::global_detector_updater_registry()) {
        if (updater->startUpdate(identity, locations[0], firmware)) {
            chosen = updater;
            break;
        }
    }
    QVERIFY(chosen);
    QVERIFY(chosen == fwup::global_detector_updater_registry().first());
    QSignalSpy finished(chosen.data(), &fwup::DetectorUpdater::finished);
    QVERIFY(finished.wait(kHangGuardMs));
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<fwup::UpdaterStatus>(), fwup::UpdaterStatus::Complete);

    // Each look asks every locator, and each of them enumerates the bus once. The updater runs on the
    // steady clock here: besides the first look of each of its three re-locations (after startUpdate
    // and after each restart), it looks at most once per LOOK_AGAIN_MS.
    qint64 const ms = elapsed.elapsed();
    int const locators = fwup::global_detector_locator_registry().size();
    int const looks = (detector_sim::hidapi_bus().enumerations() - enumerationsBefore) / locators;
    QVERIFY2(looks <= 3 + ms / fwup::TessalKbuDetectorUpdater::LOOK_AGAIN_MS,
             qPrintable(QString("%1 looks in %2 ms").arg(looks).arg(ms)));

    auto lock = detector_sim::hidapi_bus().lock();
    detector_sim::SimulatedDetector *unit = detector_sim::hidapi_bus().device(0);
    QVERIFY(unit->receivedImage() == image);
    QCOMPARE(unit->state()["softwareVersion"].toString(), QStringLiteral("3.1.3-0"));
    QCOMPARE(unit->resetCount(detector_sim::SimulatedDetector::Mode::Bootloader), 1);
    QCOMPARE(unit->resetCount(detector_sim::SimulatedDetector::Mode::Application), 1);
}

// Two units of one model have the same USB ids: each location is its own unit, identified by its own
// serial number.
void TestHidDetectorUpdate::unitsOfOneModelAreEachThemselves()
{
    HidBench bench(R"({"softwareVersion": "3.1.2-0", "serialNumber": "0123456789abcdef0123456789abcdef"},
                     {"softwareVersion": "3.1.1-0", "serialNumber": "fedcba9876543210fedcba9876543210"})");
    QStringList const locations = bench.locations();
    QCOMPARE(locations.size(), 2);
    QStringList serialNumbers;
    QStringList versions;
    for (QString const &location : locations) {
        fwup::DetectorIdentity identity;
        QVERIFY(bench.identify(location, identity));
        serialNumbers << identity.serialNumber;
        versions << fwup::version_to_string(identity.softwareVersion);
    }
    QCOMPARE(serialNumbers,
             (QStringList{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}));
    QCOMPARE(versions, (QStringList{"3.1.2", "3.1.1"}));
}

// The unit being written is pulled out, and another unit plugged in at once takes its device node (a
// Linux hidraw node goes to the next unit): the update ends as the unit having left, and the other
// unit gets no chunk.
void TestHidDetectorUpdate::unitPulledOutWhileAnotherTakesItsNode()
{
    HidBench bench(R"({"mode": "bootloader", "path": "hidraw0", "serialNumber": "0123456789abcdef0123456789abcdef",
                      "faults": [{"fault": "unplug", "afterChunks": 5}]},
                     {"mode": "bootloader", "path": "hidraw0", "serialNumber": "fedcba9876543210fedcba9876543210",
                      "faults": [{"fault": "plugIn", "inPlaceOf": 0}]})");
    QStringList const locations = bench.locations();
    QCOMPARE(locations.size(), 1);
    fwup::DetectorIdentity identity;
    QVERIFY(bench.identify(locations.first(), identity));
    QCOMPARE(identity.serialNumber, QStringLiteral("0123456789abcdef0123456789abcdef"));
    fwup::FirmwareInfo const firmware = bench.firmware(package_builder::sim_image(3, 1, 3, 0, 20000));
    QVERIFY(!firmware.filePath.isEmpty());

    MessageCapture log;
    QSharedPointer<fwup::DetectorUpdater> const updater = fwup::global_detector_updater_registry().first();
    QSignalSpy finished(updater.data(), &fwup::DetectorUpdater::finished);
    QVERIFY(updater->startUpdate(identity, locations.first(), firmware));
    QVERIFY(finished.wait(kHangGuardMs));
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<fwup::UpdaterStatus>(), fwup::UpdaterStatus::Failed);
    QVERIFY2(!log.linesOf(QtWarningMsg).filter("Detector disconnected during the update").isEmpty(),
             qPrintable(log.lines().join('\n')));
    QVERIFY2(log.linesOf(QtWarningMsg).filter("ERR status").isEmpty(), qPrintable(log.lines().join('\n')));

    expect_only_the_first_gone_and_the_other_untouched();
    QVERIFY(!QTest::currentTestFailed());
}

// The whole image is written and the unit restarted into its application; at a request of its login
// after the restart the cable comes loose for a moment (the HID connection opens the device node again
// once it is back). The unit is looked for, or logged in, again, and the version it reports decides;
// nothing says that it refused the operator password.
void TestHidDetectorUpdate::glitchAfterTheImageIsWritten_data()
{
    QTest::addColumn<QString>("faults");

    // Counted from the restart with the new image; the identification's requests come first.
    QTest::newRow("the updater's login status request, 500 ms")
        << QString(R"({"fault": "glitch", "command": 82, "afterResetInto": "application", "skip": 1, "durationMs": 500})");
    QTest::newRow("the identification's login request, 300 ms")
        << QString(R"({"fault": "glitch", "command": 80, "afterResetInto": "application", "durationMs": 300})");
    // The first glitch logs the unit out, so that the updater's own login asks for a session and logs
    // in; at that login request comes the second.
    QTest::newRow("the updater's login request, 300 ms")
        << QString(R"({"fault": "glitch", "command": 82, "afterResetInto": "application", "skip": 1, "durationMs": 100},
                      {"fault": "glitch", "command": 80, "afterResetInto": "application", "skip": 1, "durationMs": 300})");
}

void TestHidDetectorUpdate::glitchAfterTheImageIsWritten()
{
    QFETCH(QString, faults);
    HidBench bench(QString(R"({"softwareVersion": "3.1.2-0", "resetDurationMs": 1500, "faults": [%1]})").arg(faults));
    QStringList const locations = bench.locations();
    QCOMPARE(locations.size(), 1);
    fwup::DetectorIdentity identity;
    QVERIFY(bench.identify(locations.first(), identity));
    std::vector<uint8_t> const image = package_builder::sim_image(3, 1, 3, 0, 20000);
    fwup::FirmwareInfo const firmware = bench.firmware(image);
    QVERIFY(!firmware.filePath.isEmpty());

    MessageCapture log;
    fwup::UpdaterStatus status = fwup::UpdaterStatus::Failed;
    QVERIFY(bench.update(identity, locations.first(), firmware, status));
    QVERIFY2(status == fwup::UpdaterStatus::Complete, qPrintable(log.lines().join('\n')));
    QVERIFY2(log.linesOf(QtWarningMsg).filter("refused").isEmpty(), qPrintable(log.lines().join('\n')));

    auto lock = detector_sim::hidapi_bus().lock();
    detector_sim::SimulatedDetector *unit = detector_sim::hidapi_bus().device(0);
    QVERIFY(unit->receivedImage() == image);
    QCOMPARE(unit->state()["softwareVersion"].toString(), QStringLiteral("3.1.3-0"));
    QCOMPARE(unit->resetCount(detector_sim::SimulatedDetector::Mode::Application), 1);
    for (QJsonValue const fault : unit->state()["faults"].toArray())
        QCOMPARE(fault.toObject()["fired"].toInt(), 1);
}

// Reset into its boot loader for the update, the unit is pulled out at its login there, and another
// unit plugged in a moment later takes its device node, to which the login request goes again: the
// update ends as the unit having left, the other unit is named and gets nothing of the update, and
// nobody is said to refuse the operator password.
void TestHidDetectorUpdate::unitLeavingAtItsLoginWhileAnotherTakesItsNode()
{
    // Its first login request comes from the identification before the update, the second from the
    // one in its boot loader.
    HidBench bench(R"({"softwareVersion": "3.1.2-0", "path": "hidraw0", "serialNumber": "0123456789abcdef0123456789abcdef",
                      "resetDurationMs": 300, "faults": [{"fault": "unplug", "command": 80, "skip": 1}]},
                     {"mode": "bootloader", "path": "hidraw0", "serialNumber": "fedcba9876543210fedcba9876543210",
                      "faults": [{"fault": "plugIn", "inPlaceOf": 0, "afterMs": 100}]})");
    QStringList const locations = bench.locations();
    QCOMPARE(locations.size(), 1);
    fwup::DetectorIdentity identity;
    QVERIFY(bench.identify(locations.first(), identity));
    fwup::FirmwareInfo const firmware = bench.firmware(package_builder::sim_image(3, 1, 3, 0, 20000));
    QVERIFY(!firmware.filePath.isEmpty());

    MessageCapture log;
    fwup::UpdaterStatus status = fwup::UpdaterStatus::Complete;
    QVERIFY(bench.update(identity, locations.first(), firmware, status));
    QCOMPARE(status, fwup::UpdaterStatus::Failed);
    QStringList const warnings = log.linesOf(QtWarningMsg);
    QVERIFY2(!warnings.filter("Detector disconnected during the update, while waiting for its login in its boot loader")
                  .isEmpty(),
             qPrintable(log.lines().join('\n')));
    QRegularExpression const strangerNamed("^In its place another detector, with S/N \"fedcba9876543210fedcba9876543210\", "
                                           "is now at \"HID::[^\"]*hidraw0\" - nothing more was sent to it$");
    QVERIFY2(!warnings.filter(strangerNamed).isEmpty(), qPrintable(log.lines().join('\n')));
    QVERIFY2(warnings.filter("refused").isEmpty(), qPrintable(log.lines().join('\n')));

    expect_only_the_first_gone_and_the_other_untouched();
    QVERIFY(!QTest::currentTestFailed());
}

QTEST_GUILESS_MAIN(TestHidDetectorUpdate)
#include "tst_hid_detector_update.moc"
