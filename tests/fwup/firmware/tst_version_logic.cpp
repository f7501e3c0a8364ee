/*
 * Checks how a text becomes a version, and how a list of version ranges turns a version into a
 * record version and from there into the decision whether user settings must be stored. A list
 * goes through verify, is taken over by the table only when valid, and then answers look-ups,
 * where 0 means that no range holds the version. Each test that needs a table builds its own, so
 * the tests can run in any order. Debug lines are part of the expected result, so a capture is set
 * up before the call whose lines it collects.
 */
#include "fwup/device/records/version.h"
#include "fwup/device/records/version_range.h"
#include "fwup/firmware/user_settings_version_table.h"
#include "tests/support/message_capture.h"

#include <QtTest>

using fwup::Version;
using fwup::VersionRange;
using fwup::VersionRangeList;

namespace {

// The casts are needed because brace initialisation refuses to narrow an int. They also wrap
// silently, 256 becoming 0, so rows must keep each number within 0 to 255.
Version v(int major, int minor, int patch)
{
    return Version{quint8(major), quint8(minor), quint8(patch)};
}

// Takes both ends as given, without ordering them, so that the reversed ranges of the verify rows
// can be built at all.
QPair<VersionRange, int> entry(Version from, Version to, int recordVersion)
{
    return qMakePair(VersionRange{from, to}, recordVersion);
}

// Two ranges that touch without a gap: 2.0.0 to 2.255.255 gives 1, and 3.0.0 up to the highest
// possible version gives 2. Nothing covers versions below 2.0.0, so 1.9.9 looks up as 0.
VersionRangeList orvanelList()
{
    return {entry(v(2, 0, 0), v(2, 255, 255), 1), entry(v(3, 0, 0), v(255, 255, 255), 2)};
}

} // namespace

namespace QTest {
// Lets a failed comparison print both versions as text. It must stand before the first comparison
// of versions, which would otherwise instantiate the general template. Qt Test frees the result
// with delete[], hence qstrdup.
template <>
char *toString(fwup::Version const &version)
{
    return qstrdup(qPrintable(fwup::version_to_string(version)));
}
} // namespace QTest

// Each _data slot fills the rows for the slot of the same name, which Qt Test then runs once for
// each row. The tests without one stand alone.
class TestVersionLogic : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();

    void verify_data();
    void verify();
    void rejectedListKeepsHeldList();

    void lookUp_data();
    void lookUp();
    void emptyTableKnowsNoRecordVersion();

    void storeDecision_data();
    void storeDecision();
};

// A text that does not fit the form gives 0.0.0 without a word; outOfRange marks the rows where a
// well-formed number above 255 gives 0.0.0 and a debug line as well.
void TestVersionLogic::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Version>("expected");
    QTest::addColumn<bool>("outOfRange");

    QTest::newRow("plain") << "3.1.3" << v(3, 1, 3) << false;
    QTest::newRow("with build part") << "3.1.3-17" << v(3, 1, 3) << false;
    // Only the part before the dash has to fit, so a blank or letters after it do no harm.
    QTest::newRow("build part never looked at") << "3.1.3-beta 2" << v(3, 1, 3) << false;
    QTest::newRow("empty build part") << "3.1.3-" << v(3, 1, 3) << false;
    // One dash at most: a second one makes the whole text unusable, even though its first part is
    // a sound version.
    QTest::newRow("three dash parts") << "3.1.3-17-2" << v(0, 0, 0) << false;
    // The part before the dash is the one that counts. Here it is empty, and the numbers after it
    // are not used in its place.
    QTest::newRow("empty first part") << "-3.1.3" << v(0, 0, 0) << false;
    QTest::newRow("empty") << "" << v(0, 0, 0) << false;
    QTest::newRow("two numbers") << "3.1" << v(0, 0, 0) << false;
    QTest::newRow("four numbers") << "3.1.3.4" << v(0, 0, 0) << false;
    QTest::newRow("pattern dots match any character, the split does not") << "3x1x3" << v(0, 0, 0) << false;
    QTest::newRow("one separator not a dot") << "3.1x3" << v(0, 0, 0) << false;
    QTest::newRow("empty number") << "3..3" << v(0, 0, 0) << false;
    QTest::newRow("leading blank") << " 3.1.3" << v(0, 0, 0) << false;
    QTest::newRow("sign") << "+3.1.3" << v(0, 0, 0) << false;
    // Read in base 10 whatever the leading zeros: as octal, 08 would not be a number at all.
    QTest::newRow("leading zeros are decimal") << "007.1.08" << v(7, 1, 8) << false;
    QTest::newRow("largest") << "255.255.255" << v(255, 255, 255) << false;
    QTest::newRow("major out of range") << "256.0.0" << v(0, 0, 0) << true;
    // One number out of range drops the whole version: the result is 0.0.0, not 1.2 with some
    // other patch.
    QTest::newRow("patch out of range") << "1.2.300" << v(0, 0, 0) << true;
    // A number that does not fit an int is read as 0 and only that part is lost: the 2 and the 3
    // survive, and no out-of-range line appears.
    QTest::newRow("eleven digits read as 0") << "12345678901.2.3" << v(0, 2, 3) << false;
    // 4294967299 is 2^32 + 3, so cutting it to 32 bits would give a patch of 3. The expected 0
    // tells that apart from a failed conversion.
    QTest::newRow("ten digits beyond int read as 0") << "1.2.4294967299" << v(1, 2, 0) << false;
    // 2000000000 is below the int limit of 2147483647, so it converts and is then found to be
    // above 255. That takes the out-of-range path, unlike the two rows before.
    QTest::newRow("ten digits within int are out of range") << "1.2000000000.3" << v(0, 0, 0) << true;
}

void TestVersionLogic::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, outOfRange);

    MessageCapture capture;
    // QTEST fetches the column "expected" itself, which is why there is no QFETCH for it.
    QTEST(fwup::version_from_string(text), "expected");
    // Compares the full list of debug lines, so a malformed text that started to log something
    // would fail here too.
    QCOMPARE(capture.debugLines(), outOfRange ? QStringList{"Version out of range"} : QStringList());
}

// The only faults are an empty list and a range whose from lies above its to. Each row also gives
// the exact debug lines, two for a reversed range.
void TestVersionLogic::verify_data()
{
    QTest::addColumn<VersionRangeList>("list");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("debugLines");

    QTest::newRow("empty") << VersionRangeList() << false
                           << QStringList{"warning: list of SW version range to user settings is empty"};
    QTest::newRow("reversed range") << VersionRangeList{entry(v(3, 0, 0), v(2, 0, 0), 1)} << false
                                    << QStringList{"error: currentVersionRange.from > currentVersionRange.to",
                                                   "SW version range: {from \"3.0.0\" , to \"2.0.0\" } with data 1"};
    // Major and minor are equal, so only a comparison that goes down to the patch finds 2.0.1
    // above 2.0.0.
    QTest::newRow("reversed by the patch only") << VersionRangeList{entry(v(2, 0, 1), v(2, 0, 0), 4)} << false
                                                << QStringList{"error: currentVersionRange.from > currentVersionRange.to",
                                                               "SW version range: {from \"2.0.1\" , to \"2.0.0\" } with data 4"};
    // Checking stops at the entry with data 7; the one with data 8 is reversed as well but gets no
    // lines.
    QTest::newRow("only the first bad entry is reported")
        << VersionRangeList{entry(v(1, 0, 0), v(1, 9, 9), 1), entry(v(5, 0, 0), v(4, 0, 0), 7),
                            entry(v(9, 0, 0), v(8, 0, 0), 8)}
        << false
        << QStringList{"error: currentVersionRange.from > currentVersionRange.to",
                       "SW version range: {from \"5.0.0\" , to \"4.0.0\" } with data 7"};
    // Versions from 2.5.0 to 2.255.255 lie in both ranges. That is valid, and the look-up settles
    // it by order.
    QTest::newRow("overlap allowed") << VersionRangeList{entry(v(2, 0, 0), v(2, 255, 255), 1),
                                                         entry(v(2, 5, 0), v(3, 0, 0), 5)}
                                     << true << QStringList();
    // The second entry has from equal to to, which is a valid range of one version. Data of -3 or
    // 0 is accepted like any other number.
    QTest::newRow("order, gaps and values play no part")
        << VersionRangeList{entry(v(9, 0, 0), v(9, 1, 0), -3), entry(v(1, 0, 0), v(1, 0, 0), 0)} << true
        << QStringList();
    QTest::newRow("orvanel") << orvanelList() << true << QStringList();
}

void TestVersionLogic::verify()
{
    QFETCH(VersionRangeList, list);
    QFETCH(bool, valid);

    fwup::UserSettingsVersionTable table;
    MessageCapture capture;
    QCOMPARE(table.verify(list), valid);
    // Compared before the list is handed over below, so lines logged by that call cannot mix with
    // those of verify.
    QTEST(capture.debugLines(), "debugLines");
    QCOMPARE(table.modifySwVerRangeToUserSettingsVerList(list), valid);
    // The table starts empty, so after a refusal it must still be empty and not hold part of the
    // list.
    QCOMPARE(table.getListOfSwVerRangeToUserSettingsVer(), valid ? list : VersionRangeList());
}

// Replacing the list is all or nothing: both kinds of refusal, empty and reversed, leave the
// earlier list in force.
void TestVersionLogic::rejectedListKeepsHeldList()
{
    fwup::UserSettingsVersionTable table;
    QVERIFY(table.modifySwVerRangeToUserSettingsVerList(orvanelList()));
    QVERIFY(!table.modifySwVerRangeToUserSettingsVerList(VersionRangeList()));
    QVERIFY(!table.modifySwVerRangeToUserSettingsVerList({entry(v(3, 0, 0), v(2, 0, 0), 9)}));
    QCOMPARE(table.getListOfSwVerRangeToUserSettingsVer(), orvanelList());
    // Asks through the look-up as well: 3.1.3 must still give 2 from the held list.
    QCOMPARE(table.getUserSettingsVersion(v(3, 1, 3)), 2);
}

void TestVersionLogic::lookUp_data()
{
    QTest::addColumn<VersionRangeList>("list");
    QTest::addColumn<Version>("version");
    QTest::addColumn<int>("recordVersion");

    VersionRangeList const overlapping{entry(v(2, 0, 0), v(2, 255, 255), 1), entry(v(2, 5, 0), v(3, 0, 0), 5)};

    QTest::newRow("below every range") << orvanelList() << v(1, 9, 9) << 0;
    QTest::newRow("lower end inclusive") << orvanelList() << v(2, 0, 0) << 1;
    QTest::newRow("upper end inclusive") << orvanelList() << v(2, 255, 255) << 1;
    QTest::newRow("second range") << orvanelList() << v(3, 1, 3) << 2;
    QTest::newRow("highest version") << orvanelList() << v(255, 255, 255) << 2;
    QTest::newRow("pod image 0.0.0") << orvanelList() << v(0, 0, 0) << 0;
    // 2.6.0 lies in both ranges, and the earlier entry decides, giving 1 and not 5. The order of
    // the list therefore matters once ranges overlap.
    QTest::newRow("first containing range wins") << overlapping << v(2, 6, 0) << 1;
    // 3.0.0 is past the first range and is the inclusive upper end of the second.
    QTest::newRow("beyond the first range") << overlapping << v(3, 0, 0) << 5;
    // Versions compare as a whole, major first and patch last. Checking each number against its
    // own limits would go wrong here: minor 4 is within 2 to 4, yet 1.4.2 is above 1.4.1.
    QTest::newRow("minor inside, patch outside") << VersionRangeList{entry(v(1, 2, 3), v(1, 4, 1), 6)} << v(1, 4, 2)
                                                 << 0;
    // The opposite case: patch 0 is below the 3 of 1.2.3, but minor 3 already puts 1.3.0 above it,
    // so it is inside.
    QTest::newRow("patch above from in a lower minor") << VersionRangeList{entry(v(1, 2, 3), v(1, 4, 1), 6)}
                                                       << v(1, 3, 0) << 6;
}

void TestVersionLogic::lookUp()
{
    QFETCH(VersionRangeList, list);
    QFETCH(Version, version);
    QFETCH(int, recordVersion);

    fwup::UserSettingsVersionTable table;
    // Without this check a refused list would leave the table empty, and the rows that expect 0
    // would pass for the wrong reason.
    QVERIFY(table.modifySwVerRangeToUserSettingsVerList(list));
    QCOMPARE(table.getUserSettingsVersion(version), recordVersion);
    // Legacy is no separate list: it is the same answer as a record version of 0.
    QCOMPARE(table.hasLegacyUserSettings(version), recordVersion == 0);
}

// A table never given a list treats every version it is asked about here as legacy, and with 0 on
// both sides it asks for no store.
void TestVersionLogic::emptyTableKnowsNoRecordVersion()
{
    fwup::UserSettingsVersionTable const table;
    QCOMPARE(table.getUserSettingsVersion(v(3, 1, 3)), 0);
    QVERIFY(table.hasLegacyUserSettings(v(3, 1, 3)));
    QVERIFY(!table.isStoreUserSettingsCommandRequired(v(3, 1, 3), v(0, 0, 0)));
}

// A store is required just when the image's record version is lower than the current one. From
// 3.1.3 to 2.1.12 that is 2 down to 1, so true; the other way it is 1 up to 2, so false.
void TestVersionLogic::storeDecision_data()
{
    QTest::addColumn<Version>("current");
    QTest::addColumn<Version>("image");
    QTest::addColumn<bool>("required");

    QTest::newRow("3.x back to 2.x") << v(3, 1, 3) << v(2, 1, 12) << true;
    QTest::newRow("same record version") << v(3, 1, 3) << v(3, 2, 0) << false;
    QTest::newRow("2.x up to 3.x") << v(2, 1, 12) << v(3, 1, 3) << false;
    // 1.7.5 has record version 0, and nothing can be lower, so a legacy unit never needs the
    // store.
    QTest::newRow("legacy unit") << v(1, 7, 5) << v(2, 1, 12) << false;
    QTest::newRow("legacy unit, pod image") << v(1, 7, 5) << v(0, 0, 0) << false;
    // 0.0.0 looks up as 0, which counts as lower than the 1 of 2.0.0. An image without a known
    // record version therefore does call for the store.
    QTest::newRow("pod image below a 2.x unit") << v(2, 0, 0) << v(0, 0, 0) << true;
    QTest::newRow("pod image below a 3.x unit") << v(3, 1, 3) << v(0, 0, 0) << true;
    QTest::newRow("nothing known") << v(0, 0, 0) << v(0, 0, 0) << false;
}

void TestVersionLogic::storeDecision()
{
    QFETCH(Version, current);
    QFETCH(Version, image);

    fwup::UserSettingsVersionTable table;
    QVERIFY(table.modifySwVerRangeToUserSettingsVerList(orvanelList()));
    QTEST(table.isStoreUserSettingsCommandRequired(current, image), "required");
}

QTEST_APPLESS_MAIN(TestVersionLogic)
#include "tst_version_logic.moc"
