/*
 * Checks two things about the plain value that describes firmware on offer: what it says when
 * nothing has been filled in, and that it comes back unchanged from a QVariant. The second test
 * also pins the type name under which the value is registered, which differs from the name used in
 * the code here. The tests share no state and can run in any order.
 */
#include "fwup/firmware/available_firmware.h"

#include <QVariant>
#include <QtTest>

using fwup::AvailableFirmware;

class TestAvailableFirmware : public QObject
{
    Q_OBJECT

private slots:
    void defaultIsNothingToDownload()
    {
        AvailableFirmware const firmware;
        QCOMPARE(fwup::version_to_string(firmware.detectorVersion), QString("0.0.0"));
        QCOMPARE(fwup::version_to_string(firmware.podVersion), QString("0.0.0"));
        QCOMPARE(fwup::version_to_string(firmware.gprVersion), QString("0.0.0"));
        QVERIFY(!firmware.needsDownload);
        QCOMPARE(firmware.downloadSize, -1);
    }

    // The restore page keeps offered firmware as combo-box data and finds the type by this name.
    void travelsInAVariantUnderTheStateMachinesName()
    {
        int const id = QMetaType::type("fwup::FirmwareUpdateStateMachine::AvailableFirmware");
        QVERIFY(id != QMetaType::UnknownType);
        // The lookup by name has to come before this call: qMetaTypeId registers a declared type
        // on demand, so calling it first could hide that the name was not yet known.
        QCOMPARE(id, qMetaTypeId<AvailableFirmware>());

        AvailableFirmware firmware;
        firmware.detectorVersion = {3, 1, 3};
        firmware.podVersion = {1, 2, 3};
        firmware.needsDownload = true;
        firmware.downloadSize = 740000;
        QVariant const variant = QVariant::fromValue(firmware);
        QCOMPARE(QString(variant.typeName()),
                 QString("fwup::FirmwareUpdateStateMachine::AvailableFirmware"));
        QVERIFY(variant.canConvert<AvailableFirmware>());
        AvailableFirmware const back = variant.value<AvailableFirmware>();
        QCOMPARE(fwup::version_to_string(back.detectorVersion), QString("3.1.3"));
        QCOMPARE(fwup::version_to_string(back.podVersion), QString("1.2.3"));
        QVERIFY(back.needsDownload);
        QCOMPARE(back.downloadSize, 740000);
    }
};

QTEST_GUILESS_MAIN(TestAvailableFirmware)
#include "tst_available_firmware.moc"
