// What the desktop build does its own way, seen through the parts that ask the platform layer: where
// the files that ship with the program are looked for, where the settings live, the directory rule
// of file-form location strings and the About dialog's entries of its own.
#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/device/locators/detector_location_string.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/platform/platform.h"
#include "tests/support/message_capture.h"

#include <QSettings>
#include <QTemporaryFile>
#include <QTemporaryDir>
#include <QtTest>

// Exercises the desktop platform layer through its callers and compares exact paths, messages and
// split results. The organisation and application names are set once before the tests, because
// QSettings builds its file name from them. Messages are gathered by a MessageCapture created just
// before the call it observes, so a test sees only that call's output. The location rule is
// table-driven: the function ending in _data fills the rows and its namesake runs once for each.
class TestDesktopPlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shippedFilesAreLookedForInTheBundlesResourceFolder();
    void settingsLiveInTheNativeStore();
    void fileLocationDirectoryRule_data();
    void fileLocationDirectoryRule();
    void noLicenceEntryOfItsOwn();
};

void TestDesktopPlatform::initTestCase()
{
    QCoreApplication::setOrganizationName("Tavrion");
    QCoreApplication::setApplicationName("Tavrion Update Utility");
}

void TestDesktopPlatform::shippedFilesAreLookedForInTheBundlesResourceFolder()
{
    // The expected path keeps its "/../" as written, since the comparisons are between strings and
    // not between resolved paths.
    QString const resources = QCoreApplication::applicationDirPath() + "/../Resources";
    QCOMPARE(fwup::Provisioning::defaultFilePath(), resources + "/provisioning.json");

    QTemporaryDir tmp;
    fwup::FilesystemFirmwareCatalog catalog{QDir(tmp.filePath("catalog"))};
    MessageCapture log;
    fwup::add_all_builtin_firmware_to_catalog(catalog);
    // The whole list of debug lines is compared, so both places must be searched in this order and
    // any further debug line fails the test.
    QCOMPARE(log.debugLines(), (QStringList{"Looking for 'bundled' firmware in \":/firmware\"",
                                            "Looking for 'bundled' firmware in \"" + resources + "/firmware\""}));
    // Nothing inside the executable.
    QVERIFY(!fwup::Platform::carriedFirmwarePackage());
}

void TestDesktopPlatform::settingsLiveInTheNativeStore()
{
    // QSettings objects made without a format take the default in force at that moment, so the
    // platform's choice has to come before the object. With XDG_CONFIG_HOME set to /tmp/cfg the
    // expected file is "/tmp/cfg/Tavrion/Tavrion Update Utility.conf".
    fwup::Platform::chooseSettingsFormat();
    QSettings const settings;
    QCOMPARE(settings.format(), QSettings::NativeFormat);
    QCOMPARE(settings.fileName(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Tavrion/Tavrion Update Utility.conf");
}

void TestDesktopPlatform::fileLocationDirectoryRule_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("valid") << "TVX::/media/detector::A.TVX" << true << QStringList{};
    // Splits into "TVX", "/" and ".TVX", so a file name that is nothing but the extension is
    // accepted too.
    QTest::newRow("root") << "TVX::/::.TVX" << true << QStringList{};
    QTest::newRow("relative") << "TVX::media::A.TVX" << false
                              << QStringList{"Path to TVX file is not valid: \"media\""};
    // A single colon does not separate fields, so "/a:b" reaches the directory rule in one piece.
    QTest::newRow("colon in path") << "TVX::/a:b::A.TVX" << false
                                   << QStringList{"Path to TVX file is not valid: \"/a:b\""};
    // Four colons in a row are two separators with an empty field between them.
    QTest::newRow("empty directory") << "TVX::::A.TVX" << false
                                     << QStringList{"Path to TVX file is not valid: \"\""};
    // Past a directory the rule takes, the file name's check.
    QTest::newRow("lower-case extension") << "TVX::/media::A.tvx" << false
                                          << QStringList{"File is not a '.TVX' file: \"A.tvx\""};
    QTest::newRow("extension inside name") << "TVX::/media::A.TVX.bak" << false
                                           << QStringList{"File is not a '.TVX' file: \"A.TVX.bak\""};
}

void TestDesktopPlatform::fileLocationDirectoryRule()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);

    MessageCapture log;
    QStringList const fields = fwup::msd::split_and_validate_detector_location_string(location);
    QTEST(log.lines(), "messages");
    // An accepted location comes back as its plain "::" fields, a refused one as an empty list.
    QCOMPARE(fields, ok ? location.split("::") : QStringList{});
}

void TestDesktopPlatform::noLicenceEntryOfItsOwn()
{
    QVERIFY(fwup::Platform::licenceEntries().isEmpty());
}

QTEST_GUILESS_MAIN(TestDesktopPlatform)
#include "tst_desktop_platform.moc"
