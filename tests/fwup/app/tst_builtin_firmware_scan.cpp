// The built-in firmware scan over real folders, with real packages, parsers and catalogue.
#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "tests/support/firmware_package_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/support/recording_parser.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The tests judge the scan by three results: the paths offered to the recording parser, the
// versions the catalogue then holds, and the messages logged on the way.
class TestBuiltinFirmwareScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test and each data row. The recording parser made in initTestCase() writes
    // into this same vector for the whole run, so without the clearing one row's offers would
    // count in the next.
    void init() { m_offers.clear(); }

    void everyRegularFileBelowTheFolderReachesEveryParser();
    void nonFolderAddsNothing_data();
    void nonFolderAddsNothing();

private:
    QString writePackage(QString const &path, uint8_t patch) const;

    fixture::BlockType m_block;
    QVector<RecordingParser::Offer> m_offers;
};

void TestBuiltinFirmwareScan::initTestCase()
{
    m_block = fixture::registerBlockType("TSTSCAN1");
    // Two parsers of one block type: each package is understood by both.
    auto const first = QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(fwup::ORVANEL600, m_block.id,
                                                                                m_block.credentials.key);
    // The registry is global and is not emptied between tests, so both parsers serve the whole
    // class. The first is wrapped to record its offers; the second shows that a package is still
    // passed on after the first has understood it.
    fwup::global_firmware_file_parser_registry()
        << QSharedPointer<RecordingParser>::create(first, m_offers)
        << QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(fwup::ORVANEL800, m_block.id,
                                                                   m_block.credentials.key);
}

// Makes the parent folders first, so a caller can name a nested path. The patch number ends up in
// the version: patch 2 is read back from the catalogue as 3.1.2.
QString TestBuiltinFirmwareScan::writePackage(QString const &path, uint8_t patch) const
{
    QDir().mkpath(QFileInfo(path).path());
    return fixture::writePackage(
        path, {fixture::block(m_block, fixture::header(3, 1, patch, 0x2), package_builder::filler_image(3000, patch))});
}

void TestBuiltinFirmwareScan::everyRegularFileBelowTheFolderReachesEveryParser()
{
    QTemporaryDir tmp;
    QDir const root(tmp.path());
    QString const folder = root.filePath("firmware");
    QString const top = writePackage(folder + "/top.tvb", 0);
    QString const nested = writePackage(folder + "/sub/deeper/nested.tvb", 2);
    // Lies outside the scanned folder. If the scan reached it, through the link made below for
    // example, 3.1.9 would turn up in the version lists.
    writePackage(root.filePath("outside/outside.tvb"), 9);
    QString const cut = folder + "/cut.tvb";
    // Keeps the first 600 bytes of a good package, so its length no longer fits its header. 3.1.5
    // must therefore be missing from the catalogue, although the file is offered to the parsers.
    QVERIFY(write_file(cut, read_file(writePackage(cut, 5)).left(600)));
    QFile notes(folder + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a package\n");
    notes.close();
    // Neither a link loop nor a link to another folder is followed, and a pipe is never opened.
    QVERIFY(QFile::link(folder, folder + "/sub/loop"));
    QVERIFY(QFile::link(root.filePath("outside"), folder + "/elsewhere"));
    // Opening a pipe for reading normally blocks until a writer comes, so a scan that opened it
    // would hang here.
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);

    fwup::FilesystemFirmwareCatalog catalog{QDir(root.filePath("catalog"))};
    MessageCapture log;
    fwup::add_builtin_firmware_to_catalog(folder, catalog);

    QStringList offered;
    for (RecordingParser::Offer const &offer : qAsConst(m_offers))
        offered << offer.path;
    // The order in which the scan meets the files is left open: the offers are compared sorted,
    // the log lines in the order seen.
    QStringList const inScanOrder = offered;
    offered.sort();
    QCOMPARE(offered, (QStringList{cut, notes.fileName(), nested, top}));
    QCOMPARE(detector_versions(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1)), (QStringList{"3.1.0", "3.1.2"}));
    QCOMPARE(detector_versions(catalog.firmwareForDetector(fwup::ORVANEL800, 0, 0, 1)), (QStringList{"3.1.0", "3.1.2"}));

    QStringList const scanLines = log.debugLines().filter(QRegularExpression("^(Looking for|Attempting to parse)"));
    QStringList expected{"Looking for 'bundled' firmware in \"" + folder + "\""};
    for (QString const &path : inScanOrder)
        expected << "Attempting to parse \"" + path + "\" for firmware";
    QCOMPARE(scanLines, expected);

    // What was passed over is told, with the loader's reason; the packages and the folders themselves
    // are not.
    QStringList told = log.linesOf(QtInfoMsg);
    told.sort();
    QCOMPARE(told, (QStringList{"No firmware found in built-in file \"" + cut + "\" (File length != Main Header data length.)",
                                "No firmware found in built-in file \"" + notes.fileName()
                                    + "\" (File not large enough to hold main header)",
                                "Skipping built-in firmware entry \"" + folder + "/elsewhere\" - not a regular file",
                                "Skipping built-in firmware entry \"" + folder + "/sub/loop\" - not a regular file"}));
}

void TestBuiltinFirmwareScan::nonFolderAddsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file";
}

void TestBuiltinFirmwareScan::nonFolderAddsNothing()
{
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    QString folder = tmp.filePath("firmware");
    // A good package lies at the very path given as the folder. The empty result thus comes from
    // the path being no folder, not from unreadable content.
    if (kind == "file")
        folder = writePackage(folder, 1);

    fwup::FilesystemFirmwareCatalog catalog{QDir(tmp.filePath("catalog"))};
    MessageCapture log;
    fwup::add_builtin_firmware_to_catalog(folder, catalog);

    QCOMPARE(log.debugLines(), QStringList{"Looking for 'bundled' firmware in \"" + folder + "\""});
    QVERIFY(m_offers.isEmpty());
    QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
}

QTEST_GUILESS_MAIN(TestBuiltinFirmwareScan)
#include "tst_builtin_firmware_scan.moc"
