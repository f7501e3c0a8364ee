// What the windows build does its own way, seen through the parts that ask the platform layer: where
// the provisioning file is looked for, the directory rule of file-form location strings and the
// About dialog's entry of its own. Its settings store and built-in firmware have tests of their own.
#include "fwup/device/locators/detector_location_string.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/platform/platform.h"
#include "tests/support/message_capture.h"

#include <QtTest>

// Checks the windows variant's platform answers through the parts that use them. The provisioning
// path and the licence entry are compared directly. Location strings run through a table: each row
// gives a string, whether it is accepted and the exact messages expected, and the test splits it
// under a fresh MessageCapture. The directory is judged before the file name, so a row about the
// name needs a directory that passes.
class TestWindowsPlatform : public QObject
{
    Q_OBJECT

private slots:
    void provisioningFileIsLookedForBesideTheExecutable();
    void fileLocationDirectoryRule_data();
    void fileLocationDirectoryRule();
    void openSslLicenceIsAnEntryOfItsOwn();
};

void TestWindowsPlatform::provisioningFileIsLookedForBesideTheExecutable()
{
    QCoreApplication::setOrganizationName("Tavrion");
    QCoreApplication::setApplicationName("Tavrion Update Utility");
    QCOMPARE(fwup::Provisioning::defaultFilePath(), QCoreApplication::applicationDirPath() + "/provisioning.json");
}

void TestWindowsPlatform::fileLocationDirectoryRule_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("valid") << "TVX::C:\\firmware::A.TVX" << true << QStringList{};
    // The directory is "c:\" with nothing after the backslash, and the drive letter may be in
    // lower case.
    QTest::newRow("drive root, lower case") << "TVX::c:\\::A.TVX" << true << QStringList{};
    // A drive letter is not enough: the directory must be written with backslashes.
    QTest::newRow("forward slashes") << "TVX::C:/firmware::A.TVX" << false
                                     << QStringList{"Dir of TVX file is not valid: \"C:/firmware\""};
    QTest::newRow("relative") << "TVX::firmware::A.TVX" << false
                              << QStringList{"Dir of TVX file is not valid: \"firmware\""};
    // The message quotes the directory with each backslash doubled. "C:\a:b" is therefore reported
    // as "C:\\a:b", which takes four backslashes in this literal.
    QTest::newRow("second colon") << "TVX::C:\\a:b::A.TVX" << false
                                  << QStringList{"Dir of TVX file is not valid: \"C:\\\\a:b\""};
    // Without the backslash, "D:packages" is a path relative to the current folder of drive D, and
    // it is refused like any other relative one.
    QTest::newRow("no backslash after the drive") << "TVX::D:packages::A.TVX" << false
                                                  << QStringList{"Dir of TVX file is not valid: \"D:packages\""};
    QTest::newRow("two drive letters") << "TVX::CD:\\packages::A.TVX" << false
                                       << QStringList{"Dir of TVX file is not valid: \"CD:\\\\packages\""};
    QTest::newRow("reserved character") << "TVX::D:\\pack|ages::A.TVX" << false
                                        << QStringList{"Dir of TVX file is not valid: \"D:\\\\pack|ages\""};
    // Past a directory the rule takes, the file name's check.
    QTest::newRow("lower-case extension") << "TVX::C:\\firmware::A.tvx" << false
                                          << QStringList{"File is not a '.TVX' file: \"A.tvx\""};
    // The name has to end in ".TVX"; having it somewhere inside is not enough.
    QTest::newRow("extension inside name") << "TVX::C:\\firmware::A.TVX.bak" << false
                                           << QStringList{"File is not a '.TVX' file: \"A.TVX.bak\""};
}

void TestWindowsPlatform::fileLocationDirectoryRule()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);

    MessageCapture log;
    QStringList const fields = fwup::msd::split_and_validate_detector_location_string(location);
    // Compares with the row's messages column, which is empty for accepted locations, so those
    // must be split without any message.
    QTEST(log.lines(), "messages");
    // The fields of an accepted location come back unchanged and in order; a refusal gives an
    // empty list and no partial result.
    QCOMPARE(fields, ok ? location.split("::") : QStringList{});
}

void TestWindowsPlatform::openSslLicenceIsAnEntryOfItsOwn()
{
    QVector<fwup::Platform::LicenceEntry> const entries = fwup::Platform::licenceEntries();
    // Comes before the calls to first(), which need a list that is not empty; a failed comparison
    // leaves the test here.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QString("OpenSSL"));
    QCOMPARE(entries.first().resource, QString(":/OpenSSL License.txt"));
}

QTEST_GUILESS_MAIN(TestWindowsPlatform)
#include "tst_windows_platform.moc"
