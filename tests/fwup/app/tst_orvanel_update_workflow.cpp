// The update workflow on the Orvanel registration against in-process simulated units, driven as the
// main window drives it: a unit first met in its boot loader and guessed at, whose update is
// completed for the type it turns out to be; and a unit unplugged in the middle of the transfer,
// updated again once it is back.
#include "orvanel_workflow.h"

#include "tests/fwup/firmware/updater_fixture.h"

#include "fwup/device/serial_number_record.h"

#include <QFileInfo>
#include <QtTest>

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

    Bench bench;
    std::unique_ptr<Workflow> flow;
};

} // namespace

class TestOrvanelUpdateWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void speculativeUnitCompletedForItsRealType();
    void unpluggedUnitFailsThenUpdatesOnceBack();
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

QTEST_GUILESS_MAIN(TestOrvanelUpdateWorkflow)
#include "tst_orvanel_update_workflow.moc"
