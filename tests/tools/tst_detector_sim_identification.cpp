/*
 * Runs the detector identifier and the password generator against simulated devices on the shared
 * hidapi bus. Before the rows start, initTestCase writes a provisioning file into a temporary
 * folder, loads it and fills the two registries. Each row then configures the bus from one JSON
 * device, finds that device by product id and hands its location to the identifier. Rows that
 * should succeed also check the decoded identity and that the simulated device ended up logged in.
 */
#include "tests/support/fresh_provisioning.h"
#include "tests/tools/sim_fixture.h"

#include "tools/detector-sim/hidapi_bus.h"

#include "fwup/device/agents/orvanel_detector_identifier.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/records/detector_identity.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using detector_sim::SimConfiguration;

// The program's own identifier and login agent, run against the simulator through the hidapi layer.
class TestDetectorSimIdentification : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    SimFixture m_fixture;

    // Wraps one device object in a whole configuration. The relative provisioning name goes with
    // m_dir's path, where initTestCase wrote the file. If the JSON is rejected, QVERIFY2 records
    // the failure and leaves this helper before the bus is touched.
    void configure(QString const &devices)
    {
        SimConfiguration config;
        QString error;
        QByteArray const json = QString(R"({"provisioningFile": "provisioning.json", "devices": [%1]})").arg(devices).toUtf8();
        QVERIFY2(SimConfiguration::fromJson(json, m_dir.path(), config, error), qPrintable(error));
        detector_sim::hidapi_bus().configure(config);
    }

    // Gives an empty string when no detector has this product id, because value(0) accepts an
    // empty list.
    QString location(uint16_t productId)
    {
        QStringList const found = fwup::HidDetectorLocator(TUU_ORVANEL_USB_VID, productId).getConnectedDetectors();
        return found.value(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString const provisioning = m_dir.filePath("provisioning.json");
        // The file must exist before load() reads it; the passwords written to it are also kept in
        // the fixture.
        write_fresh_provisioning(provisioning, &m_fixture.passwords);
        QVERIFY(fwup::Provisioning::instance().load(provisioning));
        fwup::tessal_connection_mechanism_factory_registry().append(
            QSharedPointer<fwup::HidConnectionMechanismFactory>::create());
        fwup::tessal_password_generator_registry().append(QSharedPointer<fwup::OrvanelTessalPasswordGenerator>::create());
    }

    void identifies_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<uint16_t>("productId");
        QTest::addColumn<bool>("identified");
        QTest::addColumn<QString>("softwareVersion");
        // The build number is left out of the comparison: "3.1.2-5" has to come back as 3.1.2.
        QTest::newRow("application") << R"({"serialNumber": "00112233445566778899aabbccddeeff", "softwareVersion": "3.1.2-5", "userVerificationCode": 42})"
                                     << uint16_t(0x10A0) << true << "3.1.2";
        QTest::newRow("boot loader") << R"({"mode": "bootloader", "serialNumber": "00112233445566778899aabbccddeeff"})"
                                     << uint16_t(0x10A1) << true << "0.0.0";
        QTest::newRow("login refused") << R"({"faults": [{"fault": "errReply", "command": 80, "times": "always"}]})"
                                       << uint16_t(0x10A0) << false << "";
        QTest::newRow("login reply for another session, then the right one")
            << R"({"softwareVersion": "3.0.1", "faults": [{"fault": "loginOtherSession"}]})" << uint16_t(0x10A0) << true << "3.0.1";
        QTest::newRow("product type never answered")
            << R"({"faults": [{"fault": "noReply", "command": 20, "times": "always"}]})" << uint16_t(0x10A0) << false << "";
    }

    void identifies()
    {
        QFETCH(QString, device);
        QFETCH(uint16_t, productId);
        QFETCH(bool, identified);
        QFETCH(QString, softwareVersion);
        configure(device);
        // The row name is part of the record's file name, so rows do not share a record.
        fwup::OrvanelDetectorIdentifier identifier(m_dir.filePath(QString("record-%1.json").arg(QTest::currentDataTag())));
        fwup::DetectorIdentity identity;
        QCOMPARE(identifier.identifyDetector(location(productId), identity), identified);
        if (!identified)
            return;
        // Rows without a serialNumber in their JSON must give 32 characters as well.
        QCOMPARE(identity.serialNumber.size(), 32);
        QCOMPARE(QString("%1.%2.%3").arg(identity.softwareVersion.major).arg(identity.softwareVersion.minor).arg(identity.softwareVersion.patch),
                 softwareVersion);
        QCOMPARE(identity.detectorType, fwup::ORVANEL600);
        QVERIFY(detector_sim::hidapi_bus().device(0)->loggedIn());
    }
};

QTEST_GUILESS_MAIN(TestDetectorSimIdentification)
#include "tst_detector_sim_identification.moc"
