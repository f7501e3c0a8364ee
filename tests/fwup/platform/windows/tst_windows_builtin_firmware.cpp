// The Windows build's built-in firmware: the "firmware" folder beside this executable, then resource
// 666, with real packages, real parsers for the development provisioning file and a real catalogue.
// The executable carries the built-in package as 666 and, as 700 to 702, a text, an empty file and
// the package cut in half (see CMakeLists.txt); a bad resource is read through 666 by renumbering.
#include "fwup/platform/windows/executable_resources.h"
#include "fwup/platform/windows/windows_builtin_firmware.h"

#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/message_capture.h"
#include "tests/support/read_file.h"
#include "tests/support/recording_parser.h"
#include "tools/package-builder/package_builder.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

using fwup::ExecutableResources;

namespace {

quint16 const notAPackage = 700;
quint16 const emptyResource = 701;
quint16 const cutShort = 702;
// No resource has this number, so a search redirected here comes back with null.
quint16 const notCarried = 799;

// This executable's resources, with resource 666 read from another number and a load that can fail.
class AlteredResources : public ExecutableResources
{
public:
    // The first argument is the number to read in place of 666; the second makes every load return
    // null while find still succeeds.
    AlteredResources(quint16 number, bool loadFails) : m_number(number), m_loadFails(loadFails) {}

    Entry const *find(quint16 number, quint16 type) const override
    {
        // Only 666 is redirected and the type is kept: with m_number 700 a search for 666 looks up
        // 700, while one for 701 stays 701. The entry returned belongs to the real executable,
        // which is why load, lock and size can pass it on unchanged.
        return real().find(number == 666 ? m_number : number, type);
    }
    Data const *load(Entry const *entry) const override { return m_loadFails ? nullptr : real().load(entry); }
    void const *lock(Data const *data) const override { return real().lock(data); }
    quint32 size(Entry const *entry) const override { return real().size(entry); }

private:
    static ExecutableResources const &real() { return ExecutableResources::runningExecutable(); }
    quint16 m_number;
    bool m_loadFails;
};

// The lines of the built-in firmware steps, without those of the parsers and the catalogue.
QStringList step_lines(MessageCapture const &log)
{
    // Each alternative is the beginning of a message, and the leading ^ drops lines that hold such
    // words only further on. A new message in these steps has to be added here, or the tests will
    // not see it.
    static QRegularExpression const steps(
        "^(Looking for 'bundled' firmware in|Attempting to parse|Firmware resource not present|"
        "Failed to load resource|Failed to open temp file|Failed to write firmware resource|Successfully read and wrote)");
    return log.debugLines().filter(steps);
}

// Reports only that the bytes reached the temporary file. It is expected for an empty resource or
// one that is no package as well, because parsing comes after it.
QString const resourceParsed = "Successfully read and wrote firmware resource to temp file. Attempting parse.";

// The resource's step of the built-in firmware, with these resources in place of the executable's.
void add_firmware_resource_to_catalog(fwup::FirmwareCatalog &catalog, ExecutableResources const &resources)
{
    // The result of writing is handed on without a check, so the catalogue step also runs when
    // nothing could be written, and the failure tests cover both steps together.
    fwup::add_carried_firmware_to_catalog(fwup::write_firmware_resource_to_temporary_file(resources), catalog);
}

} // namespace

// Runs the built-in firmware steps against a fresh temporary folder and catalogue for each test.
// initTestCase loads the keys and registers the parsers once; init then points TMPDIR at the new
// folder, so that temporary files of the code under test land where they can be counted, and
// cleanup undoes this. The tests compare three things: the step messages, the files offered to the
// recording parser, and what the catalogue and temporary folder hold afterwards.
class TestWindowsBuiltinFirmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firmwareFolderIsOfferedBeforeTheResource();
    void unusableResourceAddsNothingAndLeavesNoFile_data();
    void unusableResourceAddsNothingAndLeavesNoFile();
    void temporaryFileThatCannotBeOpened();
    void shortWriteIsNotParsed();
    void resourceThatCannotBeStoredIsKeptForTheRun();

private:
    QString firmwareFolder() const { return QCoreApplication::applicationDirPath() + "/firmware"; }
    QStringList temporaryFolderEntries() const
    {
        // Hidden entries are listed too, so a leftover whose name starts with a dot is also
        // noticed.
        return QDir(m_temporaryFolder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void verifyNothingAdded();

    // Null when TMPDIR was not set at all, which cleanup tells apart from a variable set to an
    // empty value.
    QByteArray m_savedTmpdir;
    // Used both for the parser and for writing the older package, so that the parser can read what
    // the test writes.
    package_builder::Credentials m_cbm1;
    // The recording parser is registered once and keeps adding to this list across tests, so init
    // has to clear it.
    QVector<RecordingParser::Offer> m_offers;
    std::unique_ptr<QTemporaryDir> m_temporaryFolder;
    std::unique_ptr<fwup::FilesystemFirmwareCatalog> m_catalog;
};

void TestWindowsBuiltinFirmware::initTestCase()
{
    // The built-in package is written for the development provisioning file, as the program is.
    QString const provisioning = qEnvironmentVariable("TUU_SOURCE_DIR") + "/config/provisioning.dev.json";
    // The credentials and the block key below are read from this loaded instance, so loading comes
    // first.
    QVERIFY(fwup::Provisioning::instance().load(provisioning));
    QVERIFY(package_builder::credentials_from_provisioning(fwup::Provisioning::instance(), "TRNWCBM1", true, m_cbm1));
    std::array<uint8_t, 32> key800{};
    QVERIFY(fwup::Provisioning::instance().blockKey(true, "TRNWCBM2", key800));

    auto const parser600 = QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(
        fwup::ORVANEL600, package_builder::block_id("TRNWCBM1"), m_cbm1.key);
    // Only the first parser records what it is offered, so a file counts once in m_offers although
    // two parsers are registered.
    fwup::global_firmware_file_parser_registry()
        << QSharedPointer<RecordingParser>::create(parser600, m_offers)
        << QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(fwup::ORVANEL800,
                                                                   package_builder::block_id("TRNWCBM2"), key800);
    // Has to be saved here, before the first init replaces the variable.
    m_savedTmpdir = qgetenv("TMPDIR");
    // A folder already there would add its own files to the results, and cleanup would delete it
    // with all its contents.
    QVERIFY2(!QFileInfo::exists(firmwareFolder()), qPrintable(firmwareFolder()));
}

void TestWindowsBuiltinFirmware::init()
{
    m_offers.clear();
    m_temporaryFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temporaryFolder->isValid());
    // Set after the folder is made: QTemporaryDir itself goes by TMPDIR, so the folder lies in the
    // usual temporary place and only later files go inside it.
    qputenv("TMPDIR", QFile::encodeName(m_temporaryFolder->path()));
    // The catalogue's folder is beside the temporary folder, not in it, so that stored packages do
    // not show up among the temporary entries.
    m_catalog = std::make_unique<fwup::FilesystemFirmwareCatalog>(QDir(m_temporaryFolder->path() + "-catalog"));
}

void TestWindowsBuiltinFirmware::cleanup()
{
    // The catalogue goes before its files are removed. The temporary folder's object goes later
    // because its path is still needed for the next line, and resetting it deletes the folder.
    m_catalog.reset();
    QDir(m_temporaryFolder->path() + "-catalog").removeRecursively();
    if (m_savedTmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_savedTmpdir);
    m_temporaryFolder.reset();
    QDir(firmwareFolder()).removeRecursively();
}

void TestWindowsBuiltinFirmware::verifyNothingAdded()
{
    // A failed check returns from this helper only, not from the test that called it. The callers
    // have it as their last step, so nothing runs on after a failure.
    QVERIFY(m_catalog->firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
    QVERIFY(m_catalog->firmwareForDetector(fwup::ORVANEL800, 0, 0, 1).isEmpty());
    QCOMPARE(temporaryFolderEntries(), QStringList());
}

void TestWindowsBuiltinFirmware::firmwareFolderIsOfferedBeforeTheResource()
{
    QVERIFY(QDir().mkpath(firmwareFolder()));
    QString const older = firmwareFolder() + "/older.tvb";
    package_builder::MetadataHeader header;
    // 3.1.1 differs from the 3.1.3 in the resource, so the catalogue can show that both packages
    // were taken. The package has a block for TRNWCBM1 alone.
    header.major = 3;
    header.minor = 1;
    header.patch = 1;
    header.hardwareCompatibility = 0x2;
    QVERIFY(package_builder::write_package(
        older.toStdString(), {package_builder::firmware_block(package_builder::block_id("TRNWCBM1"), header,
                                                              package_builder::filler_image(4000), m_cbm1)}));

    MessageCapture log;
    fwup::add_all_builtin_firmware_to_catalog(*m_catalog);

    QCOMPARE(step_lines(log), (QStringList{"Looking for 'bundled' firmware in \":/firmware\"",
                                           "Looking for 'bundled' firmware in \"" + firmwareFolder() + "\"",
                                           "Attempting to parse \"" + older + "\" for firmware", resourceParsed}));
    QCOMPARE(m_offers.size(), 2);
    QCOMPARE(m_offers[0].path, older);
    // The resource went whole to a file of the temporary folder, which is gone again.
    QCOMPARE(QFileInfo(m_offers[1].path).absolutePath(), QFileInfo(m_temporaryFolder->path()).absoluteFilePath());
    // The temporary file no longer exists by now, so its bytes are compared through the copy the
    // recording parser took when the file was offered.
    QCOMPARE(m_offers[1].content, read_file(qEnvironmentVariable("TUU_BUILTIN_FIRMWARE_PACKAGE")));
    QVERIFY(!QFileInfo::exists(m_offers[1].path));
    QCOMPARE(temporaryFolderEntries(), QStringList());

    // Two versions for the ORVANEL600, one from the folder and one from the resource; the
    // ORVANEL800 gets only the resource's, as the older package has no block for it.
    QCOMPARE(detector_versions(m_catalog->firmwareForDetector(fwup::ORVANEL600, 0, 0, 1)), (QStringList{"3.1.1", "3.1.3"}));
    QCOMPARE(detector_versions(m_catalog->firmwareForDetector(fwup::ORVANEL800, 0, 0, 1)), QStringList{"3.1.3"});
}

void TestWindowsBuiltinFirmware::unusableResourceAddsNothingAndLeavesNoFile_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("loadFails");
    QTest::addColumn<QString>("message");
    // The file whose bytes the parser should have been offered; an empty name means that the steps
    // stop before any parsing.
    QTest::addColumn<QString>("offered");

    QString const source = qEnvironmentVariable("TUU_SOURCE_DIR") + "/tests/fwup/platform/windows/resources/";
    QTest::newRow("not a package") << int(notAPackage) << false << resourceParsed << source + "not-a-package.txt";
    // A resource of no bytes is not treated as missing: it is written and offered as an empty
    // file, and the parsers turn it down.
    QTest::newRow("empty") << int(emptyResource) << false << resourceParsed << source + "empty";
    QTest::newRow("cut short") << int(cutShort) << false << resourceParsed
                               << qEnvironmentVariable("TUU_BINARY_DIR") + "/tests/fwup/platform/windows/cut-short.tvb";
    QTest::newRow("not carried") << int(notCarried) << false << "Firmware resource not present" << QString();
    // Keeps the number 666, so the search succeeds and the step fails only at the load.
    QTest::newRow("cannot be loaded") << 666 << true << "Failed to load resource" << QString();
}

void TestWindowsBuiltinFirmware::unusableResourceAddsNothingAndLeavesNoFile()
{
    QFETCH(int, number);
    QFETCH(bool, loadFails);
    QFETCH(QString, message);
    QFETCH(QString, offered);

    MessageCapture log;
    // The temporary AlteredResources object lives until the end of this statement, which covers
    // the whole call.
    add_firmware_resource_to_catalog(*m_catalog, AlteredResources(quint16(number), loadFails));

    QCOMPARE(step_lines(log), QStringList{message});
    if (offered.isEmpty()) {
        QCOMPARE(m_offers.size(), 0);
    } else {
        QCOMPARE(m_offers.size(), 1);
        QCOMPARE(m_offers[0].content, read_file(offered));
    }
    verifyNothingAdded();
}

void TestWindowsBuiltinFirmware::temporaryFileThatCannotBeOpened()
{
    // A file where the temporary folder should be.
    QFile blocker(m_temporaryFolder->filePath("not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the value set by init. No file can be created below a path that is itself a plain
    // file, so opening the temporary file fails.
    qputenv("TMPDIR", QFile::encodeName(blocker.fileName()));

    MessageCapture log;
    add_firmware_resource_to_catalog(*m_catalog, ExecutableResources::runningExecutable());

    QCOMPARE(step_lines(log), QStringList{"Failed to open temp file for writing resource firmware to"});
    QCOMPARE(m_offers.size(), 0);
    // The blocker lies in the watched folder and would be counted as a leftover, so it goes before
    // the final check.
    QVERIFY(blocker.remove());
    verifyNothingAdded();
}

void TestWindowsBuiltinFirmware::shortWriteIsNotParsed()
{
    MessageCapture log;
    {
        // The limit is held for this block only and is gone before the checks. The package has to
        // be longer than the limit for the write to stop short.
        FileSizeLimit const limit(4096);
        add_firmware_resource_to_catalog(*m_catalog, ExecutableResources::runningExecutable());
    }
    QCOMPARE(step_lines(log), QStringList{"Failed to write firmware resource to disk"});
    QCOMPARE(m_offers.size(), 0);
    verifyNothingAdded();
}

// With no catalogue folder to store it in, the resource's package is offered from its temporary file,
// which stays until the application object goes.
void TestWindowsBuiltinFirmware::resourceThatCannotBeStoredIsKeptForTheRun()
{
    QFile blocker(m_temporaryFolder->path() + "-blocker");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder cannot be made below a plain file, so this catalogue has nowhere to store a
    // package.
    m_catalog = std::make_unique<fwup::FilesystemFirmwareCatalog>(QDir(blocker.fileName() + "/catalog"));

    add_firmware_resource_to_catalog(*m_catalog, ExecutableResources::runningExecutable());

    QVector<fwup::FirmwareInfo> const offered = m_catalog->firmwareForDetector(fwup::ORVANEL600, 0, 0, 1);
    QCOMPARE(offered.size(), 1);
    QCOMPARE(QFileInfo(offered[0].filePath).absolutePath(), QFileInfo(m_temporaryFolder->path()).absoluteFilePath());
    QCOMPARE(read_file(offered[0].filePath), read_file(qEnvironmentVariable("TUU_BUILTIN_FIRMWARE_PACKAGE")));
    QVERIFY(m_catalog->verifyFirmwareFile(offered[0]));

    // The file is kept by a QTemporaryFile that is a child of the application object, so it can be
    // found there. Deleting it by hand does what the end of the program would do, and takes the
    // file off the disk.
    QList<QTemporaryFile *> const kept = QCoreApplication::instance()->findChildren<QTemporaryFile *>();
    QCOMPARE(kept.size(), 1);
    delete kept[0];
    QVERIFY(!QFileInfo::exists(offered[0].filePath));
    // This blocker is beside the temporary folder, where cleanup does not reach it.
    QVERIFY(blocker.remove());
}

QTEST_GUILESS_MAIN(TestWindowsBuiltinFirmware)
#include "tst_windows_builtin_firmware.moc"
