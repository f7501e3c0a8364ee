/*
 * Finds two simulated detectors over the program's HID path, one in its application and one in its
 * boot loader, and identifies them. The set-up writes a provisioning file and a simulator
 * configuration that refers to it, then registers the HID factory and the password generator that
 * identification draws on. Each row locates one detector by product id and passes the string found
 * to the identifier. The result is checked from both sides: the identity and record the program
 * made, and the state file the simulator keeps.
 */
#include "login_test_support.h"
#include "tests/support/fresh_provisioning.h"

#include "fwup/device/agents/orvanel_detector_identifier.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/records/serial_number_record.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The unmodified HID stack of the program (locator, factory, endpoint, connection) over the hidapi
// functions of the simulator, which CTest preloads in place of the real HID library.
class TestHidDetectorIdentification : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void locatesAndIdentifies_data();
    void locatesAndIdentifies();

private:
    QJsonObject deviceState(int index);

    // Holds the provisioning, configuration, state and record files for the whole run and removes
    // them at the end. The rows share it, so the second one identifies into the record file that
    // the first has already used.
    QTemporaryDir m_dir;
};

void TestHidDetectorIdentification::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Without the preloaded library the test would go to the real HID library and whatever is
    // plugged in, so it stops here.
    QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains("detector_sim_hidapi"),
             "run through CTest, which preloads the simulator's hidapi library");
    QString const provisioning = m_dir.filePath("provisioning.json");
    write_fresh_provisioning(provisioning);
    fwup::Provisioning::instance().load(provisioning);

    // The order matters: a row's index is the place of its detector both here and in the
    // simulator's state file. The boot loader is given no software version or user verification
    // code, and its row expects 0.0.0 and 0.
    QJsonArray const devices{
        QJsonObject{{"serialNumber", "00112233445566778899aabbccddeeff"},
                    {"hardwareVersion", 4},
                    {"userVerificationCode", 42},
                    {"softwareVersion", "3.1.2-5"},
                    {"maskA", "0x840"},
                    {"maskB", "0x840"}},
        QJsonObject{{"mode", "bootloader"}, {"serialNumber", "ffeeddccbbaa99887766554433221100"}, {"hardwareVersion", 2}}};
    QString const config = m_dir.filePath("sim.json");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"provisioningFile", provisioning}, {"devices", devices}}).toJson());
    file.close();
    // Read by the simulator at the first hidapi call, which comes after this.
    qputenv("TUU_SIM_CONFIG", config.toLocal8Bit());
    qputenv("TUU_SIM_STATE", m_dir.filePath("state.json").toLocal8Bit());

    // Assigned, not appended, so that these are the only entries whatever was registered before.
    fwup::tessal_connection_mechanism_factory_registry() = {QSharedPointer<fwup::HidConnectionMechanismFactory>::create()};
    fwup::tessal_password_generator_registry() = {QSharedPointer<fwup::OrvanelTessalPasswordGenerator>::create()};
}

// Reads the file afresh at each call, so it shows the state after the commands sent so far. A
// missing file or index gives an empty object, which fails the loggedIn check instead of crashing.
QJsonObject TestHidDetectorIdentification::deviceState(int index)
{
    QFile file(m_dir.filePath("state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object().value("devices").toArray().at(index).toObject();
}

void TestHidDetectorIdentification::locatesAndIdentifies_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("hardwareVersion");
    QTest::addColumn<QString>("softwareVersion");

    // The detector is set up with version 3.1.2-5; the text form compared here ends before the
    // "-5".
    QTest::newRow("application") << 0 << 0x10a0 << "00112233445566778899aabbccddeeff" << int(fwup::ORVANEL800)
                                 << "ORVANEL 800" << 4 << "3.1.2";
    QTest::newRow("boot loader") << 1 << 0x10a1 << "ffeeddccbbaa99887766554433221100" << int(fwup::ORVANEL600)
                                 << "ORVANEL" << 2 << "0.0.0";
}

void TestHidDetectorIdentification::locatesAndIdentifies()
{
    QFETCH(int, index);
    QFETCH(int, productId);
    QFETCH(QString, serialNumber);
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(int, hardwareVersion);
    QFETCH(QString, softwareVersion);

    // Both detectors are present in the simulator, so finding just one shows that the locator
    // filters by product id.
    QStringList const found = fwup::HidDetectorLocator(TUU_ORVANEL_USB_VID, uint16_t(productId)).getConnectedDetectors();
    QCOMPARE(found.size(), 1);
    // The id is padded to four hex digits: 0x10a1 gives "HID::0xf055::0x10a1::". What follows that
    // prefix is left open.
    QVERIFY2(found[0].startsWith(QStringLiteral("HID::0xf055::0x%1::").arg(productId, 4, 16, QLatin1Char('0'))),
             qPrintable(found[0]));

    QString const record = m_dir.filePath("orvanel_index.json");
    fwup::OrvanelDetectorIdentifier identifier(record);
    fwup::DetectorIdentity identity;
    QVERIFY(identifier.identifyDetector(found[0], identity));

    QCOMPARE(identity.serialNumber, serialNumber);
    QCOMPARE(int(identity.detectorType), type);
    QCOMPARE(identity.name, name);
    QCOMPARE(int(identity.hardwareVersion), hardwareVersion);
    QCOMPARE(fwup::version_to_string(identity.softwareVersion), softwareVersion);
    QCOMPARE(identity.userVerificationCode, quint32(index == 0 ? 42 : 0));
    QCOMPARE(identity.recordFilePath, record);
    // Looked up by serial number in the file itself, which shows that identification also wrote
    // the detector down.
    QVERIFY(!fwup::find_detector_name_by_serial_number(record, serialNumber).isEmpty());

    QJsonObject const state = deviceState(index);
    // The simulator's own view: the login went through, so the password from the provisioning file
    // was accepted.
    QVERIFY(state.value("loggedIn").toBool());
    // Command 75 is read once from the application and not at all from the boot loader, in step
    // with the user verification code expected above.
    QCOMPARE(state.value("commands").toObject().value("75").toObject().value("GET").toInt(), index == 0 ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestHidDetectorIdentification)
#include "tst_hid_detector_identification.moc"
