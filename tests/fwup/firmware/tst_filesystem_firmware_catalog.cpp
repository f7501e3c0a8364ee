/*
 * Exercises a catalogue that keeps copies of firmware packages in one folder, each named by the
 * MD5 digest of its content, with a JSON manifest that lists the firmware in them. A typical test
 * prepares the folder by hand or through a first catalogue, opens a catalogue on it, then compares
 * what is offered, the manifest, the folder and the logged warnings. Catalogues often live in a
 * block of their own, so that what they do on opening and closing is finished before the files are
 * examined. Many tests damage or replace files to show that nothing is lost or written through.
 */
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"

#include "tests/support/file_size_limit.h"
#include "tests/support/firmware_package_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/support/read_file.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/special_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using fwup::DetectorType;
using fwup::FilesystemFirmwareCatalog;
using fwup::FirmwareInfo;
using fwup::Version;
using Parsers = QVector<QSharedPointer<fwup::FirmwareFileParser>>;

namespace {

char const *const s_manifest = "firmware_file_catalog.json";

// The name the catalogue is expected to give a copy: 32 hexadecimal digits, lower case because
// that is what toHex produces. The tests use it to predict names and to make up well-formed names
// for which no file exists.
QString md5Name(QByteArray const &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

} // namespace

class TestFilesystemFirmwareCatalog : public QObject
{
    Q_OBJECT

private:
    // Replaced before every test, so no file carries over from one test or data row to the next.
    QScopedPointer<QTemporaryDir> m_tmp;
    // Orvanel 600 packages of a test block id, and the real parser for them.
    fixture::BlockType m_blocks;
    // Built once and shared. A catalogue gets hold of them through offerUnlistedCopies; a test
    // that does not call it shows what the manifest alone can provide.
    Parsers m_parsers;
    // Two levels below the temporary folder, and neither level exists at first. Tests can
    // therefore put a plain file in place of either one, or place files just outside the
    // catalogue.
    QString catalogPath() const { return m_tmp->filePath("data/catalog"); }
    QString manifestPath() const { return catalogPath() + "/" + s_manifest; }

    // The name may contain folders, but they must exist already. An existing file is emptied and
    // rewritten, which is how tests change a stored copy behind the catalogue's back while it
    // keeps its name. A failure ends the whole program, since the test could prove nothing without
    // its fixture.
    QString writeFile(QString const &name, QByteArray const &content)
    {
        QString const path = m_tmp->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

    // Writes the bytes as given, valid JSON or not, and creates the folder first, so it can be the
    // first step of a test. An existing manifest is replaced.
    void writeManifest(QByteArray const &text)
    {
        QDir().mkpath(catalogPath());
        QFile file(manifestPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write manifest");
    }

    // Returns an empty object when the file is missing, cannot be opened or does not parse. The
    // parse warning goes through the normal message handler, so a MessageCapture that is active at
    // that moment would record it as well.
    QJsonObject readManifest() const
    {
        QFile file(manifestPath());
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        QJsonParseError error{};
        QJsonDocument const document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError)
            qWarning() << "manifest does not parse:" << error.errorString();
        return document.object();
    }

    // Describes firmware without looking into the file. The catalogue takes the values as given,
    // so most tests can use a few bytes of text as the package. Pod and GPR versions stay at their
    // defaults unless a test sets them afterwards.
    static FirmwareInfo record(QString const &path, DetectorType type, Version detector,
                               uint8_t hardware, QString const &internalPath = "TVBv3::0")
    {
        FirmwareInfo info;
        info.filePath = path;
        info.detectorType = type;
        info.detectorVersion = detector;
        info.hardwareVersion = hardware;
        info.internalPath = internalPath;
        return info;
    }

    // Regular files without the manifest. Files that were moved aside still count, since they
    // carry names of their own; folders and hidden files do not.
    QStringList storedFiles() const
    {
        QStringList files = QDir(catalogPath()).entryList(QDir::Files);
        files.removeAll(s_manifest);
        return files;
    }

    // Everything in the catalogue folder, folders, links and hidden files included, sorted.
    QStringList folderContent() const
    {
        // QDir::System is what makes FIFOs, device nodes and dangling links appear in the list;
        // without it they would be left out unnoticed.
        return QDir(catalogPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name);
    }

    // A copy in the catalogue folder as addOrUpdateFirmware would store it; its name.
    QString storeCopy(QByteArray const &content)
    {
        QDir().mkpath(catalogPath());
        // The manifest is not touched: the copy stays unlisted until the test writes an entry that
        // names it.
        QString const name = md5Name(content);
        QFile file(catalogPath() + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write stored copy");
        return name;
    }

    // An entry in the form used for the orvanel types, for hardware version 1. Passing
    // QJsonValue::Undefined leaves the checksum out altogether, which is a different case from a
    // checksum that is null or empty.
    static QJsonObject orvanelEntry(QString const &version, QJsonValue const &name)
    {
        QJsonObject entry{{"detectorVersion", version}, {"podVersion", "0.0.0"}, {"hardwareVersion", 1},
                          {"internalPath", "TVBv3::0"}};
        if (!name.isUndefined())
            entry.insert("firmwareMd5Checksum", name);
        return entry;
    }

    // A package of one block holding `version` for the hardware versions of `mask`.
    QString writePackage(QString const &name, Version version, uint32_t mask, uint32_t seed = 1)
    {
        // Bit n of the mask stands for hardware version n, and the parser gives one record for
        // each: 0x6 gives records for versions 1 and 2, 0x2 gives one for version 1. The seed
        // varies the image, for packages that claim the same version but hold different bytes.
        return fixture::writePackage(m_tmp->filePath(name),
                                     {fixture::block(m_blocks, fixture::header(version.major, version.minor,
                                                                               version.patch, mask),
                                                     package_builder::filler_image(500, seed))});
    }

    // Each package added as the program adds it: its records through the parser, at once.
    void addPackages(FilesystemFirmwareCatalog &catalog, QStringList const &packages)
    {
        for (QString const &package : packages) {
            QVector<FirmwareInfo> const records = m_parsers.first()->parseFile(package);
            // A failed check in a helper leaves the helper and not the test function that called
            // it. The test is still marked as failed, but its remaining lines run.
            QVERIFY(!records.isEmpty());
            QVERIFY(catalog.addFirmwarePackage(records));
        }
    }

    // "version file" per offer for hardware version 1, the file's name cut to its first 8 digits.
    QStringList offers(FilesystemFirmwareCatalog &catalog, uint8_t hardware = 1) const
    {
        QStringList texts;
        // The detector's own hardware version is the last argument; GPR and pod are 0 here, as in
        // the records of these packages.
        for (FirmwareInfo const &found : catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, hardware)) {
            // A path outside the catalogue becomes an extra text in the result, so the comparison
            // in the test fails and shows the path.
            if (QFileInfo(found.filePath).absolutePath() != QDir(catalogPath()).absolutePath())
                texts << "not a stored copy: " + found.filePath;
            texts << fwup::version_to_string(found.detectorVersion) + " " + QFileInfo(found.filePath).fileName().left(8);
        }
        // Sorted, so the tests that use this do not depend on the order in which the catalogue
        // finds or lists its entries.
        texts.sort();
        return texts;
    }

private slots:
    void initTestCase()
    {
        m_blocks = fixture::registerBlockType("TSTCATL1");
        // The parser gets the id and key of the same block type that writePackage builds with;
        // otherwise the packages made here would not yield any records.
        m_parsers << QSharedPointer<fwup::OrvanelFirmwareFileParser>::create(fwup::ORVANEL600, m_blocks.id,
                                                                             m_blocks.credentials.key);
    }

    // Qt Test calls this before each test function and again for each data row. The old folder is
    // deleted when the pointer is reset, so it must not be in use any more by then.
    void init() { m_tmp.reset(new QTemporaryDir); }

    // Copies the manifest does not list, because it was cut short, removed, or saved last before the
    // copy was stored, are parsed again when the catalogue opens: offered, and listed again.
    void unlistedCopiesAreOfferedAndListedAgain_data()
    {
        QTest::addColumn<QString>("loss");
        QTest::newRow("manifest cut short") << "cut short";
        QTest::newRow("manifest gone") << "gone";
        QTest::newRow("manifest saved before the copy was stored") << "older";
        QTest::newRow("one entry of a listed copy damaged") << "entry damaged";
    }

    void unlistedCopiesAreOfferedAndListedAgain()
    {
        QFETCH(QString, loss);
        QString const first = writePackage("first.tvb", {3, 1, 2}, 0x6);
        QString const second = writePackage("second.tvb", {3, 1, 3}, 0x2);
        QString const firstName = md5Name(read_file(first)).left(8);
        QString const secondName = md5Name(read_file(second)).left(8);
        // Filled between the two adds, so it lists the first package and not the second. Written
        // back later, it stands for a manifest whose last save was lost.
        QByteArray older;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            addPackages(catalog, {first});
            older = read_file(manifestPath());
            addPackages(catalog, {second});
        }
        // Half of a JSON text is not valid JSON, so this row goes through the handling of
        // unreadable manifests, while a missing manifest simply starts the catalogue empty.
        if (loss == "cut short")
            QVERIFY(QFile(manifestPath()).resize(QFileInfo(manifestPath()).size() / 2));
        else if (loss == "gone")
            QVERIFY(QFile::remove(manifestPath()));
        else if (loss == "older")
            writeManifest(older);
        else {
            // The first package's entry for hardware version 2 is no longer an entry; its entry for
            // hardware version 1 still lists the copy.
            QJsonObject manifest = readManifest();
            QJsonArray entries = manifest["orvanel600"].toArray();
            int damaged = 0;
            for (int i = 0; i < entries.size(); ++i) {
                QJsonObject const entry = entries[i].toObject();
                // The first package has two entries of version 3.1.2, for hardware versions 1 and
                // 2. Matching both members picks out exactly one of them.
                if (entry["hardwareVersion"].toInt() == 2 && entry["detectorVersion"].toString() == "3.1.2") {
                    entries[i] = QStringLiteral("damaged");
                    ++damaged;
                }
            }
            // Guards the fixture: if the entry had another form and nothing matched, the row would
            // pass without having damaged anything.
            QCOMPARE(damaged, 1);
            manifest["orvanel600"] = entries;
            writeManifest(QJsonDocument(manifest).toJson());
        }

        QStringList const expected{"3.1.2 " + firstName, "3.1.3 " + secondName};
        MessageCapture capture;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            QCOMPARE(offers(catalog), expected);
            // The first package alone covers hardware version 2. In the damaged-entry row this is
            // the offer that had been lost, though its copy was still listed for version 1.
            QCOMPARE(offers(catalog, 2), QStringList{"3.1.2 " + firstName});
        }
        QStringList const recovered = capture.linesOf(QtInfoMsg).filter(QRegularExpression("was not in the manifest"));
        bool const partly = loss == "older" || loss == "entry damaged";
        // One line is logged for each copy that regained entries. With the manifest cut short or
        // gone both copies come back; in the other two rows one copy is still fully listed.
        QCOMPARE(recovered.size(), partly ? 1 : 2);
        QString const lost = loss == "entry damaged" ? firstName : secondName;
        // Eight known digits and 24 more make up the full digest. The count is of records
        // regained, not of records in the package: the first package holds two, but when one of
        // its entries is damaged the line says 1. The second package holds a single record, so it
        // says 1 in every row that loses it.
        QRegularExpression const lostRecovered("^Stored firmware copy \".*/" + lost + "[0-9a-f]{24}\" was "
                                               "not in the manifest; offering its 1 records again$");
        QVERIFY2(recovered.filter(lostRecovered).size() == 1, qPrintable(recovered.join('\n')));
        // Without parsers the catalogue now has it all from its manifest.
        FilesystemFirmwareCatalog reopened{QDir(catalogPath())};
        QCOMPARE(offers(reopened), expected);
        // Of the four losses, just the cut-short text fails to parse and is moved aside. An array
        // with a string among its entries is still valid JSON, so that manifest is repaired in
        // place.
        QCOMPARE(QFileInfo::exists(manifestPath() + ".unreadable-1"), loss == "cut short");
    }

    // A copy the manifest does not list is used only when it holds the content it is named after and
    // a parser finds firmware in it; a link is never followed. Nothing else is touched, and a
    // manifest with nothing new is not rewritten.
    void unlistedCopiesThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a package under another package's name") << "misnamed";
        QTest::newRow("no firmware in it") << "no firmware";
        QTest::newRow("a link to a package") << "link";
    }

    void unlistedCopiesThatCannotBeUsed()
    {
        QFETCH(QString, kind);
        QString const listed = writePackage("listed.tvb", {3, 1, 0}, 0x2);
        QString const other = writePackage("other.tvb", {3, 1, 3}, 0x2);
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            addPackages(catalog, {listed});
        }
        QByteArray const manifest = read_file(manifestPath());
        // In the row without firmware the name does match the content, so it is the parser that
        // finds nothing to use. The other two rows take a well-formed digest that does not belong
        // to the package placed there.
        QString const name = kind == "no firmware" ? storeCopy("no firmware in it") : md5Name("a name");
        QString const copy = catalogPath() + "/" + name;
        if (kind == "misnamed")
            QVERIFY(QFile::copy(other, copy));
        else if (kind == "link")
            QVERIFY(QFile::link(other, copy));

        // Started after the fixture is complete, so that messages from the first catalogue do not
        // count.
        MessageCapture capture;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            QCOMPARE(offers(catalog), QStringList{"3.1.0 " + md5Name(read_file(listed)).left(8)});
        }
        // Compared byte for byte after the catalogue has closed, so a save on closing would be
        // noticed as well.
        QCOMPARE(read_file(manifestPath()), manifest);
        QCOMPARE(capture.linesOf(QtInfoMsg).filter(QRegularExpression("was not in the manifest")), QStringList());
        if (kind == "misnamed") {
            QCOMPARE(capture.linesOf(QtWarningMsg),
                     QStringList{"Stored firmware copy \"" + copy + "\" does not match its MD5 digest; kept it as \""
                                 + copy + ".changed-1\""});
            // The misnamed file is a good package that is merely under the wrong name, so its
            // content must survive the move unchanged.
            QCOMPARE(read_file(copy + ".changed-1"), read_file(other));
            QVERIFY(!QFileInfo::exists(copy));
        } else {
            // A file without firmware and a link are passed over without a warning and stay where
            // they are. QFileInfo::exists follows the link, whose target is still there, so the
            // last check holds for both.
            QCOMPARE(capture.linesOf(QtWarningMsg), QStringList());
            QCOMPARE(QFileInfo(copy).isSymLink(), kind == "link");
            QVERIFY(QFileInfo::exists(copy));
        }
    }

    // An entry the manifest has keeps the copy it names, though an unlisted copy holds the same
    // versions (a package that took over an older one's entries); once the manifest is gone, the copy
    // stored later takes them, as it did when it was added.
    void listedEntriesKeepTheirCopies()
    {
        // Same version and same mask but different seeds: two packages with different digests that
        // compete for one entry.
        QString const replaced = writePackage("replaced.tvb", {3, 1, 3}, 0x2, 1);
        QString const current = writePackage("current.tvb", {3, 1, 3}, 0x2, 2);
        QString const currentName = md5Name(read_file(current));
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            addPackages(catalog, {replaced, current});
        }
        QFile replacedCopy(catalogPath() + "/" + md5Name(read_file(replaced)));
        QVERIFY(replacedCopy.open(QIODevice::ReadWrite));
        // Both copies may have been stored within the same moment. Setting the replaced one back
        // by an hour makes it clearly the older, which decides the outcome once no manifest says
        // who owns the entry. The file has to be open for its time to be set.
        QVERIFY(replacedCopy.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        replacedCopy.close();
        QByteArray const manifest = read_file(manifestPath());
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            QCOMPARE(offers(catalog), QStringList{"3.1.3 " + currentName.left(8)});
        }
        // The older copy is unlisted here, yet it must not take the entry, and the manifest must
        // not be saved again just because the copy was looked at.
        QCOMPARE(read_file(manifestPath()), manifest);

        QVERIFY(QFile::remove(manifestPath()));
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            QCOMPARE(offers(catalog), QStringList{"3.1.3 " + currentName.left(8)});
        }
        // Both copies are parsed again but describe the same firmware, so they end up as one
        // entry, not two.
        QCOMPARE(readManifest().value("orvanel600").toArray().size(), 1);
    }

    // Anything but a regular file in place of the manifest is neither opened nor read, nor written
    // through: a warning, and the catalogue starts as without a manifest, the thing moved aside.
    void manifestThatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo" << "not a regular file";
        QTest::newRow("zero device") << "device" << "not a regular file";
        QTest::newRow("folder") << "folder" << "a folder";
        QTest::newRow("link to a manifest outside") << "link" << "a symbolic link";
        QTest::newRow("dangling link") << "dangling" << "a symbolic link";
    }

    void manifestThatIsNotARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(catalogPath()));
        // The manifest outside names a copy that really is in the folder. If the catalogue
        // followed the link, it would offer version 3.0.0, and the check for an empty result below
        // would fail.
        QByteArray const outsideManifest = QJsonDocument(QJsonObject{{"orvanel600", QJsonArray{orvanelEntry("3.0.0", storeCopy("stored package"))}}}).toJson();
        QString const outside = writeFile("outside.json", outsideManifest);
        if (kind == "fifo") {
            QVERIFY(make_fifo(manifestPath()));
        } else if (kind == "device") {
            // Character device 1:5 is /dev/zero on Linux, which can be read without end. Creating
            // a node takes privileges, so the row is skipped where they are lacking.
            if (::mknod(QFile::encodeName(manifestPath()).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
                QSKIP("no right to make a device node here");
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(manifestPath()));
        } else if (kind == "link") {
            QVERIFY(make_symbolic_link(outside, manifestPath()));
        } else {
            QVERIFY(make_symbolic_link(m_tmp->filePath("nowhere.json"), manifestPath()));
        }
        QString const aside = manifestPath() + ".unreadable-1";
        QString const package = writeFile("package.tvb", "package");

        MessageCapture capture;
        {
            // Opening a FIFO for reading blocks until a writer comes. The watchdog keeps such a
            // mistake from hanging the test and reports it through stop().
            FifoWatchdog watchdog(manifestPath());
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QVERIFY2(!watchdog.stop(), "the catalogue waited for a writer of the FIFO");
            QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
            // The catalogue has to be usable at once: the obstacle is out of the way and the new
            // manifest can be saved under the normal name.
            QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
        }
        QCOMPARE(capture.linesOf(QtWarningMsg),
                 (QStringList{"Failed to read the firmware catalog manifest \"" + manifestPath() + "\" - \"" + reason + "\"",
                              "Kept the unreadable firmware catalog manifest as \"" + aside + "\""}));
        QFileInfo const kept(aside);
        // A link is moved as a link, including a dangling one; it is neither resolved nor replaced
        // by a copy of its target.
        QCOMPARE(kept.isSymLink(), kind == "link" || kind == "dangling");
        QCOMPARE(kept.isDir(), kind == "folder");
        // isFile follows links, so the link to the outside manifest would count as a file; the
        // second half of the condition allows for that.
        QVERIFY(!kept.isFile() || kept.isSymLink());
        QFileInfo const saved(manifestPath());
        QVERIFY(saved.isFile() && !saved.isSymLink());
        QCOMPARE(readManifest().value("orvanel600").toArray().size(), 1);
        QCOMPARE(read_file(outside), outsideManifest);
        // Saving through the dangling link would have created its target, so the target's absence
        // shows that the new manifest was not written through it.
        QVERIFY(!QFileInfo::exists(m_tmp->filePath("nowhere.json")));
    }

    // A stored copy whose content no longer has the digest it is named after is moved aside when the
    // catalogue opens, once, and its entries go; adding the package again stores it again.
    void changedCopyIsMovedAsideAtOpen()
    {
        QByteArray const content = "stored package";
        QString const name = storeCopy(content);
        QString const good = storeCopy("another package");
        // The new content goes in under the old name, so from here on the digest in the name is
        // wrong.
        QVERIFY(writeFile("data/catalog/" + name, "changed content").size() > 0);
        // The changed copy is listed under two detector types, and both entries have to go, while
        // the intact copy keeps its entry.
        writeManifest(QJsonDocument(QJsonObject{{"orvanel600", QJsonArray{orvanelEntry("3.1.0", name),
                                                                           orvanelEntry("3.0.0", good)}},
                                                 {"orvanel800", QJsonArray{orvanelEntry("3.1.0", name)}}})
                          .toJson());
        QString const copy = catalogPath() + "/" + name;

        MessageCapture capture;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QVector<FirmwareInfo> const found = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1);
            QCOMPARE(found.size(), 1);
            QCOMPARE(QFileInfo(found.at(0).filePath).fileName(), good);
            QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL800, 0, 0, 1).isEmpty());
        }
        // One warning for the copy, although two entries named it.
        QCOMPARE(capture.linesOf(QtWarningMsg),
                 QStringList{"Stored firmware copy \"" + copy + "\" does not match its MD5 digest; kept it as \"" + copy
                             + ".changed-1\""});
        QCOMPARE(read_file(copy + ".changed-1"), QByteArray("changed content"));
        QVERIFY(!QFile::exists(copy));
        // The emptied type stays in the manifest as an empty array; its key is not removed.
        QCOMPARE(readManifest(), (QJsonObject{{"orvanel600", QJsonArray{orvanelEntry("3.0.0", good)}},
                                              {"orvanel800", QJsonArray()}}));

        // Changed again: kept beside the first; the package added again is stored again.
        QVERIFY(writeFile("data/catalog/" + name, "changed again").size() > 0);
        QString const package = writeFile("package.tvb", content);
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
            QCOMPARE(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).size(), 2);
        }
        // The number counts up to the next free name, so the file set aside first keeps its
        // content and the new one becomes number 2.
        QCOMPARE(read_file(copy + ".changed-1"), QByteArray("changed content"));
        QCOMPARE(read_file(copy + ".changed-2"), QByteArray("changed again"));
        QCOMPARE(read_file(copy), content);
    }

    // Right before an image is extracted its copy is read again: a copy that changed or went is
    // stored again from the file its package came from in this run, or else no longer offered.
    void copyIsCheckedBeforeExtraction_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("sourceKept");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("warning");
        QString const changed = "^Stored firmware copy \".*\" does not match its MD5 digest; kept it as \".*\\.changed-1\"$";
        QString const gone = "^Stored firmware copy \".*\" is gone$";
        QTest::newRow("intact") << "none" << false << true << QString();
        // The pattern for a changed copy also demands the name it was moved to; a copy that is
        // gone has nothing to move.
        QTest::newRow("changed, source at hand") << "content" << true << true << changed;
        QTest::newRow("changed, source gone") << "content" << false << false << changed;
        QTest::newRow("removed, source at hand") << "removal" << true << true << gone;
        QTest::newRow("removed, source gone") << "removal" << false << false << gone;
    }

    void copyIsCheckedBeforeExtraction()
    {
        QFETCH(QString, change);
        QFETCH(bool, sourceKept);
        QFETCH(bool, usable);
        QFETCH(QString, warning);

        QByteArray const content = "package one";
        QString const package = writeFile("one.tvb", content);
        QString const other = writeFile("other.tvb", "package two");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
        // Two entries share one copy, for hardware versions 1 and 2, and the third add brings in
        // another package as a control that must stay offered in every row.
        QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 2)));
        QVERIFY(catalog.addOrUpdateFirmware(record(other, fwup::ORVANEL600, {3, 0, 0}, 1)));
        // Entries are offered in the order they were added, so the first is the one for 3.1.0; the
        // next check makes sure of it.
        FirmwareInfo const offered = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).at(0);
        QCOMPARE(QFileInfo(offered.filePath).fileName(), md5Name(content));
        if (change == "content")
            QVERIFY(writeFile("data/catalog/" + md5Name(content), "changed").size() > 0);
        else if (change == "removal")
            QVERIFY(QFile::remove(offered.filePath));
        if (!sourceKept)
            QVERIFY(QFile::remove(package));

        MessageCapture capture;
        // The result is whether the file may be used now. With the source at hand a lost copy is
        // restored under the same path, so the record obtained earlier stays good.
        QCOMPARE(catalog.verifyFirmwareFile(offered), usable);
        QStringList const warnings = capture.linesOf(QtWarningMsg);
        if (warning.isEmpty()) {
            QCOMPARE(warnings, QStringList());
        } else {
            // Looks at the first warning alone: where the source is gone too, another one about
            // the failed restore may follow.
            QVERIFY2(!warnings.isEmpty() && QRegularExpression(warning).match(warnings.first()).hasMatch(),
                     qPrintable(warnings.join('\n')));
        }
        if (change == "content")
            QCOMPARE(read_file(offered.filePath + ".changed-1"), QByteArray("changed"));
        QCOMPARE(QFile::exists(offered.filePath), usable);
        if (usable)
            QCOMPARE(read_file(offered.filePath), content);
        // Entries that name the copy go, at once, from the lookup and from the manifest.
        int const entries = usable ? 1 : 0;
        // With a usable copy this is 1 + 1 = 2 for hardware version 1 and 1 for version 2, and the
        // manifest holds 2 * 1 + 1 = 3 entries. Without it the figures are 1, 0 and 1, which is
        // the control package alone.
        QCOMPARE(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).size(), entries + 1);
        QCOMPARE(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 2).size(), entries);
        QCOMPARE(readManifest().value("orvanel600").toArray().size(), 2 * entries + 1);
    }

    // The file a copy is stored again from may be anything by now: only a regular file is read, and
    // nothing waits on a FIFO in its place.
    void copyIsStoredAgainOnlyFromARegularFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a FIFO") << "fifo" << "not a regular file";
        QTest::newRow("a link to a device") << "device" << "not a regular file";
        QTest::newRow("a folder") << "folder" << "a folder";
        QTest::newRow("gone") << "gone" << "it is gone";
    }

    void copyIsStoredAgainOnlyFromARegularFile()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);

        QString const package = writeFile("one.tvb", "package one");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
        FirmwareInfo const offered = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).at(0);
        // Both the copy and its source go, so that something else can take the source's path. The
        // catalogue still remembers that path from the add and will try it.
        QVERIFY(QFile::remove(offered.filePath) && QFile::remove(package));
        if (source == "fifo")
            QVERIFY(make_fifo(package));
        else if (source == "device")
            QVERIFY(make_symbolic_link("/dev/zero", package));
        else if (source == "folder")
            QVERIFY(QDir().mkpath(package));
        // Set up in every row, though just one of them has a FIFO at this path.
        FifoWatchdog watchdog(package);

        MessageCapture capture;
        QVERIFY(!catalog.verifyFirmwareFile(offered));
        QVERIFY2(!watchdog.stop(), "the FIFO was opened");
        // Two warnings in this order: first that the copy is gone, then why it could not be stored
        // again from the source.
        QCOMPARE(capture.linesOf(QtWarningMsg),
                 (QStringList{"Stored firmware copy \"" + offered.filePath + "\" is gone",
                              "Failed to store \"" + package + "\" again in the firmware catalog - \"" + reason + "\""}));
        QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
        QVERIFY(!QFileInfo::exists(offered.filePath));
    }

    void offeredFileThatIsNoRegularFileIsNeverOpened_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("FIFO") << false;
        QTest::newRow("link to a FIFO") << true;
    }

    // What a record names may have become a FIFO since it was parsed: opening it would hold the
    // program up for good. Nothing is stored, and the next package is.
    void offeredFileThatIsNoRegularFileIsNeverOpened()
    {
        QFETCH(bool, link);
        QString const fifo = m_tmp->filePath("offered.tvb");
        QVERIFY(make_fifo(fifo));
        // The second row reaches the FIFO through a link, so looking at the link alone would not
        // be enough to notice it.
        QString const path = link ? m_tmp->filePath("link.tvb") : fifo;
        if (link)
            QVERIFY(make_symbolic_link(fifo, path));
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        FifoWatchdog watchdog(fifo);
        QVERIFY(!catalog.addOrUpdateFirmware(record(path, fwup::ORVANEL600, {3, 1, 3}, 1)));
        QVERIFY2(!watchdog.stop(), "the catalogue waited in opening the FIFO");
        QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
        // The earlier failure must leave nothing behind that stops another package with the same
        // versions from being stored.
        QVERIFY(catalog.addOrUpdateFirmware(record(writeFile("next.tvb", "next"), fwup::ORVANEL600, {3, 1, 3}, 1)));
    }

    // A record that names no file of the catalogue is not the catalogue's to judge.
    void fileOutsideTheCatalogueIsNotJudged()
    {
        QString const package = writeFile("one.tvb", "package one");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        MessageCapture capture;
        // True means here that the catalogue has no objection, not that it checked anything. The
        // three records are a file outside the folder, an empty path, and a path in the folder
        // whose name is not a digest; the last file does not even exist.
        QVERIFY(catalog.verifyFirmwareFile(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
        QVERIFY(catalog.verifyFirmwareFile(record(QString(), fwup::ORVANEL600, {3, 1, 0}, 1)));
        QVERIFY(catalog.verifyFirmwareFile(record(catalogPath() + "/not-a-digest", fwup::ORVANEL600, {3, 1, 0}, 1)));
        QCOMPARE(capture.lines(), QStringList());
    }

    // A package that cannot be stored is offered for this run from its own file, with one warning that
    // says why; it is never written to the manifest, and is stored once storing works again.
    void packageThatCannotBeStoredIsOfferedForThisRun_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file in place of the folder") << "folder file" << "Not a directory";
        QTest::newRow("a folder in place of the copy") << "copy folder" << "something that is not a stored copy is in its place";
        QTest::newRow("a link in place of the copy") << "copy link" << "something that is not a stored copy is in its place";
        QTest::newRow("no room for the copy") << "size limit" << "File too large";
        QTest::newRow("a full disk") << "full disk" << "No space left on device";
    }

    void packageThatCannotBeStoredIsOfferedForThisRun()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);

        // Twice the 4096 bytes that the size-limit and full-disk rows leave, so the copy begins
        // well and then fails half-way.
        QByteArray const content(8192, 'p');
        QString const name = md5Name(content);
        QString const package = writeFile("package.tvb", content);
        QString const copy = catalogPath() + "/" + name;
        QVERIFY(QDir().mkpath(m_tmp->filePath("data")));
        // Each obstacle is in place before the catalogue is opened, except the size limit, which
        // is applied around the adds alone. The link points at the very package that is added, so
        // following it would find the right content, and it still must not be taken for a stored
        // copy.
        if (obstacle == "folder file")
            writeFile("data/catalog", "in the way");
        else if (obstacle == "copy folder")
            QVERIFY(QDir().mkpath(copy));
        else if (obstacle == "copy link")
            QVERIFY(QDir().mkpath(catalogPath()) && QFile::link(package, copy));
        // Room for half of it: the copy falls short part of the way.
        std::unique_ptr<SmallTmpfs> disk(obstacle == "full disk" ? new SmallTmpfs(catalogPath(), 64 * 1024) : nullptr);
        // Mounting needs privileges, so this row is skipped without them.
        if (disk && !disk->isValid())
            QSKIP("no file system of the test's own can be mounted here (that takes root)");
        if (disk)
            QVERIFY(disk->fillLeaving(4096));

        MessageCapture capture;
        std::unique_ptr<FilesystemFirmwareCatalog> catalog(new FilesystemFirmwareCatalog{QDir(catalogPath())});
        {
            std::unique_ptr<FileSizeLimit> const limit(obstacle == "size limit" ? new FileSizeLimit(4096) : nullptr);
            QVERIFY(!catalog->addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 3}, 1)));
            // A second record of the same package must fail in the same way but not warn again;
            // the two warnings counted below cover both adds.
            QVERIFY(!catalog->addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 3}, 2)));
        }
        // Filtered, because an obstacle such as a file in place of the folder can cause other
        // warnings on opening.
        QStringList const warnings = capture.linesOf(QtWarningMsg).filter(QRegularExpression("^(Failed to copy|Offering)"));
        QCOMPARE(warnings.size(), 2);
        QRegularExpressionMatch const failed =
            QRegularExpression("^Failed to copy \"(.*)\" to \"(.*)\" - \"(.+)\"$").match(warnings.at(0));
        QVERIFY2(failed.hasMatch(), qPrintable(warnings.at(0)));
        QCOMPARE(failed.captured(1), package);
        QCOMPARE(failed.captured(2), copy);
        QCOMPARE(failed.captured(3), reason);
        QCOMPARE(warnings.at(1), "Offering \"" + package + "\" for this run only, from where it is");

        for (uint8_t hardware : {1, 2}) {
            QVector<FirmwareInfo> const found = catalog->firmwareForDetector(fwup::ORVANEL600, 0, 0, hardware);
            QCOMPARE(found.size(), 1);
            // Both records are offered from the original path, and checking that file before use
            // succeeds as long as its content is unchanged.
            QCOMPARE(found.at(0).filePath, package);
            QCOMPARE(fwup::version_to_string(found.at(0).detectorVersion), QString("3.1.3"));
            QVERIFY(catalog->verifyFirmwareFile(found.at(0)));
        }
        // Firmware offered for this run must not be listed, since its file may be gone by the next
        // run.
        QVERIFY(!QFileInfo(manifestPath()).isFile());

        // Once the obstacle is gone the same package is stored and offered from its copy.
        if (obstacle == "folder file")
            QVERIFY(QFile::remove(m_tmp->filePath("data/catalog")) && QDir().mkpath(catalogPath()));
        else if (obstacle == "copy folder")
            QVERIFY(QDir().rmdir(copy));
        else if (obstacle == "copy link")
            QVERIFY(QFile::remove(copy));
        else if (obstacle == "full disk")
            QVERIFY(QFile::remove(catalogPath() + "/.filler"));
        QVERIFY(catalog->addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 3}, 1)));
        QCOMPARE(catalog->firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).at(0).filePath, copy);
        // Adding the package again for hardware version 1 switches that entry to the copy. The
        // entry for version 2 was not added again, so it still points at the original file and is
        // absent from the manifest, which therefore holds one entry.
        QCOMPARE(catalog->firmwareForDetector(fwup::ORVANEL600, 0, 0, 2).at(0).filePath, package);
        QCOMPARE(read_file(copy), content);
        QCOMPARE(readManifest().value("orvanel600").toArray().size(), 1);
    }

    // The package's own file is offered only while it holds what was added.
    void packageKeptForThisRunThatChangesIsNoLongerOffered()
    {
        QString const package = writeFile("package.tvb", "package");
        // A plain file named like the parent folder keeps the catalogue folder from being created,
        // so the package cannot be stored.
        writeFile("data", "in the way of the data folder");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(!catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 3}, 1)));
        FirmwareInfo const offered = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).at(0);
        // Same path, other content: the catalogue has to remember what the file held when it was
        // added, because the path alone does not show the change.
        writeFile("package.tvb", "changed");

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Firmware file \".*package.tvb\" changed since it was "
                                                              "catalogued; no longer offering it$"));
        QVERIFY(!catalog.verifyFirmwareFile(offered));
        QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
    }

    // Kept for this run, a package takes over the stored entry of the same versions, as a stored one would.
    void packageKeptForThisRunTakesOverTheEntryOfItsVersions()
    {
        QString const first = writeFile("first.tvb", "first build");
        // Twice the size limit used below, so its copy fails while that of the small first package
        // went in before the limit applied.
        QString const second = writeFile("second.tvb", QByteArray(8192, 's'));
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(catalog.addOrUpdateFirmware(record(first, fwup::ORVANEL600, {3, 1, 0}, 1)));
        QVERIFY(catalog.addOrUpdateFirmware(record(first, fwup::ORVANEL600, {3, 0, 0}, 1)));
        {
            FileSizeLimit const limit(4096);
            QVERIFY(!catalog.addOrUpdateFirmware(record(second, fwup::ORVANEL600, {3, 1, 0}, 1)));
        }
        QVector<FirmwareInfo> const found = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1);
        QCOMPARE(found.size(), 2);
        // The package takes over the position as well as the versions: it comes first, where the
        // entry for 3.1.0 was, and the entry for 3.0.0 still names the first package's copy.
        QCOMPARE(found.at(0).filePath, second);
        QCOMPARE(QFileInfo(found.at(1).filePath).fileName(), md5Name("first build"));
    }

    void createsMissingDirectoryAndStartsEmpty()
    {
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QVERIFY(QFileInfo(catalogPath()).isDir());
            QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
        }
        // Nothing changed, so nothing is written.
        QVERIFY(!QFile::exists(manifestPath()));
    }

    void directoryThatCannotBeCreated()
    {
        // No folder can be created below a plain file. The constructor reports this with a warning
        // and does not throw, and a later add returns false.
        QString const blocker = writeFile("blocker", "a plain file");
        QString const package = writeFile("package.tvb", "package");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Failed to create firmware catalog at \".*blocker/catalog\"$"));
        FilesystemFirmwareCatalog catalog{QDir(blocker + "/catalog")};
        QVERIFY(!catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
    }

    // A manifest that cannot be read is moved aside before anything is saved, and never replaced:
    // the entries it may still hold (and so the copies they name) can be recovered by hand.
    void unreadableManifestIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("sparseSize"); // when set, the file is this large and mostly holes
        QTest::newRow("cut short") << QByteArray("{ \"orvanel600\": [ {\"detectorVersion\": ") << qint64(0);
        // The explicit length of 13 is needed because the text starts with a zero byte, at which a
        // plain C string would already end.
        QTest::newRow("garbage") << QByteArray("\x00\xff\xfe\x01 not json", 13) << qint64(0);
        QTest::newRow("top-level array") << QByteArray("[ {\"orvanel600\": []} ]") << qint64(0);
        // The byte 0xC3 opens a two-byte sequence, but 0x28 cannot continue one.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"orvanel600\": [], \"k\xc3\x28\": []}") << qint64(0);
        QTest::newRow("deep nesting") << QByteArray("{\"a\":").append(QByteArray(5000, '[')) << qint64(0);
        // Valid JSON at the start, so the size is what makes this manifest unreadable. Growing the
        // file leaves a hole, so 65 MiB take next to no disk space.
        QTest::newRow("too large to read") << QByteArray("{\"orvanel600\": []}") << qint64(65 * 1024 * 1024);
    }

    void unreadableManifestIsKeptAside()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, sparseSize);
        auto writeBadManifest = [&] {
            writeManifest(text);
            if (sparseSize > 0)
                QVERIFY(QFile(manifestPath()).resize(sparseSize));
        };
        QString const firstAside = manifestPath() + ".unreadable-1";
        QString const secondAside = manifestPath() + ".unreadable-2";
        QString const package = writeFile("package.tvb", "package");
        writeBadManifest();
        // Where the file is mostly a hole its size is the means of telling that it was moved
        // whole; the smaller texts are also compared byte for byte at the end.
        qint64 const badSize = QFileInfo(manifestPath()).size();

        MessageCapture capture;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
            // The move happens on opening, before anything is added, and no empty manifest is
            // written in its place.
            QVERIFY(!QFile::exists(manifestPath()));
            QCOMPARE(QFileInfo(firstAside).size(), badSize);
        }
        QVERIFY(!QFile::exists(manifestPath())); // nothing to save
        QVERIFY(capture.lines().filter(QRegularExpression("^Kept the unreadable firmware catalog manifest as ")).size() == 1);

        // A second bad manifest goes beside the first, which stays as it was; an add then saves.
        writeBadManifest();
        {
            // The first free number is used, so this one becomes number 2, and number 1 keeps its
            // size and content.
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QCOMPARE(QFileInfo(secondAside).size(), badSize);
            QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
        }
        QCOMPARE(readManifest().keys(), QStringList{"orvanel600"});
        QCOMPARE(readManifest().value("orvanel600").toArray().size(), 1);
        QCOMPARE(QFileInfo(firstAside).size(), badSize);
        if (sparseSize == 0) {
            QCOMPARE(read_file(firstAside), text);
            QCOMPARE(read_file(secondAside), text);
        }
        // The complete list of the folder: one copy, the new manifest and the two kept files, with
        // no temporary file left over.
        QCOMPARE(folderContent(), (QStringList{md5Name("package"), s_manifest, QString(s_manifest) + ".unreadable-1",
                                               QString(s_manifest) + ".unreadable-2"}));
    }

    // An empty manifest holds nothing to lose: it is simply replaced at the first add.
    void emptyManifestIsReplaced()
    {
        writeManifest(QByteArray());
        QString const package = writeFile("package.tvb", "package");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
        QCOMPARE(readManifest().value("orvanel600").toArray().size(), 1);
        // No file was set aside: an empty manifest is not treated as an unreadable one.
        QCOMPARE(folderContent(), (QStringList{md5Name("package"), s_manifest}));
    }

    // When the bad manifest cannot be moved aside (every name taken), it is not replaced either.
    void unreadableManifestThatCannotBeMovedIsNotReplaced()
    {
        writeManifest("not json");
        // Takes all names from 1 to 1000. Opening a temporary QFile for writing creates the file,
        // and its destructor closes it at once. The catalogue has to give up here and not
        // overwrite one of them.
        for (int number = 1; number <= 1000; ++number)
            QVERIFY(QFile(QStringLiteral("%1.unreadable-%2").arg(manifestPath()).arg(number)).open(QIODevice::WriteOnly));
        QString const package = writeFile("package.tvb", "package");
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not replacing the unreadable firmware catalog manifest "));
            // The add fails because its entry could not be saved without destroying the old
            // manifest.
            QVERIFY(!catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
        }
        QCOMPARE(read_file(manifestPath()), QByteArray("not json"));
    }

    // Entries are kept only when their name is a digest of 32 lower-case hexadecimal digits and a
    // regular file of that name is in the folder: no record may point outside the folder, at the
    // folder itself or through a link. Nothing in or beside the folder is touched.
    void entriesThatDoNotNameAStoredCopyAreDropped_data()
    {
        QTest::addColumn<QByteArray>("name"); // the JSON value of "firmwareMd5Checksum", empty: no member
        QTest::addColumn<QString>("create");  // what the fixture puts in the folder under that name
        QTest::addColumn<bool>("badName");
        QTest::newRow("parent folder file") << QByteArray("\"../outside.txt\"") << "" << true;
        QTest::newRow("far up") << QByteArray("\"../../../../etc/passwd\"") << "" << true;
        QTest::newRow("absolute path") << QByteArray("\"/etc/hostname\"") << "" << true;
        QTest::newRow("dot dot") << QByteArray("\"..\"") << "" << true;
        QTest::newRow("dot") << QByteArray("\".\"") << "" << true;
        QTest::newRow("empty name") << QByteArray("\"\"") << "" << true;
        QTest::newRow("missing name") << QByteArray() << "" << true;
        QTest::newRow("numeric name") << QByteArray("5") << "" << true;
        QTest::newRow("null name") << QByteArray("null") << "" << true;
        // This file and the one with 31 digits exist under the given names, so the entries can be
        // refused just for the form of the name. Lower case matters because that is how the
        // catalogue writes its names.
        QTest::newRow("upper-case digest") << QByteArray("\"0123456789ABCDEF0123456789ABCDEF\"") << "file" << true;
        QTest::newRow("31 digits") << QByteArray("\"0123456789abcdef0123456789abcde\"") << "file" << true;
        QTest::newRow("digest with a path") << QByteArray("\"sub/0123456789abcdef0123456789abcdef\"") << "" << true;
        // These last three names are well formed, so what is found under them in the folder
        // decides: a folder, a link, or nothing.
        QTest::newRow("digest naming a folder") << QByteArray("\"0123456789abcdef0123456789abcdef\"") << "dir" << false;
        QTest::newRow("digest naming a link out") << QByteArray("\"0123456789abcdef0123456789abcdef\"") << "link" << false;
        QTest::newRow("digest without a file") << QByteArray("\"0123456789abcdef0123456789abcdef\"") << "" << false;
    }

    void entriesThatDoNotNameAStoredCopyAreDropped()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, create);
        QFETCH(bool, badName);

        QByteArray const outside = "outside the catalogue";
        QVERIFY(QDir().mkpath(m_tmp->filePath("data")));
        QString const outsidePath = writeFile("data/outside.txt", outside);
        QString const good = storeCopy("stored package");
        // Decodes the JSON string by wrapping it in an array, since a document needs an array or
        // object at the top. Values that are not strings give an empty target, and none of those
        // rows creates a file.
        QString const target = name.startsWith('"') ? QJsonDocument::fromJson("[" + name + "]").array().at(0).toString()
                                                    : QString();
        if (create == "file") {
            QFile file(catalogPath() + "/" + target);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (create == "dir")
            QVERIFY(QDir(catalogPath()).mkdir(target));
        else if (create == "link")
            QVERIFY(QFile::link(outsidePath, catalogPath() + "/" + target));

        QJsonObject const kept = orvanelEntry("3.1.0", good);
        // Put together as text and not through QJsonObject, so that the value goes in exactly as
        // the row gives it. Position 1 is just after the opening brace, ahead of the other
        // members.
        QByteArray hostile = QJsonDocument(orvanelEntry("3.0.0", QJsonValue::Undefined)).toJson(QJsonDocument::Compact);
        if (!name.isEmpty())
            hostile.insert(1, "\"firmwareMd5Checksum\": " + name + ", ");
        // The bad entry stands before and after the good one, so removing entries must not skip
        // the next one or take its neighbour along.
        writeManifest("{\"orvanel600\": [" + hostile + ", " + QJsonDocument(kept).toJson(QJsonDocument::Compact)
                      + ", " + hostile + "]}");
        QStringList const before = folderContent();

        MessageCapture capture;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QVector<FirmwareInfo> const found = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1);
            QCOMPARE(found.size(), 1);
            QCOMPARE(found.at(0).filePath, QDir(catalogPath()).absoluteFilePath(good));
        }
        QCOMPARE(readManifest(), (QJsonObject{{"orvanel600", QJsonArray{kept}}}));
        // Neither a file nor a folder may disappear or appear, even when its name stood in a
        // dropped entry.
        QCOMPARE(folderContent(), before);
        QCOMPARE(read_file(outsidePath), outside);
        // The message counts both bad entries and appears for malformed names alone; well-formed
        // names that lead to no usable copy do not get it.
        QCOMPARE(capture.lines().contains("Dropped 2 firmware catalog entries whose file name is not an MD5 digest"),
                 badName);
    }

    // A manifest whose entries all name stored copies is left as it is, byte for byte, by opening
    // the catalogue and by adding a package it already holds.
    void unchangedCatalogueIsNotRewritten()
    {
        QByteArray const content = "stored package";
        QString const package = writeFile("package.tvb", content);
        // Written in compact form, while the catalogue saves with indentation. Any save would
        // therefore change the bytes, even if the content stayed the same.
        QByteArray const compact = QJsonDocument(QJsonObject{{"orvanel600", QJsonArray{orvanelEntry("3.1.0", storeCopy(content))}}})
                                       .toJson(QJsonDocument::Compact);
        writeManifest(compact);
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            // The same content, versions and block as the entry already has, so the add succeeds
            // with nothing to save.
            QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::ORVANEL600, {3, 1, 0}, 1)));
            QCOMPARE(read_file(manifestPath()), compact);
        }
        QCOMPARE(read_file(manifestPath()), compact);
    }

    // Temporary files of saves killed before they committed go when the catalogue is opened; files
    // that only look alike stay, a user's "firmware_file_catalog.json.backup" among them.
    void leftoversOfUnfinishedSavesAreRemoved()
    {
        QString const stored = storeCopy("stored package");
        // Names as an unfinished save leaves them: a manifest or digest name, a dot and six
        // letters of mixed case. The copy itself need not exist, as the last one shows.
        QStringList const leftovers{QString(s_manifest) + ".AbCdEf", stored + ".xQYezT", md5Name("other") + ".qWERTY"};
        // Near misses that must stay: suffixes of the wrong length or with digits, of a single
        // case or with just a leading capital like a normal word, a name without the dot, and one
        // that begins with neither the manifest's name nor a digest.
        QStringList const others{QString(s_manifest) + ".unreadable-1", QString(s_manifest) + ".abc", stored + ".abcdefg",
                                 "notes.txt.AbCdEf", "firmware_file_catalog.jsonXAbCdEf", QString(s_manifest) + ".backup",
                                 QString(s_manifest) + ".Backup", stored + ".x1Y2z3", md5Name("other") + ".QWERTY"};
        for (QString const &name : leftovers + others)
            QVERIFY(QFile(catalogPath() + "/" + name).open(QIODevice::WriteOnly));
        // A folder stays too; its suffix also has six letters, but all of them are in lower case.
        QVERIFY(QDir(catalogPath()).mkdir(md5Name("folder") + ".folder"));

        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QStringList expected = others;
        expected << stored << md5Name("folder") + ".folder";
        expected.sort();
        QCOMPARE(folderContent(), expected);
    }

    // A member that is not an array becomes an empty one; an entry whose copy is gone is dropped, and
    // so is one without a checksum, which would name the folder itself.
    void loadRepairsTheManifest()
    {
        QByteArray const content = "stored package";
        QString const name = md5Name(content);
        QDir().mkpath(catalogPath());
        QFile stored(catalogPath() + "/" + name);
        QVERIFY(stored.open(QIODevice::WriteOnly));
        stored.write(content);
        stored.close();

        QJsonObject present{{"detectorVersion", "3.1.0"}, {"firmwareMd5Checksum", name},
                            {"podVersion", "0.0.0"}, {"hardwareVersion", 1},
                            {"internalPath", "TVBv3::0"}};
        QJsonObject gone = present;
        // A well-formed digest for which there is no file, so the entry fails for the missing copy
        // and not for its name.
        gone.insert("firmwareMd5Checksum", QString(32, QChar('0')));
        gone.insert("detectorVersion", "3.0.0");
        QJsonObject noChecksum = present;
        noChecksum.remove("firmwareMd5Checksum");
        noChecksum.insert("detectorVersion", "2.9.0");

        QJsonObject manifest;
        // Four of the five entries must go, at the start, in the middle and at the end, two of
        // them with another bad one next to them.
        manifest.insert("orvanel600", QJsonArray{gone, present, gone, noChecksum, gone});
        manifest.insert("nullMember", QJsonValue());
        manifest.insert("numberMember", 5);
        manifest.insert("objectMember", QJsonObject{{"a", 1}});
        writeManifest(QJsonDocument(manifest).toJson());

        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            QVector<FirmwareInfo> const found = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1);
            QCOMPARE(found.size(), 1);
            QCOMPARE(found.at(0).filePath, QDir(catalogPath()).absoluteFilePath(name));
            QCOMPARE(fwup::version_to_string(found.at(0).detectorVersion), QString("3.1.0"));
            QCOMPARE(found.at(0).internalPath, QString("TVBv3::0"));
        }
        QJsonObject const saved = readManifest();
        QCOMPARE(saved.value("orvanel600").toArray(), (QJsonArray{present}));
        // Members that are not arrays are not dropped from the manifest; their keys remain, each
        // with an empty array.
        QCOMPARE(saved.value("nullMember"), QJsonValue(QJsonArray()));
        QCOMPARE(saved.value("numberMember"), QJsonValue(QJsonArray()));
        QCOMPARE(saved.value("objectMember"), QJsonValue(QJsonArray()));
    }

    void addingTheSameFileTwiceKeepsOneCopyAndOneEntry()
    {
        QByteArray const content = "package one";
        QString const package = writeFile("one.tvb", content);
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        // The second block of a package for hardware version 2, so neither value is the one that
        // most other tests use.
        FirmwareInfo const info = record(package, fwup::ORVANEL800, {3, 1, 3}, 2, "TVBv3::1");

        // Announced messages must appear with exactly this text. The first record of a type is
        // logged as added and then updated, the same record again as updated alone.
        QTest::ignoreMessage(QtDebugMsg, "added entry");
        QTest::ignoreMessage(QtDebugMsg, "Updating catalogue entry for orvanel800 - HW: 2, PodHw: 0, "
                                         "GprHw: 0, DetSw: 3.1.3, PodSw: 0.0.0");
        QVERIFY(catalog.addOrUpdateFirmware(info));
        QTest::ignoreMessage(QtDebugMsg, "Updating catalogue entry for orvanel800 - HW: 2, PodHw: 0, "
                                         "GprHw: 0, DetSw: 3.1.3, PodSw: 0.0.0");
        QVERIFY(catalog.addOrUpdateFirmware(info));

        // The copy is named by its content, so the second add finds it there and does not make
        // another.
        QCOMPARE(storedFiles(), QStringList{md5Name(content)});
        QCOMPARE(QFile(catalogPath() + "/" + md5Name(content)).size(), qint64(content.size()));
        QJsonObject const manifest = readManifest();
        QCOMPARE(manifest.value("orvanel800").toArray(),
                 (QJsonArray{QJsonObject{{"detectorVersion", "3.1.3"},
                                         {"firmwareMd5Checksum", md5Name(content)},
                                         {"podVersion", "0.0.0"},
                                         {"hardwareVersion", 2},
                                         {"internalPath", "TVBv3::1"}}}));

        // A copy in the catalogue outlives the file it came from.
        QVERIFY(QFile::remove(package));
        QVector<FirmwareInfo> const found = catalog.firmwareForDetector(fwup::ORVANEL800, 0, 0, 2);
        QCOMPARE(found.size(), 1);
        QFile copy(found.at(0).filePath);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), content);
    }

    void sameVersionsFromAnotherFileReplaceTheEntry()
    {
        QString const first = writeFile("first.tvb", "first build");
        QString const second = writeFile("second.tvb", "second build");
        QString const other = writeFile("other.tvb", "other version");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(catalog.addOrUpdateFirmware(record(first, fwup::ORVANEL600, {3, 1, 0}, 1)));
        // A type that already has entries gets a further one by appending, which is logged
        // differently from the first entry of a type.
        QTest::ignoreMessage(QtDebugMsg, "Appending catalogue entry for orvanel600 - HW: 1, PodHw: 0, "
                                         "GprHw: 0, DetSw: 3.0.9, PodSw: 0.0.0");
        QVERIFY(catalog.addOrUpdateFirmware(record(other, fwup::ORVANEL600, {3, 0, 9}, 1)));
        QVERIFY(catalog.addOrUpdateFirmware(record(second, fwup::ORVANEL600, {3, 1, 0}, 1, "TVBv3::4")));

        QVector<FirmwareInfo> const found = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1);
        QCOMPARE(found.size(), 2);
        // The new package stands where the first one was, with its own block path, and the entry
        // for 3.0.9 keeps its place behind it.
        QCOMPARE(QFileInfo(found.at(0).filePath).fileName(), md5Name("second build"));
        QCOMPARE(found.at(0).internalPath, QString("TVBv3::4"));
        QCOMPARE(QFileInfo(found.at(1).filePath).fileName(), md5Name("other version"));
        QCOMPARE(storedFiles().size(), 3); // the replaced copy stays on disk
        QVERIFY(storedFiles().contains(md5Name("first build")));
    }

    // A package's records given at once leave the catalogue as giving them one by one does: the
    // same entries taken over, appended and kept, in the same order.
    void packageAddedAtOnceAsRecordByRecord_data()
    {
        QTest::addColumn<QString>("stored"); // what the catalogue holds before
        QTest::newRow("empty catalogue") << "";
        QTest::newRow("entries of the same versions from another package") << "older package";
    }

    void packageAddedAtOnceAsRecordByRecord()
    {
        QFETCH(QString, stored);
        QString const older = writeFile("older.tvb", "older package");
        QString const package = writeFile("package.tvb", "the package");
        QVector<FirmwareInfo> records;
        // Hardware versions out of order on purpose: entries have to keep the order in which they
        // came, so sorting them would change the bytes compared below.
        for (uint8_t hardware : {3, 1, 2})
            records << record(package, fwup::ORVANEL600, {3, 1, 3}, hardware, "TVBv3::0");
        records << record(package, fwup::ORVANEL800, {3, 1, 3}, 1, "TVBv3::1")
                << record(package, fwup::ORVANEL600, {3, 1, 2}, 1, "TVBv3::2")
                << record(package, fwup::ORVANEL600, {3, 1, 3}, 1, "TVBv3::3"); // takes over TVBv3::0's
        FirmwareInfo ulvr = record(package, fwup::ULVR, {1, 2, 3}, 4, "TVBv3::4");
        // The older package's record of this type has the same version and hardware version 4, but
        // pod hardware version 0.
        ulvr.podHardwareVersion = 5;
        records << ulvr;

        // Runs the same history in a folder of its own. The catalogue closes at the end of the
        // call, so the manifests are complete when they are read.
        auto fill = [&](QString const &folder, bool atOnce) {
            FilesystemFirmwareCatalog catalog{QDir(m_tmp->filePath(folder))};
            if (!stored.isEmpty()) {
                QVERIFY(catalog.addOrUpdateFirmware(record(older, fwup::ORVANEL600, {3, 1, 3}, 2)));
                QVERIFY(catalog.addOrUpdateFirmware(record(older, fwup::ORVANEL600, {3, 0, 0}, 1)));
                QVERIFY(catalog.addOrUpdateFirmware(record(older, fwup::ULVR, {1, 2, 3}, 4)));
            }
            if (atOnce) {
                QVERIFY(catalog.addFirmwarePackage(records));
            } else {
                for (FirmwareInfo const &each : qAsConst(records))
                    QVERIFY(catalog.addOrUpdateFirmware(each));
            }
        };
        fill("at once", true);
        fill("one by one", false);
        // Both manifests are compared as bytes, which covers the order of entries as well as their
        // values.
        QByteArray const atOnce = read_file(m_tmp->filePath("at once/" + QString(s_manifest)));
        QCOMPARE(atOnce, read_file(m_tmp->filePath("one by one/" + QString(s_manifest))));
        QJsonArray const entries600 = QJsonDocument::fromJson(atOnce).object().value("orvanel600").toArray();
        // Six records are given, five of them for this type, and the last takes over the entry of
        // another, which leaves four. The older package adds two entries, one of which is taken
        // over by hardware version 2: 4 + 2 - 1 = 5.
        QCOMPARE(entries600.size(), stored.isEmpty() ? 4 : 5);
        QStringList paths;
        for (QJsonValue const &entry : entries600)
            paths << entry.toObject().value("internalPath").toString();
        // With an empty catalogue the order is hardware 3, then 1, then 2, then version 3.1.2; the
        // second path is TVBv3::3 because the last record took that entry over in place. With
        // older entries the first two are theirs: 3.1.3 for hardware 2, now from the new package,
        // and 3.0.0, left alone.
        QCOMPARE(paths, (stored.isEmpty() ? QStringList{"TVBv3::0", "TVBv3::3", "TVBv3::0", "TVBv3::2"}
                                          : QStringList{"TVBv3::0", "TVBv3::0", "TVBv3::0", "TVBv3::3", "TVBv3::2"}));
    }

    // The manifest's bytes after a history of adds, entries taken over, the same package again, a
    // manifest read back and added to, and copies that an older manifest does not list offered again.
    // The copies' names, which vary with the packages' random keys, are shown as their files' names.
    void manifestBytesOfAHistory()
    {
        QString const first = writePackage("first.tvb", {3, 1, 2}, 0x6, 1);
        QString const second = writePackage("second.tvb", {3, 1, 3}, 0x2, 2);
        // The same version as the first package but for hardware version 1 alone, so it can take
        // over one of the first package's two entries and not the other.
        QString const rebuilt = writePackage("rebuilt.tvb", {3, 1, 2}, 0x2, 3);
        QString const ulvr = writeFile("ulvr.tvb", "ulvr package");
        QString const none = writeFile("none.tvb", "no type");
        QString const pel = writeFile("pel.tvb", "pel package");
        // Reads the manifest each time it is called and puts the packages' file names in place of
        // their digests, so the expected text below can be fixed although the digests change from
        // run to run.
        auto manifest = [&] {
            QString text = QString::fromUtf8(read_file(manifestPath()));
            for (QString const &path : {first, second, rebuilt, ulvr, none, pel})
                text.replace(md5Name(read_file(path)), QFileInfo(path).fileName());
            return text;
        };
        FirmwareInfo ulvrRecord = record(ulvr, fwup::ULVR, {1, 2, 3}, 4, "TVBv3::2");
        ulvrRecord.podHardwareVersion = 5;
        ulvrRecord.gprVersion = {6, 7, 8};
        FirmwareInfo pelRecord = record(pel, fwup::PEL, {2, 0, 1}, 1, "TVBv3::1");
        pelRecord.gprHardwareVersion = 3;
        pelRecord.podVersion = {1, 1, 0};

        QByteArray older;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            addPackages(catalog, {first});
            // Taken when just the first package was listed; it is put back near the end of the
            // test.
            older = read_file(manifestPath());
            addPackages(catalog, {second});
            QVERIFY(catalog.addOrUpdateFirmware(ulvrRecord));
            QTest::ignoreMessage(QtWarningMsg, "Handled request for JSON key for a sentinel / placeholder detector type");
            QVERIFY(catalog.addOrUpdateFirmware(record(none, fwup::NONE, {1, 0, 0}, 0)));
            // The rebuilt package takes the entry for 3.1.2 on hardware version 1, in place. The
            // second package is already listed, so adding it again changes nothing.
            addPackages(catalog, {rebuilt, second});
        }
        {
            // A second catalogue reads back what the first one saved, so the text below also shows
            // that older entries pass through loading and saving unchanged.
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
            QVERIFY(catalog.addOrUpdateFirmware(pelRecord));
        }
        // Keys are in alphabetical order, both the types and the members of an entry, as
        // QJsonObject keeps them. The orvanel entries carry one hardware version and no GPR
        // version; the other types carry three hardware versions. The entries within one type stay
        // in the order in which they were added.
        QCOMPARE(manifest(), QString(R"({
    "_": [
        {
            "compatibleGprHardwareVersion": 0,
            "compatibleMdHardwareVersion": 0,
            "compatiblePodHardwareVersion": 0,
            "detectorVersion": "1.0.0",
            "firmwareMd5Checksum": "none.tvb",
            "gprVersion": "0.0.0",
            "internalPath": "TVBv3::0",
            "podVersion": "0.0.0"
        }
    ],
    "nrx6000": [
        {
            "compatibleGprHardwareVersion": 3,
            "compatibleMdHardwareVersion": 1,
            "compatiblePodHardwareVersion": 0,
            "detectorVersion": "2.0.1",
            "firmwareMd5Checksum": "pel.tvb",
            "gprVersion": "0.0.0",
            "internalPath": "TVBv3::1",
            "podVersion": "1.1.0"
        }
    ],
    "orvanel600": [
        {
            "detectorVersion": "3.1.2",
            "firmwareMd5Checksum": "rebuilt.tvb",
            "hardwareVersion": 1,
            "internalPath": "TVBv3::0",
            "podVersion": "0.0.0"
        },
        {
            "detectorVersion": "3.1.2",
            "firmwareMd5Checksum": "first.tvb",
            "hardwareVersion": 2,
            "internalPath": "TVBv3::0",
            "podVersion": "0.0.0"
        },
        {
            "detectorVersion": "3.1.3",
            "firmwareMd5Checksum": "second.tvb",
            "hardwareVersion": 1,
            "internalPath": "TVBv3::0",
            "podVersion": "0.0.0"
        }
    ],
    "pvs10": [
        {
            "compatibleGprHardwareVersion": 0,
            "compatibleMdHardwareVersion": 4,
            "compatiblePodHardwareVersion": 5,
            "detectorVersion": "1.2.3",
            "firmwareMd5Checksum": "ulvr.tvb",
            "gprVersion": "6.7.8",
            "internalPath": "TVBv3::2",
            "podVersion": "0.0.0"
        }
    ],
    "pvs10CbNoApp": [
        {
            "compatibleGprHardwareVersion": 0,
            "compatibleMdHardwareVersion": 4,
            "compatiblePodHardwareVersion": 0,
            "detectorVersion": "1.2.3",
            "firmwareMd5Checksum": "ulvr.tvb",
            "gprVersion": "6.7.8",
            "internalPath": "TVBv3::2",
            "podVersion": "0.0.0"
        }
    ],
    "pvs10UimNoApp": [
        {
            "compatibleGprHardwareVersion": 0,
            "compatibleMdHardwareVersion": 4,
            "compatiblePodHardwareVersion": 5,
            "detectorVersion": "1.2.3",
            "firmwareMd5Checksum": "ulvr.tvb",
            "gprVersion": "6.7.8",
            "internalPath": "TVBv3::2",
            "podVersion": "0.0.0"
        }
    ]
}
)"));

        // From here the manifest knows the first package alone, while the copies of all the
        // packages are still in the folder.
        writeManifest(older);
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            catalog.offerUnlistedCopies(m_parsers);
        }
        // The second package comes back because nothing listed holds its version. The rebuilt one
        // does not, since the first package's listed entry for the same version and hardware keeps
        // its place. The three files of plain text are not packages, so the parser gives no
        // records for them.
        QCOMPARE(manifest(), QString(R"({
    "orvanel600": [
        {
            "detectorVersion": "3.1.2",
            "firmwareMd5Checksum": "first.tvb",
            "hardwareVersion": 1,
            "internalPath": "TVBv3::0",
            "podVersion": "0.0.0"
        },
        {
            "detectorVersion": "3.1.2",
            "firmwareMd5Checksum": "first.tvb",
            "hardwareVersion": 2,
            "internalPath": "TVBv3::0",
            "podVersion": "0.0.0"
        },
        {
            "detectorVersion": "3.1.3",
            "firmwareMd5Checksum": "second.tvb",
            "hardwareVersion": 1,
            "internalPath": "TVBv3::0",
            "podVersion": "0.0.0"
        }
    ]
}
)"));
    }

    void ulvrRecordAlsoFillsItsPlaceholderTypes()
    {
        QString const package = writeFile("ulvr.tvb", "ulvr package");
        // All the version numbers differ, so a value that ended up in the wrong member would show.
        FirmwareInfo info = record(package, fwup::ULVR, {1, 2, 3}, 4, "TVBv3::2");
        info.podHardwareVersion = 5;
        info.gprHardwareVersion = 6;
        info.podVersion = {7, 8, 9};
        info.gprVersion = {10, 11, 12};
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(catalog.addOrUpdateFirmware(info));

        QString const name = md5Name("ulvr package");
        // The pod and GPR hardware versions are the members that vary between the three types;
        // everything else must be equal in all of them.
        auto entry = [&](int pod, int gpr) {
            return QJsonArray{QJsonObject{{"detectorVersion", "1.2.3"},
                                          {"firmwareMd5Checksum", name},
                                          {"podVersion", "7.8.9"},
                                          {"gprVersion", "10.11.12"},
                                          {"compatibleMdHardwareVersion", 4},
                                          {"compatiblePodHardwareVersion", pod},
                                          {"compatibleGprHardwareVersion", gpr},
                                          {"internalPath", "TVBv3::2"}}};
        };
        QJsonObject const manifest = readManifest();
        QCOMPARE(manifest.keys(), (QStringList{"pvs10", "pvs10CbNoApp", "pvs10UimNoApp"}));
        QCOMPARE(manifest.value("pvs10").toArray(), entry(5, 6));
        // Of the hardware versions 4, 5 and 6, this type keeps the 4 and has 0 for both pod and
        // GPR, while the next one keeps the pod's 5 and has 0 for GPR alone.
        QCOMPARE(manifest.value("pvs10CbNoApp").toArray(), entry(0, 0));
        QCOMPARE(manifest.value("pvs10UimNoApp").toArray(), entry(5, 0));
        // A lookup for the placeholder type finds the entry with pod and GPR given as 0, although
        // the record was added with 5 and 6.
        QCOMPARE(catalog.firmwareForDetector(fwup::ULVR_CB_NO_APP, 0, 0, 4).size(), 1);
    }

    void placeholderTypeIsStoredUnderUnderscore()
    {
        QString const package = writeFile("none.tvb", "no type");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QTest::ignoreMessage(QtWarningMsg,
                             "Handled request for JSON key for a sentinel / placeholder detector type");
        // The type without a key of its own is warned about but not refused: the record is stored,
        // and the add succeeds.
        QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::NONE, {1, 0, 0}, 0)));
        QCOMPARE(readManifest().keys(), QStringList{"_"});
    }

    // Arguments come GPR first, the detector's own hardware version last.
    void lookupMatchesAllThreeHardwareVersions_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("gpr");
        QTest::addColumn<int>("pod");
        QTest::addColumn<int>("hardware");
        QTest::addColumn<int>("expected");
        QTest::newRow("exact") << int(fwup::PEL) << 3 << 2 << 1 << 1;
        QTest::newRow("reversed order") << int(fwup::PEL) << 1 << 2 << 3 << 0;
        QTest::newRow("other pod") << int(fwup::PEL) << 3 << 9 << 1 << 0;
        QTest::newRow("other type") << int(fwup::KRV3030) << 3 << 2 << 1 << 0;
        // The entry for this type has no hardware members at all; they read as 0, so it matches a
        // lookup with three zeros and no other number.
        QTest::newRow("missing hardware member is 0") << int(fwup::HVL7000) << 0 << 0 << 0 << 1;
        QTest::newRow("missing hardware member is not 1") << int(fwup::HVL7000) << 0 << 0 << 1 << 0;
        // The entry holds 258, which is 256 + 2, so it matches hardware version 2.
        QTest::newRow("low 8 bits of a large number") << int(fwup::SABRECT) << 0 << 0 << 2 << 1;
    }

    void lookupMatchesAllThreeHardwareVersions()
    {
        QFETCH(int, type);
        QFETCH(int, gpr);
        QFETCH(int, pod);
        QFETCH(int, hardware);
        QFETCH(int, expected);

        QString const name = storeCopy("stored package");
        QJsonObject manifest;
        // Three different numbers for detector, pod and GPR, so that a lookup with swapped
        // arguments cannot match by chance. The string after the entry has to be passed over
        // without harm.
        manifest.insert("nrx6000", QJsonArray{QJsonObject{{"detectorVersion", "1.0.0"},
                                                          {"firmwareMd5Checksum", name},
                                                          {"compatibleMdHardwareVersion", 1},
                                                          {"compatiblePodHardwareVersion", 2},
                                                          {"compatibleGprHardwareVersion", 3}},
                                              "not an object"});
        manifest.insert("hvl7000", QJsonArray{QJsonObject{{"detectorVersion", "1.0.0"}, {"firmwareMd5Checksum", name}}});
        // This entry has no detector version either; it is offered all the same, as the lookup
        // goes by type and hardware.
        manifest.insert("rz7", QJsonArray{QJsonObject{{"compatibleMdHardwareVersion", 258}, {"firmwareMd5Checksum", name}}});
        writeManifest(QJsonDocument(manifest).toJson());

        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVector<FirmwareInfo> const found = catalog.firmwareForDetector(
            DetectorType(type), uint8_t(gpr), uint8_t(pod), uint8_t(hardware));
        QCOMPARE(found.size(), expected);
        if (expected) {
            // The record returned must repeat the numbers asked for; in the last row that means 2
            // and not 258.
            QCOMPARE(int(found.at(0).detectorType), type);
            QCOMPARE(int(found.at(0).gprHardwareVersion), gpr);
            QCOMPARE(int(found.at(0).podHardwareVersion), pod);
            QCOMPARE(int(found.at(0).hardwareVersion), hardware);
        }
    }

    // An entry's hardware number that does not fit a byte counts by its low 8 bits, in a lookup and
    // when a record of the same versions comes: the record takes the entry over, so the firmware is
    // not offered twice.
    void hardwareNumberAboveAByteCountsByItsLowByte()
    {
        writeManifest(QJsonDocument(QJsonObject{{"rz7", QJsonArray{QJsonObject{{"compatibleMdHardwareVersion", 258},
                                                                                {"detectorVersion", "1.0.0"},
                                                                                {"firmwareMd5Checksum", storeCopy("stored")}}}}})
                          .toJson());
        QString const package = writeFile("package.tvb", "package");
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        // Comparing the full 258 with 2 would miss the entry and append a second one, and a lookup
        // for hardware version 2 would then find both.
        QVERIFY(catalog.addOrUpdateFirmware(record(package, fwup::SABRECT, {1, 0, 0}, 2)));
        QVector<FirmwareInfo> const found = catalog.firmwareForDetector(fwup::SABRECT, 0, 0, 2);
        QCOMPARE(found.size(), 1);
        QCOMPARE(QFileInfo(found.at(0).filePath).fileName(), md5Name("package"));
        QCOMPARE(readManifest().value("rz7").toArray().size(), 1);
    }

    void refusesFilesItCannotRead()
    {
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(!catalog.addOrUpdateFirmware(record(m_tmp->filePath("absent.tvb"), fwup::ORVANEL600,
                                                    {3, 1, 0}, 1)));
        // A folder as the package path can be there and still not be read as a file, so it must be
        // refused just as a missing file is.
        QVERIFY(!catalog.addOrUpdateFirmware(record(m_tmp->path(), fwup::ORVANEL600, {3, 1, 0}, 1)));
        // Neither failure may leave a copy or an entry behind.
        QVERIFY(storedFiles().isEmpty());
        QVERIFY(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).isEmpty());
    }

    void whatTakesThePlaceOfAFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("warning");

        // The placeholder is filled in with what is found there, so the warning has to name the
        // kind of obstacle and not just the failure.
        QString const manifest = "^Not replacing the firmware catalog manifest \".*\" - \"%1 is in its place\"$";
        QString const copy = "^Failed to store \".*/one.tvb\" again in the firmware catalog - \"%1 is in its place\"$";
        QTest::newRow("manifest replaced by a link, then a package added")
            << "manifest" << "link" << manifest.arg("a symbolic link");
        QTest::newRow("manifest replaced by a second name of a user's file, then a package added")
            << "manifest" << "second name" << manifest.arg("a second name of another file");
        QTest::newRow("stored copy replaced by a link, then checked before an install")
            << "copy" << "link" << copy.arg("a symbolic link");
    }

    // Put there by another process while the catalogue is open: never written through, nor replaced,
    // said once; the catalogue goes on as when its file cannot be written.
    void whatTakesThePlaceOfAFileIsLeftAlone()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, warning);

        // Stands for a file of the user that has nothing to do with the catalogue. It is on the
        // same file system, which a second name for a file requires.
        QString const diary = writeFile("diary.txt", "my diary\n");
        QString const one = writePackage("one.tvb", {3, 1, 0}, 0x2);
        QString const two = writePackage("two.tvb", {3, 2, 0}, 0x2);
        MessageCapture capture;
        {
            FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
            addPackages(catalog, {one});
            // value(0) gives an empty record if nothing is offered, where at(0) would stop the
            // program.
            FirmwareInfo const offered = catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).value(0);
            QString const replaced = file == "manifest" ? manifestPath() : offered.filePath;
            QVERIFY(QFile::remove(replaced));
            // Either way, writing to the path would end up in the user's file; the second name is
            // not recognisable as a link and looks like a regular file.
            QVERIFY(kind == "link" ? make_symbolic_link(diary, replaced) : make_second_name(diary, replaced));
            // Drops what the setup logged, so that the count of warnings at the end covers the
            // failure alone.
            capture.clear();

            if (file == "manifest") {
                QVERIFY(!catalog.addFirmwarePackage(m_parsers.first()->parseFile(two)));
            } else {
                // The source package is still there and could be stored again; what prevents it is
                // the link in the copy's place, and so the entry is withdrawn.
                QVERIFY(!catalog.verifyFirmwareFile(offered));
                QCOMPARE(catalog.firmwareForDetector(fwup::ORVANEL600, 0, 0, 1).size(), 0);
            }
            QCOMPARE(QFileInfo(replaced).isSymLink(), kind == "link");
            // A second name cannot be told by isSymLink. If the manifest had been replaced by a
            // new file, the size would no longer be that of the user's file.
            if (kind == "second name")
                QCOMPARE(QFileInfo(replaced).size(), QFileInfo(diary).size());
        }
        QCOMPARE(read_file(diary), QByteArray("my diary\n"));
        QStringList const warnings = capture.linesOf(QtWarningMsg).filter(QRegularExpression(warning));
        QVERIFY2(warnings.size() == 1, qPrintable(capture.linesOf(QtWarningMsg).join('\n')));
        // What is in the copy's place is not called gone.
        QVERIFY2(capture.linesOf(QtWarningMsg).filter(" is gone").isEmpty(),
                 qPrintable(capture.linesOf(QtWarningMsg).join('\n')));
    }

    // A write that fails part-way (here: the file-size limit, as on a full disk) leaves the
    // previous manifest whole and no partial copy behind.
    void failedWritesLeaveThePreviousStateWhole()
    {
        QString const first = writeFile("first.tvb", "first");
        QString const small = writeFile("small.tvb", "small");
        QString const large = writeFile("large.tvb", QByteArray(64 * 1024, 'x'));
        FilesystemFirmwareCatalog catalog{QDir(catalogPath())};
        QVERIFY(catalog.addOrUpdateFirmware(record(first, fwup::ORVANEL600, {3, 1, 0}, 1)));
        QFile manifestFile(manifestPath());
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        QByteArray const before = manifestFile.readAll();
        manifestFile.close();

        {
            // Sixteen bytes more than the current manifest. The 5 bytes of the small package can
            // still be copied, but a manifest with a second entry no longer fits; the 65536 bytes
            // of the large one already fail at the copy.
            FileSizeLimit limit(before.size() + 16);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to write manifest - .+"));
            QVERIFY(!catalog.addOrUpdateFirmware(record(small, fwup::ORVANEL600, {3, 1, 1}, 1)));
            QVERIFY(!catalog.addOrUpdateFirmware(record(large, fwup::ORVANEL600, {3, 1, 2}, 1)));
        }
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        QCOMPARE(manifestFile.readAll(), before);
        QVERIFY(!storedFiles().contains(md5Name(QByteArray(64 * 1024, 'x'))));
        // The manifest, the first copy and the small one, whose copy went in before the manifest
        // failed. Hidden files are included so that a leftover temporary file would be counted.
        QCOMPARE(QDir(catalogPath()).entryList(QDir::Files | QDir::Hidden).size(), 3);

        // Once writing works again the same package goes in whole.
        QVERIFY(catalog.addOrUpdateFirmware(record(large, fwup::ORVANEL600, {3, 1, 2}, 1)));
        QCOMPARE(QFile(catalogPath() + "/" + md5Name(QByteArray(64 * 1024, 'x'))).size(),
                 qint64(64 * 1024));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFilesystemFirmwareCatalog)
#include "tst_filesystem_firmware_catalog.moc"
