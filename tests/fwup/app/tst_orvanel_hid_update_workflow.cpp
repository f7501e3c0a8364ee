// One whole update driven as the main window drives it, with everything the Orvanel registration
// puts in the registries at work: its HID locators find the unit on the simulator's hidapi bus, its
// identifier identifies it, its no-op remote locator is asked, its parser fills the catalogue, its
// extractor and updater install the image. And a unit that the search meets again and again without
// identifying it: its warning is written once, and again only when it says something else.
#include "orvanel_workflow.h"

#include "tests/support/fresh_provisioning.h"

#include "fwup/device/records/serial_number_record.h"

#include "tools/detector-sim/hidapi_bus.h"
#include "tools/detector-sim/sim_configuration.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace workflow_test;

class TestOrvanelHidUpdateWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void fromSearchToSuccess();
    void warningOfARepeatedSearchIsWrittenOnce();
    void programEndingSaysWhereTheUnitIsAndWhetherItsUpdateCompleted();
};

namespace {

// A fresh provisioning file in dir, loaded, and the simulator's bus holding these devices (JSON
// objects) with its secrets; what went wrong, empty when nothing did.
QString provision_and_plug(QTemporaryDir const &dir, QString const &devices)
{
    QString const provisioning = dir.filePath("provisioning.json");
    if (!write_fresh_provisioning(provisioning) || !fwup::Provisioning::instance().load(provisioning))
        return "cannot provision " + provisioning;
    detector_sim::SimConfiguration bus;
    QString error;
    QByteArray const json = QString(R"({"provisioningFile": "provisioning.json", "devices": [%1]})").arg(devices).toUtf8();
    if (detector_sim::SimConfiguration::fromJson(json, dir.path(), bus, error))
        detector_sim::hidapi_bus().configure(bus);
    return error;
}

// Product-type requests the unit has seen: one per identification.
int identifications_seen()
{
    auto lock = detector_sim::hidapi_bus().lock();
    return detector_sim::hidapi_bus().deviceCount() ? detector_sim::hidapi_bus().device(0)->commandCount(20) : 0;
}

} // namespace

void TestOrvanelHidUpdateWorkflow::fromSearchToSuccess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString const serial = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString const plugged =
        provision_and_plug(dir, QString(R"({"softwareVersion": "3.1.2-7", "serialNumber": "%1"})").arg(serial));
    QVERIFY2(plugged.isEmpty(), qPrintable(plugged));

    clear_plugin_registries();
    register_detector_support(QDir(dir.path()));
    QVERIFY(QDir(dir.path()).mkpath("catalog"));
    Workflow flow(QDir(dir.filePath("catalog")));
    Image const image = sim_image({3, 1, 3}, 5000);
    QVERIFY(write_orvanel_package(dir.filePath("orvanel600.tvb"), "TRNWCBM1", {3, 1, 3}, image));
    QVERIFY(flow.addPackage(dir.filePath("orvanel600.tvb")));

    flow.start();
    QVERIFY2(flow.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    fwup::DetectorIdentity const identity = flow.machine.currentIdentity();
    QCOMPARE(identity.detectorType, fwup::ORVANEL600);
    QCOMPARE(identity.serialNumber, serial);
    QCOMPARE(fwup::version_to_string(identity.softwareVersion), QStringLiteral("3.1.2"));
    QCOMPARE(identity.name, QStringLiteral("ORVANEL 600"));
    QVERIFY(!identity.speculative);
    QVector<fwup::AvailableFirmware> const offered = flow.machine.getFirmwareList();
    QCOMPARE(offered.size(), 1);
    QCOMPARE(fwup::version_to_string(offered.first().detectorVersion), QStringLiteral("3.1.3"));
    QVERIFY(!offered.first().needsDownload);
    // What the window asks before it offers the firmware.
    QVERIFY(flow.machine.isDectectorSupported(identity));
    QVERIFY(flow.machine.isFirmwareSupported(flow.machine.getLatestFirmwareVersion()));

    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(flow.runUntil(Machine::SUCCEEDED), qPrintable(flow.story()));
    QCOMPARE(flow.transitions,
             road_to_installation(Machine::IDLE) + QStringList{ok(Machine::INSTALLING_FIRMWARE, Machine::SUCCEEDED)});
    QVERIFY(!flow.machine.installDeterminate());
    QCOMPARE(flow.machine.installPercent(), -1);

    auto lock = detector_sim::hidapi_bus().lock();
    detector_sim::SimulatedDetector *const unit = detector_sim::hidapi_bus().device(0);
    QVERIFY(unit->receivedImage() == image);
    QCOMPARE(unit->state()["softwareVersion"].toString(), QStringLiteral("3.1.3-0"));
    QCOMPARE(fwup::find_detector_name_by_serial_number(QDir(dir.path()).filePath("orvanel_index.json"), serial),
             QStringLiteral("orvanel600"));
    clear_plugin_registries();
}

// A unit in its boot loader whose serial number the record gives to another model is never
// identified; the search asks it again on every poll.
void TestOrvanelHidUpdateWorkflow::warningOfARepeatedSearchIsWrittenOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString const serial = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString const record = QDir(dir.path()).filePath("orvanel_index.json");
    fwup::update_detector_serial_number_and_name(record, serial, "00001", "krv3030");
    // The same unit at the same place, with these faults.
    auto const plug = [&](QString const &faults) {
        QString const plugged = provision_and_plug(
            dir, QString(R"({"mode": "bootloader", "path": "usb-1", "serialNumber": "%1", "faults": [%2]})")
                     .arg(serial, faults));
        QVERIFY2(plugged.isEmpty(), qPrintable(plugged));
    };
    plug(QString());

    clear_plugin_registries();
    register_detector_support(QDir(dir.path()));
    QVERIFY(QDir(dir.path()).mkpath("catalog"));
    Workflow flow(QDir(dir.filePath("catalog")));
    QString const otherModel = QStringLiteral("Device that looks like an ORVANEL is recorded as some other model");
    QString const noAnswer = QStringLiteral("Command retry exceeded, giving up: no answer to the hardware version "
                                            "request (command 35), sent 3 times - detector at \"HID::");
    auto const warnings = [&flow, &otherModel, &noAnswer] {
        QStringList seen;
        for (QString const &line : flow.log.linesOf(QtWarningMsg)) {
            if (line == otherModel || line.startsWith(noAnswer))
                seen << (line == otherModel ? otherModel : noAnswer);
        }
        return seen;
    };

    flow.start();
    QTRY_VERIFY_WITH_TIMEOUT(identifications_seen() >= 6, 120000);
    QCOMPARE(flow.machine.currentState(), Machine::SEARCHING_FOR_DETECTOR);
    QCOMPARE(warnings(), QStringList{otherModel});

    // It stops answering at the hardware-version request: another warning, once.
    plug(R"({"fault": "noReply", "command": 35, "times": "always"})");
    QTRY_VERIFY_WITH_TIMEOUT(identifications_seen() >= 4, 120000);
    QCOMPARE(warnings(), (QStringList{otherModel, noAnswer}));

    // Back to the first: it is written again.
    plug(QString());
    QTRY_VERIFY_WITH_TIMEOUT(identifications_seen() >= 4, 120000);
    QCOMPARE(warnings(), (QStringList{otherModel, noAnswer, otherModel}));

    fwup::update_detector_serial_number_and_name(record, serial, "00001", "orvanel800");
    QVERIFY2(flow.runUntil(Machine::NO_UPDATES_AVAILABLE), qPrintable(flow.story()));
    QCOMPARE(flow.machine.currentIdentity().detectorType, fwup::ORVANEL800);
    QCOMPARE(warnings(), (QStringList{otherModel, noAnswer, otherModel}));
    clear_plugin_registries();
}

// The program is told that it is ending (a termination signal) once while the image goes over to
// the unit in its boot loader, and once right after the final check of the update: the first line
// names the boot loader's location, where the unit is being written; the second says that the
// update had completed, not how far a transfer had got.
void TestOrvanelHidUpdateWorkflow::programEndingSaysWhereTheUnitIsAndWhetherItsUpdateCompleted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString const serial = QStringLiteral("0123456789abcdef0123456789abcdef");
    // A boot loader slow to take each chunk, so that the transfer lasts a while.
    QString const plugged = provision_and_plug(
        dir, QString(R"({"softwareVersion": "3.1.2-7", "serialNumber": "%1",
                         "faults": [{"fault": "lateReply", "command": 78, "mode": "SET", "times": "always",
                                     "durationMs": 20}]})")
                 .arg(serial));
    QVERIFY2(plugged.isEmpty(), qPrintable(plugged));

    clear_plugin_registries();
    register_detector_support(QDir(dir.path()));
    QVERIFY(QDir(dir.path()).mkpath("catalog"));
    Workflow flow(QDir(dir.filePath("catalog")));
    Image const image = sim_image({3, 1, 3}, 20000);
    QVERIFY(write_orvanel_package(dir.filePath("orvanel600.tvb"), "TRNWCBM1", {3, 1, 3}, image));
    QVERIFY(flow.addPackage(dir.filePath("orvanel600.tvb")));

    flow.start();
    QVERIFY2(flow.runUntil(Machine::AWAIT_FIRMWARE_SELECTION), qPrintable(flow.story()));
    // What is said from inside the capture is not captured: the machine hears of the ending as soon as
    // the line has been said, long before the updater's next tick reports its end.
    flow.log.onMessage = [&flow](QString const &text) {
        if (text == QLatin1String("Firmware update completed successfully"))
            QMetaObject::invokeMethod(
                &flow.machine, [&flow] { flow.machine.noteProgramEnding(QStringLiteral("signal SIGTERM")); },
                Qt::QueuedConnection);
    };
    bool endedMidTransfer = false;
    auto const chunksTaken = [] {
        auto lock = detector_sim::hidapi_bus().lock();
        return detector_sim::hidapi_bus().device(0)->state()["image"].toObject()["chunks"].toInt();
    };
    QVERIFY(flow.machine.selectLatestFirmwareToUpgrade());
    QVERIFY2(flow.runUntil(Machine::SUCCEEDED, 120000,
                           [&] {
                               if (!endedMidTransfer && chunksTaken() >= 2) {
                                   endedMidTransfer = true;
                                   flow.machine.noteProgramEnding(QStringLiteral("signal SIGTERM"));
                               }
                           }),
             qPrintable(flow.story()));
    flow.log.onMessage = nullptr;

    QStringList const ending = flow.log.linesOf(QtWarningMsg).filter("The program was ended by signal SIGTERM");
    QCOMPARE(ending.size(), 2);
    QRegularExpression const midTransfer(
        QString(R"(^The program was ended by signal SIGTERM while the detector with S/N "%1" at "HID::0xf055::0x10a1::[^"]+" )"
                R"(was being updated - \d+ of 20000 bytes of the image \(\d+%\) had been written, in \d+ chunks$)")
            .arg(serial));
    QVERIFY2(midTransfer.match(ending.first()).hasMatch(), qPrintable(ending.join('\n')));
    QRegularExpression const completed(
        QString(R"(^The program was ended by signal SIGTERM as the update of the detector with S/N "%1" at )"
                R"("HID::0xf055::0x10a0::[^"]+" had just completed$)")
            .arg(serial));
    QVERIFY2(completed.match(ending.last()).hasMatch(), qPrintable(ending.join('\n')));
    clear_plugin_registries();
}

QTEST_GUILESS_MAIN(TestOrvanelHidUpdateWorkflow)
#include "tst_orvanel_hid_update_workflow.moc"
