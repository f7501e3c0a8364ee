/*
 * Checks a simulated HID detector from two sides: as a library preloaded into a separate probe
 * process, judged by that process's output and the JSON state file it leaves, and inside this
 * process, through the program's own locator, factory and endpoint. The provisioning file and
 * passwords made in initTestCase are shared, and the configurations name that file. Each test uses
 * file names of its own in one temporary directory, so the tests don't depend on each other's
 * order. The tests that start a probe find the library and the executable through TUU_BINARY_DIR.
 */
#include "tests/support/fresh_provisioning.h"
#include "tests/tools/sim_fixture.h"
#include "tests/tools/sim_host.h"
#include "tests/support/hang_guard.h"

#include "tools/detector-sim/hidapi_bus.h"

#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/transport/connection_mechanism.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using detector_sim::SimConfiguration;

// The hidapi-compatible layer: preloaded into a process of its own, and linked under the program's
// own HID locator, factory and endpoint.
class TestDetectorSimHidapi : public QObject
{
    Q_OBJECT

private:
    // Configurations name provisioning.json without a directory, so they are written here beside
    // it.
    QTemporaryDir m_dir;
    // Its passwords are filled by initTestCase and looked up by product type.
    SimFixture m_fixture;

    // devices is the inside of a JSON array: objects separated by commas, without the brackets.
    // The file is flushed and closed when the local QFile goes out of scope, so the returned path
    // is ready for a reader.
    QString writeConfig(QString const &name, QString const &devices)
    {
        QString const path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QString(R"({"provisioningFile": "provisioning.json", "devices": [%1]})").arg(devices).toUtf8());
        return path;
    }

    // An unreadable file or invalid JSON gives an empty object. Lookups in it yield empty strings
    // and zeros, so the caller's comparison fails instead of the test crashing.
    static QJsonObject readState(QString const &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The probe's environment: the simulator preloaded, configured from config.
    static QProcessEnvironment preloaded(QString const &binary, QString const &config)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TUU_SIM_CONFIG", config);
        env.insert("LD_PRELOAD", binary + "/lib/libdetector_sim_hidapi.so");
        // In a sanitized build the preloaded library comes before the sanitizer's runtime.
        QString const asan = env.value("ASAN_OPTIONS");
        // Options already set are kept and joined with a colon: "a=1" becomes
        // "a=1:verify_asan_link_order=0".
        env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "verify_asan_link_order=0");
        return env;
    }

private slots:
    // Qt Test runs this once before the other slots, and runs none of them if it fails.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        write_fresh_provisioning(m_dir.filePath("provisioning.json"), &m_fixture.passwords);
    }

    // An unmodified hidapi client, with the simulator preloaded in front of the real library.
    void preloadedIntoAnotherProcess()
    {
        QString const binary = qEnvironmentVariable("TUU_BINARY_DIR");
        QVERIFY(!binary.isEmpty());
        // Three devices: one with a fixed serial number, one that starts in the boot loader, and
        // one under another vendor id, which the probe must not list.
        QString const config = writeConfig("preload.json", R"({"serialNumber": "000102030405060708090a0b0c0d0e0f"},
            {"mode": "bootloader", "applicationProductType": 35}, {"vendorId": "0x1234"})");
        QString const state = m_dir.filePath("preload-state.json");

        QProcessEnvironment env = preloaded(binary, config);
        env.insert("TUU_SIM_STATE", state);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(binary + "/tests/bin/sim_hid_probe", {"0xf055", "0x10a0"});
        // False on a timeout as well as when the probe could not be started, so a hung probe ends
        // the test.
        QVERIFY(probe.waitForFinished(kHangGuardMs));
        QByteArray const output = probe.readAllStandardOutput();
        QVERIFY2(probe.exitCode() == 0, output + probe.readAllStandardError());
        QList<QByteArray> const lines = output.trimmed().split('\n');
        // Two listed devices and one exchange. The listing covers both product ids of the vendor,
        // although only 0x10a0 is opened.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QByteArray("device USB_f055_10a0_00000001 0x10a0 000102030405060708090a0b0c0d0e0f"));
        QVERIFY2(lines[1].startsWith("device USB_f055_10a1_00000002 0x10a1 5a"), lines[1]);
        // 65 bytes written; one 64-byte report back: INF product type 35.
        QCOMPARE(lines[2], QByteArray("written 65 read 64 reply 82 00 14 00 23 00 00"));

        QJsonArray const devices = readState(state)["devices"].toArray();
        // The state holds the device of the other vendor too, so it counts three where the probe
        // listed two.
        QCOMPARE(devices.size(), 3);
        // Commands are keyed by decimal number: 20 is the 14 in the hexadecimal reply above, as 35
        // is its 23.
        QCOMPARE(devices[0]["commands"]["20"]["GET"].toInt(), 1);
        // Being listed does not count as a command; this device was never opened.
        QCOMPARE(devices[1]["commands"].toObject().size(), 0);
        QCOMPARE(devices[1]["mode"].toString(), QString("bootloader"));
    }

    void resumesFromTheStateFile_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("resumed") << true;
        QTest::newRow("by default from the configuration") << false;
    }

    // The state an earlier run left is read before this run writes its own over it.
    void resumesFromTheStateFile()
    {
        QFETCH(bool, resume);
        QString const binary = qEnvironmentVariable("TUU_BINARY_DIR");
        QString const config = m_dir.filePath("resume.json");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The single device has no settings, so whatever differs from the defaults below can only
        // come from the state file.
        file.write(QString(R"({"provisioningFile": "provisioning.json", "resumeFromState": %1, "devices": [{}]})")
                       .arg(resume ? "true" : "false")
                       .toUtf8());
        // Closing flushes the buffered text; the QFile itself lives until the end of the test,
        // after the probe has read the path.
        file.close();
        QString const state = m_dir.filePath("resume-state.json");
        QFile earlier(state);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(R"({"devices": [{"index": 0, "mode": "bootloader", "softwareVersion": "3.1.4-2",
                                       "serialNumber": "00112233445566778899aabbccddeeff"}]})");
        earlier.close();

        QProcessEnvironment env = preloaded(binary, config);
        env.insert("TUU_SIM_STATE", state);
        QProcess probe;
        probe.setProcessEnvironment(env);
        // Without resuming, the device sits at 0x10a0 and there is no 0x10a1 to open. Hence only
        // the listing, the first line, is compared, and not the exit code.
        probe.start(binary + "/tests/bin/sim_hid_probe", {"0xf055", "0x10a1"});
        QVERIFY(probe.waitForFinished(kHangGuardMs));
        QByteArray const output = probe.readAllStandardOutput();
        QByteArray const listed = output.split('\n').value(0);
        QByteArray const unit = readState(state)["devices"].toArray().at(0).toObject()["softwareVersion"].toString().toLatin1();
        if (resume) {
            QCOMPARE(listed, QByteArray("device USB_f055_10a1_00000001 0x10a1 00112233445566778899aabbccddeeff"));
            QCOMPARE(unit, QByteArray("3.1.4-2"));
        } else {
            QCOMPARE(listed, QByteArray("device USB_f055_10a0_00000001 0x10a0 5a000000000000000000000000000001"));
            // The earlier 3.1.4-2 is gone, which shows that this run wrote its own state over the
            // file.
            QCOMPARE(unit, QByteArray("3.1.3-0"));
        }
    }

    void withoutConfigurationThereAreNoDevices()
    {
        QString const binary = qEnvironmentVariable("TUU_BINARY_DIR");
        QProcessEnvironment env = preloaded(binary, m_dir.filePath("absent.json"));
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(binary + "/tests/bin/sim_hid_probe", {"0xf055", "0x10a0"});
        QVERIFY(probe.waitForFinished(kHangGuardMs));
        // The exact match also rules out any device line before the failed open.
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("open failed\n"));
        QVERIFY(probe.readAllStandardError().contains("cannot read the configuration"));
    }

    // The program's own locator, factory and HID endpoint against the simulator: login, a reset into
    // the boot loader and finding the device again under its other product id.
    void speaksThroughTheProgramsHidStack()
    {
        SimConfiguration config;
        QString error;
        // With a reset duration of 0 the device is back at once, so the locator can be asked right
        // after the reset without waiting.
        QVERIFY2(SimConfiguration::load(writeConfig("stack.json", R"({"resetDurationMs": 0}, {"applicationProductId": "0x10d1"})"),
                                        config, error),
                 qPrintable(error));
        detector_sim::DetectorBus &bus = detector_sim::hidapi_bus();
        // Must precede the first locator call, which enumerates the devices of this bus.
        bus.configure(config);

        QStringList const locations = fwup::HidDetectorLocator(TUU_ORVANEL_USB_VID, 0x10A0).getConnectedDetectors();
        QCOMPARE(locations, QStringList{"HID::0xf055::0x10a0::USB_f055_10a0_00000001"});
        fwup::HidConnectionMechanismFactory factory;
        std::unique_ptr<fwup::ConnectionMechanism> mechanism = factory.tryCreate(locations.first());
        QVERIFY(mechanism && mechanism->codec);
        // The codec moves into the host while the endpoint stays with the mechanism, so each
        // mechanism is kept in scope while the host uses it.
        SimHost host(*mechanism->endpoint, std::move(mechanism->codec));
        QCOMPARE(host.request<ctl::ProductTypeCommand>(ctl::Mode::GET), QString("INF 35"));
        QCOMPARE(host.logIn(m_fixture.passwords.at(35)), QString("INF session=same user=1"));
        QCOMPARE(host.request<ctl::SerialNumberCommand>(ctl::Mode::GET), QString("INF 5a000000000000000000000000000001"));
        QCOMPARE(host.request<ctl::SoftwareResetToBootloaderCommand>(ctl::Mode::SET), QString("INF"));

        // The device must leave its old product id, not appear under both.
        QCOMPARE(fwup::HidDetectorLocator(TUU_ORVANEL_USB_VID, 0x10A0).getConnectedDetectors(), QStringList());
        QStringList const again = fwup::HidDetectorLocator(TUU_ORVANEL_USB_VID, 0x10A1).getConnectedDetectors();
        QCOMPARE(again, QStringList{"HID::0xf055::0x10a1::USB_f055_10a1_00000001"});
        std::unique_ptr<fwup::ConnectionMechanism> bootloader = factory.tryCreate(again.first());
        QVERIFY(bootloader && bootloader->codec);
        // Endpoint and codec are replaced together, because the codec depends on the product id
        // that was opened.
        host.setEndpoint(*bootloader->endpoint, std::move(bootloader->codec));
        // The same unit answers 35 in the application and 36 in the boot loader.
        QCOMPARE(host.request<ctl::ProductTypeCommand>(ctl::Mode::GET), QString("INF 36"));

        // The second device speaks the DLE codec, chosen by its product id on both sides.
        QStringList const dle = fwup::HidDetectorLocator(TUU_ORVANEL_USB_VID, 0x10D1).getConnectedDetectors();
        QCOMPARE(dle.size(), 1);
        std::unique_ptr<fwup::ConnectionMechanism> second = factory.tryCreate(dle.first());
        QVERIFY(second && second->codec);
        host.setEndpoint(*second->endpoint, std::move(second->codec));
        QCOMPARE(host.request<ctl::ProductTypeCommand>(ctl::Mode::GET), QString("INF 35"));

        QJsonArray const devices = bus.state()["devices"].toArray();
        QCOMPARE(devices[0]["resets"]["toBootloader"].toInt(), 1);
        // One request before the reset and one after it: the count carries over the change of
        // mode.
        QCOMPARE(devices[0]["commands"]["20"]["GET"].toInt(), 2);
        QCOMPARE(devices[1]["commands"]["20"]["GET"].toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDetectorSimHidapi)
#include "tst_detector_sim_hidapi.moc"
