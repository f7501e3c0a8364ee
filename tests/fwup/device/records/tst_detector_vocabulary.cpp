/*
 * Checks the conversions between detector type numbers and their names, the text and order of
 * versions, and the packing of two hardware version bytes into one 16-bit number. Most checks are
 * table-driven: Qt Test runs a function ending in _data first, then its namesake once for each
 * row, where QFETCH and QTEST read the columns by name and type. The slots share no state, so they
 * can run alone or in any order.
 */
#include "fwup/device/records/detector_identity.h"
#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/version.h"
#include "tests/support/message_capture.h"

#include <QtTest>

using fwup::DetectorType;
using fwup::Version;

class TestDetectorVocabulary : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void storedNameOfNoneIsLoggedOutOfRangeIsNot();
    void typeFromStoredName_data();
    void typeFromStoredName();
    void versionText_data();
    void versionText();
    void versionOrder_data();
    void versionOrder();
    void hardwareVersionPacking_data();
    void hardwareVersionPacking();
};

void TestDetectorVocabulary::names_data()
{
    // A plain int and not DetectorType, so that rows can also hold numbers outside the
    // enumeration.
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("stored");

    QTest::newRow("0") << 0 << "NONE" << "None" << "";
    QTest::newRow("1") << 1 << "KRV3030" << "KRV 3030" << "krv3030";
    QTest::newRow("2") << 2 << "HVL7000" << "HVL 7000" << "hvl7000";
    QTest::newRow("3") << 3 << "ORVANEL600" << "ORVANEL 600" << "orvanel600";
    QTest::newRow("4") << 4 << "ORVANEL800" << "ORVANEL 800" << "orvanel800";
    QTest::newRow("5") << 5 << "KRV3030B" << "KRV 3030 B" << "krv3030b";
    QTest::newRow("6") << 6 << "PEL" << "PEL" << "nrx6000";
    QTest::newRow("7") << 7 << "ZEMBRA_MODEL_1" << "BRENNICK 340" << "brennick340";
    QTest::newRow("8") << 8 << "ZEMBRA_MODEL_2" << "BRENNICK 440" << "brennick440";
    QTest::newRow("9") << 9 << "ZEMBRA_MODEL_3" << "BRENNICK 540" << "brennick540";
    // Types 10, 11 and 12 share one display name and one stored name, as 13 and 14 do below, so a
    // stored name alone cannot tell them apart.
    QTest::newRow("10") << 10 << "ULVR" << "PVS-10" << "pvs10";
    QTest::newRow("11") << 11 << "ULVR_CB_NO_APP" << "PVS-10" << "pvs10";
    QTest::newRow("12") << 12 << "ULVR_UIM_NO_APP" << "PVS-10" << "pvs10";
    QTest::newRow("13") << 13 << "SABRECT" << "SABRECT" << "rz7";
    QTest::newRow("14") << 14 << "SABRECT_MD_BL" << "SABRECT" << "rz7";
    // 15 and -1 lie just outside the range 0 to 14, one on either side. Both give fixed
    // placeholder texts and an empty stored name, the same stored name as NONE.
    QTest::newRow("15 out of range") << 15 << "?INVALID?" << "Invalid Detector Type" << "";
    QTest::newRow("-1 out of range") << -1 << "?INVALID?" << "Invalid Detector Type" << "";
}

void TestDetectorVocabulary::names()
{
    QFETCH(int, value);
    DetectorType const type = DetectorType(value);
    QTEST(fwup::detector_type_to_string(type), "enumerator");
    QTEST(fwup::detector_type_display_name(type), "display");
    QTEST(fwup::detector_name_for_detector_type(type), "stored");
}

void TestDetectorVocabulary::storedNameOfNoneIsLoggedOutOfRangeIsNot()
{
    QStringList afterNone;
    QStringList afterOthers;
    {
        MessageCapture capture;
        fwup::detector_name_for_detector_type(fwup::NONE);
        afterNone = capture.debugLines();
        // Without this the line logged for NONE would still be in the capture and count against
        // the next two calls.
        capture.clear();
        fwup::detector_name_for_detector_type(DetectorType(15));
        fwup::detector_name_for_detector_type(fwup::ORVANEL600);
        afterOthers = capture.debugLines();
    }

    QCOMPARE(afterNone, QStringList{"Detector type NONE selected"});
    QCOMPARE(afterOthers, QStringList());
}

void TestDetectorVocabulary::typeFromStoredName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");

    QTest::newRow("krv3030") << "krv3030" << 1;
    QTest::newRow("krv3030b") << "krv3030b" << 5;
    QTest::newRow("hvl7000") << "hvl7000" << 2;
    QTest::newRow("orvanel600") << "orvanel600" << 3;
    QTest::newRow("orvanel800") << "orvanel800" << 4;
    QTest::newRow("nrx6000") << "nrx6000" << 6;
    // Types 13 and 14 are both stored as "rz7" and the way back settles on 13, so a type 14 that
    // is stored and read again comes out as 13.
    QTest::newRow("rz7 gives 13, never 14") << "rz7" << 13;
    // The names of types 7 to 12 do not survive a round trip: names() expects them to be stored,
    // but reading them back gives 0, which is NONE.
    QTest::newRow("brennick340 unmapped") << "brennick340" << 0;
    QTest::newRow("brennick540 unmapped") << "brennick540" << 0;
    QTest::newRow("pvs10 unmapped") << "pvs10" << 0;
    QTest::newRow("speculative name") << "speculativeOrvanel600" << 0;
    // The match is on the whole text: another case, a trailing blank or a mere prefix gives NONE,
    // not the nearest type.
    QTest::newRow("wrong case") << "ORVANEL600" << 0;
    QTest::newRow("display name") << "ORVANEL 600" << 0;
    QTest::newRow("trailing blank") << "orvanel600 " << 0;
    QTest::newRow("prefix of a longer name") << "krv" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestDetectorVocabulary::typeFromStoredName()
{
    QFETCH(QString, name);
    QTEST(int(fwup::detector_type_from_detector_name(name)), "type");
}

void TestDetectorVocabulary::versionText_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0 << 0 << 0 << "0.0.0";
    QTest::newRow("typical") << 3 << 1 << 3 << "3.1.3";
    // As a signed byte 255 would print as -1, and padding would turn the 7 into 07.
    QTest::newRow("unsigned, unpadded") << 255 << 10 << 7 << "255.10.7";
}

void TestDetectorVocabulary::versionText()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    // Rows have to stay within 0 to 255, since the casts would wrap 256 to 0.
    QTEST(fwup::version_to_string(Version{quint8(major), quint8(minor), quint8(patch)}), "text");
}

void TestDetectorVocabulary::versionOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");

    QTest::newRow("equal") << "3.1.3" << "3.1.3" << 0;
    QTest::newRow("major beats minor and patch") << "2.255.255" << "3.0.0" << -1;
    QTest::newRow("minor beats patch") << "3.1.255" << "3.2.0" << -1;
    QTest::newRow("patch") << "3.1.4" << "3.1.3" << 1;
    // As signed bytes 200 would be -56 and sort below 100.
    QTest::newRow("parts are unsigned") << "200.0.0" << "100.0.0" << 1;
}

void TestDetectorVocabulary::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    Version const va = fwup::version_from_string(a);
    Version const vb = fwup::version_from_string(b);
    // Compared for equality, so the result has to be exactly -1, 0 or 1 and not just of the right
    // sign; with the arguments swapped it has to be the exact negative.
    QCOMPARE(fwup::compare_versions(va, vb), order);
    QCOMPARE(fwup::compare_versions(vb, va), -order);
    QCOMPARE(va < vb, order < 0);
    QCOMPARE(va > vb, order > 0);
    QCOMPARE(va == vb, order == 0);
    QCOMPARE(va <= vb, order <= 0);
    QCOMPARE(va >= vb, order >= 0);
}

void TestDetectorVocabulary::hardwareVersionPacking_data()
{
    QTest::addColumn<int>("controlBox");
    QTest::addColumn<int>("pod");
    QTest::addColumn<int>("combined");

    // The control box is the high byte: 2 * 256 + 5 = 517 = 0x0205. The next two rows fill one
    // byte completely to show that no bit spills into the other.
    QTest::newRow("2 and 5") << 2 << 5 << 0x0205;
    QTest::newRow("control box only") << 0xFF << 0 << 0xFF00;
    QTest::newRow("pod only") << 0 << 0xFF << 0x00FF;
}

void TestDetectorVocabulary::hardwareVersionPacking()
{
    QFETCH(int, controlBox);
    QFETCH(int, pod);
    QFETCH(int, combined);
    QCOMPARE(int(fwup::combine_cb_pod_hw_version(quint8(controlBox), quint8(pod))), combined);
    // Start values that no row expects, so an output that the call leaves unwritten fails the
    // comparison.
    quint8 cb = 0x5A;
    quint8 p = 0xA5;
    fwup::separate_cb_pod_hw_version(quint16(combined), cb, p);
    QCOMPARE(int(cb), controlBox);
    QCOMPARE(int(p), pod);
}

QTEST_APPLESS_MAIN(TestDetectorVocabulary)
#include "tst_detector_vocabulary.moc"
