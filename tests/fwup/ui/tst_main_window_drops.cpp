// Firmware files dropped on the main window: real drag and drop events, real TVBv3 packages from
// the package builder, the real Orvanel parser and the real catalogue in a temporary folder.
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "tests/support/firmware_package_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/support/small_tmpfs.h"
#include "window_rig.h"

#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Notes each file it is offered under its own name, then lets `inner` (if any) parse it.
class RecordingParser : public fwup::FirmwareFileParser
{
public:
    // The log is taken by reference, so two parsers given the same list write one shared sequence.
    // `inner` may be left out, which gives a parser that recognises nothing.
    RecordingParser(QString name, QStringList &log, std::shared_ptr<fwup::FirmwareFileParser> inner = {})
        : m_name(std::move(name))
        , m_log(log)
        , m_inner(std::move(inner))
    {
    }

    // Notes the offer before parsing, so a file shows in the log even when the inner parser
    // refuses it or there is none.
    QVector<fwup::FirmwareInfo> parseFile(QString const &path) override
    {
        // Only the last part of the path is logged, as in "orvanel first.tvb", so expected values
        // do not depend on the temporary folder.
        m_log << m_name + " " + QFileInfo(path).fileName();
        return m_inner ? m_inner->parseFile(path) : QVector<fwup::FirmwareInfo>();
    }
    // Refusal and fault come straight from the inner parser, so its reasons still reach the
    // window's messages. Without one, an empty text and `Fault::None` mean that this parser has
    // nothing to report.
    QString lastRefusal() const override { return m_inner ? m_inner->lastRefusal() : QString(); }
    Fault lastFault() const override { return m_inner ? m_inner->lastFault() : Fault::None; }

private:
    QString m_name;
    // Not owned: the list must outlive the parser, which the global registry keeps beyond a single
    // test.
    QStringList &m_log;
    std::shared_ptr<fwup::FirmwareFileParser> m_inner;
};

// The caller owns the result and must keep it alive while an event refers to it, because drag and
// drop events hold only a pointer to their mime data.
std::unique_ptr<QMimeData> urls(QList<QUrl> const &list)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(list);
    return mime;
}

// Ends in .tvb like a real package, so only its scheme sets it apart from the local files dropped
// beside it.
QString const webUrl = QStringLiteral("https://updates.tavrion.example/firmware/orvanel-3.1.3.tvb");

} // namespace

// Each test builds packages in the rig's folder, sends drag and drop events straight to the
// window, then checks the log, the catalogue and the page shown. The parsers sit in a global
// registry, so `useParsers()` has to fill it before a drop can be parsed.
class TestMainWindowDrops : public QObject
{
    Q_OBJECT

    fixture::BlockType blockType;
    // Built by `init()` and destroyed by `cleanup()`, so the helpers below can use it only while a
    // test runs.
    std::unique_ptr<WindowRig> rig;
    // Filled by both recording parsers through their reference to it, and emptied by
    // `useParsers()`.
    QStringList parsed;

    // Writes a package of one block into the rig's folder and returns its path. The mask has one
    // bit for each hardware version: 0x4 is bit 2 alone and gives one record, while 0x6 is bits 1
    // and 2 and gives two.
    QString package(QString const &name, int major, int minor, int patch, uint32_t hardwareMask = 0x4)
    {
        return fixture::writePackage(rig->folder.filePath(name),
                                     {fixture::block(blockType, fixture::header(uint8_t(major), uint8_t(minor),
                                                                                uint8_t(patch), hardwareMask),
                                                     package_builder::filler_image(2000))});
    }

    // Asks as a detector of hardware version 2 would, which matches the default mask 0x4 of
    // `package()`. A package with mask 0x6 therefore adds two records but shows up here once. The
    // order is the catalogue's own, so a test expecting several versions sorts them first.
    QStringList catalogued() const
    {
        QStringList versions;
        for (fwup::FirmwareInfo const &info : rig->catalog->firmwareForDetector(fwup::ORVANEL800, 0, 0, 2))
            versions << fwup::version_to_string(info.detectorVersion);
        return versions;
    }

    // Hidden entries are listed too, so that a temporary file left behind by a failed drop would
    // be noticed.
    QStringList catalogFolder() const
    {
        return rig->catalogDirectory.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // A drag event starts out ignored, so true means that the window accepted it. `sendEvent`
    // delivers synchronously, which lets the event live on the stack and be read right afterwards.
    bool dragEnter(QMimeData const &mime)
    {
        QDragEnterEvent event(QPoint(480, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&rig->window, &event);
        return event.isAccepted();
    }

    // The action the window answers a drag of those possible actions with; IgnoreAction when it
    // refuses the drag. The modifiers make the drag propose one of them.
    Qt::DropAction dragEnterAction(QMimeData const &mime, Qt::DropActions possible, Qt::KeyboardModifiers modifiers)
    {
        // Qt works out the proposed action from the possible actions and the modifiers when the
        // event is constructed. What is read back afterwards is the window's answer, if it
        // accepted.
        QDragEnterEvent event(QPoint(480, 300), possible, &mime, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(&rig->window, &event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    }

    // Sends the drop alone, without the drag that comes before it, so a caller first checks
    // `dragEnterAction()` with the same arguments. An accepted drop also fills the catalogue.
    Qt::DropAction dropAction(QMimeData const &mime, Qt::DropActions possible, Qt::KeyboardModifiers modifiers)
    {
        QDropEvent event(QPointF(480, 300), possible, &mime, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(&rig->window, &event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    }

    // As a drag ends over the window: a drop reaches it only after it took the drag.
    void drop(QMimeData const &mime)
    {
        // `QVERIFY` returns from this helper only: a refused drag is recorded as a failure and the
        // drop is not sent, but the calling test goes on to its next line.
        QVERIFY(dragEnter(mime));
        QDropEvent event(QPointF(480, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&rig->window, &event);
    }

    // The temporary mime data lives until the end of the full expression, and so until the drop
    // has been handled.
    void drop(QString const &path) { drop(*urls({QUrl::fromLocalFile(path)})); }

private slots:
    // Registered once for the whole run. `package()` builds blocks of this type and `useParsers()`
    // gives its id and key to the parser, so the two must go on using the same one.
    void initTestCase() { blockType = fixture::registerBlockType("TSTDROP1"); }

    // Qt Test calls this before each data row as well as each plain test, so no row sees the
    // catalogue of the one before.
    void init()
    {
        rig = std::make_unique<WindowRig>();
        useParsers();
    }

    // Replaces whatever the registry holds with two recording parsers. It is separate from
    // `init()` because a test that builds its own rig calls it again.
    void useParsers()
    {
        parsed.clear();
        auto orvanel = std::make_shared<fwup::OrvanelFirmwareFileParser>(fwup::ORVANEL800, blockType.id,
                                                                         blockType.credentials.key);
        // The registry is global and outlives the rig. Without this, parsers from the previous row
        // would stay and log every file once more.
        fwup::global_firmware_file_parser_registry().clear();
        fwup::global_firmware_file_parser_registry().append(
            QSharedPointer<RecordingParser>::create("orvanel", parsed, orvanel));
        // Second in the registry and with no inner parser, it shows that a file goes on to later
        // parsers even after the first has found firmware in it.
        fwup::global_firmware_file_parser_registry().append(QSharedPointer<RecordingParser>::create("other", parsed));
    }

    // Qt Test calls this after a failed or skipped test too, so the window never survives into the
    // next one.
    void cleanup() { rig.reset(); }

    void dragIsTakenOnlyWhileSearching_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QStringList>("offered"); // "file" for a local file, else the URL itself
        QTest::addColumn<bool>("accepted");

        State const searching = FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR;
        QTest::newRow("searching, a file") << searching << QStringList{"file"} << true;
        QTest::newRow("searching, two files") << searching << QStringList{"file", "file"} << true;
        // One local file in the list is enough for the drag to be taken; the web URL beside it
        // does not spoil it.
        QTest::newRow("searching, a web URL then a file") << searching << QStringList{webUrl, "file"} << true;
        QTest::newRow("searching, web URLs") << searching << QStringList{webUrl, "ftp://example.org/a.tvb"} << false;
        QTest::newRow("searching, no URL") << searching << QStringList{} << false;
        // Each of these rows offers the very file that is accepted while searching, so the state
        // alone can cause the refusal.
        for (State state : {FirmwareUpdateStateMachine::IDLE, FirmwareUpdateStateMachine::MULTIPLE_DETECTORS_FOUND,
                            FirmwareUpdateStateMachine::NO_UPDATES_AVAILABLE,
                            FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION,
                            FirmwareUpdateStateMachine::INSTALLING_FIRMWARE, FirmwareUpdateStateMachine::FAILED})
            QTest::addRow("%s, a file", qPrintable(FirmwareUpdateStateMachine::stateToString(state)))
                << state << QStringList{"file"} << false;
    }

    void dragIsTakenOnlyWhileSearching()
    {
        QFETCH(State, state);
        QFETCH(QStringList, offered);
        QFETCH(bool, accepted);
        // Idle is reached by aborting the update process; the rig drives the machine to the other
        // states.
        if (state == FirmwareUpdateStateMachine::IDLE)
            rig->machine->abortUpdateProcess();
        else
            rig->reach(state);

        QString const file = package("offered.tvb", 3, 1, 3);
        QList<QUrl> list;
        for (QString const &entry : offered)
            list << (entry == "file" ? QUrl::fromLocalFile(file) : QUrl(entry));
        std::unique_ptr<QMimeData> const mime = urls(list);
        // With no URLs, the path is offered as plain text instead: text that happens to name a
        // real package must not count as a file.
        if (offered.isEmpty())
            mime->setText(file);
        QCOMPARE(dragEnter(*mime), accepted);
    }

    void dropIsACopy_data()
    {
        QTest::addColumn<int>("possible");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("taken");

        // The flags travel as plain integers in the data table and are turned back into Qt flags
        // in the test.
        int const all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QTest::newRow("copy proposed") << all << int(Qt::ControlModifier) << true;
        QTest::newRow("move proposed") << all << int(Qt::ShiftModifier) << true;
        QTest::newRow("link proposed") << all << int(Qt::AltModifier) << true;
        QTest::newRow("copy or move, nothing held") << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::NoModifier) << true;
        QTest::newRow("move only") << int(Qt::MoveAction) << int(Qt::NoModifier) << false;
        QTest::newRow("move or link") << int(Qt::MoveAction | Qt::LinkAction) << int(Qt::ShiftModifier) << false;
    }

    // The window only reads the file: whatever the source proposes, it takes a copy, so that a
    // source that honours a move does not delete the user's package; a drag that offers no copy
    // is refused and its file left alone.
    void dropIsACopy()
    {
        QFETCH(int, possible);
        QFETCH(int, modifiers);
        QFETCH(bool, taken);
        auto const actions = Qt::DropActions(possible);
        auto const held = Qt::KeyboardModifiers(modifiers);

        std::unique_ptr<QMimeData> const mime = urls({QUrl::fromLocalFile(package("offered.tvb", 3, 1, 3))});
        Qt::DropAction const expected = taken ? Qt::CopyAction : Qt::IgnoreAction;
        QCOMPARE(dragEnterAction(*mime, actions, held), expected);
        // A refused drag is never followed by a drop, so there is nothing more to check in these
        // rows.
        if (!taken)
            return;
        // With Shift held the source proposes a move, yet the answer must still be a copy. The
        // catalogue is then checked to show that the package really was read.
        QCOMPARE(dropAction(*mime, actions, held), Qt::CopyAction);
        QCOMPARE(catalogued(), QStringList({"3.1.3"}));
    }

    // Each file goes to every parser in turn, files in their order; web URLs are passed over.
    void droppedPackagesLandInTheCatalogue()
    {
        QString const first = package("first.tvb", 3, 1, 3);
        QString const second = package("second.tvb", 2, 10, 0);
        std::unique_ptr<QMimeData> const mime =
            urls({QUrl::fromLocalFile(first), QUrl(webUrl), QUrl::fromLocalFile(second)});
        MessageCapture log;
        drop(*mime);
        QCOMPARE(log.linesOf(QtInfoMsg),
                 QStringList({"Dropped file \"" + first + "\" added 1 firmware records to the catalogue",
                              "Dropped file \"" + second + "\" added 1 firmware records to the catalogue"}));

        // Two files and two parsers give four entries, grouped by file. The web URL dropped
        // between them leaves none.
        QCOMPARE(parsed, QStringList({"orvanel first.tvb", "other first.tvb", "orvanel second.tvb",
                                      "other second.tvb"}));
        QStringList versions = catalogued();
        versions.sort();
        QCOMPARE(versions, QStringList({"2.10.0", "3.1.3"}));
        QCOMPARE(rig->page(), QString("pagePleaseConnect"));

        // The next detector identified is offered the newest of them.
        fwup::DetectorIdentity detector = unit(fwup::ORVANEL800);
        // Hardware version 2 is the one that mask 0x4 covers, and software 2.0.0 is older than
        // both packages, so 2.10.0 and 3.1.3 are both candidates and the window has to choose.
        detector.hardwareVersion = 2;
        detector.podHardwareVersion = 0;
        detector.gprHardwareVersion = 0;
        detector.softwareVersion = version(2, 0, 0);
        rig->plugIn(detector);
        rig->poll();
        QCOMPARE(rig->page(), QString("pageUpdatesAvailable"));
        QCOMPARE(rig->text("updatesAvailPageNewVersionLabel"), QString("New software version: 3.1.3"));
    }

    void badDropAddsNothing_data()
    {
        QTest::addColumn<QString>("kind");
        // Each name selects a branch in the test that prepares the path. "missing" has no branch,
        // so nothing exists there when it is dropped.
        for (char const *kind : {"not a package", "empty", "cut short", "damaged", "another block type", "unreadable",
                                 "link to nothing", "huge", "folder", "pipe", "missing"})
            QTest::newRow(kind) << QString(kind);
    }

    // Nothing lands in the catalogue and the window goes on taking good files.
    void badDropAddsNothing()
    {
        QFETCH(QString, kind);
        QString const path = rig->folder.filePath("bad");
        auto write = [&path](QByteArray const &bytes) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        };

        if (kind == "not a package") {
            // The script line comes first, so the check of the magic number at the start of the
            // file is the one that fails.
            write(QByteArray(4096, 'x').prepend("#!/bin/sh\n"));
        } else if (kind == "empty") {
            write(QByteArray());
        } else if (kind == "cut short") {
            // The image alone is 2000 bytes, so 600 bytes keep the main header but fall short of
            // the length it declares.
            write(read_file(package("whole.tvb", 3, 1, 3)).left(600));
        } else if (kind == "damaged") {
            QByteArray bytes = read_file(package("whole.tvb", 3, 1, 3));
            // Flipping one bit of the last byte leaves the length and the headers as they were, so
            // only the CRC of the block data can reveal the damage.
            bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
            write(bytes);
        } else if (kind == "another block type") {
            // A well-formed package whose block type is not the one given to the parser. The
            // loader has no error to report, so the expected message ends without a reason in
            // brackets.
            fixture::BlockType const other = fixture::registerBlockType("TSTDROP2");
            fixture::writePackage(path, {fixture::block(other, fixture::header(3, 1, 3, 0x4),
                                                        package_builder::filler_image(100))});
        } else if (kind == "unreadable") {
            // Root is not held back by permission bits, so the failure cannot be produced for it.
            if (geteuid() == 0)
                QSKIP("root reads every file");
            QVERIFY(QFile::copy(package("whole.tvb", 3, 1, 3), path));
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        } else if (kind == "link to nothing") {
            QVERIFY(QFile::link(rig->folder.filePath("gone.tvb"), path));
        } else if (kind == "huge") {
            // A real package's headers at the start of 3 GiB, most of it a hole.
            QVERIFY(QFile::copy(package("whole.tvb", 3, 1, 3), path));
            // 3 << 30 is 3221225472, more than a 32-bit int can hold, hence the `qint64`. The
            // length no longer agrees with the main header, which gives the same loader text as a
            // file cut short.
            QFile file(path);
            QVERIFY(file.resize(qint64(3) << 30));
        } else if (kind == "folder") {
            // The folder holds a good package, so an empty catalogue shows that dropped folders
            // are not searched.
            QVERIFY(QDir(rig->folder.path()).mkdir("bad"));
            package("bad/inside.tvb", 3, 1, 3);
        } else if (kind == "pipe") {
            // Opening a pipe for reading blocks until a writer appears, so the window has to turn
            // it away by its file type, without opening it.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }

        MessageCapture log;
        drop(path);
        QCOMPARE(catalogFolder(), QStringList());
        QCOMPARE(rig->page(), QString("pagePleaseConnect"));
        // The log says why nothing was added.
        bool const special = kind == "link to nothing" || kind == "folder" || kind == "pipe" || kind == "missing";
        QString const dropped = "Dropped file \"" + path + "\" ";
        QString const loader = kind == "not a package"                     ? " (Main Header Magic Number Invalid)"
                               : kind == "cut short" || kind == "huge" ? " (File length != Main Header data length.)"
                               : kind == "damaged"                     ? " (Block data CRC invalid.)"
                                                                       : "";
        // A package that cannot be read whole says so first, in plain words.
        QString const what = kind == "cut short"                    ? "is cut short"
                             : kind == "damaged" || kind == "huge" ? "is damaged"
                                                                   : "holds no firmware of a supported detector";
        // The cases are tried in order, and the last one is put together from parts. For "cut
        // short" it gives: Dropped file "<path>" is cut short - nothing added (File length != Main
        // Header data length.)
        QString const why = special              ? "Ignoring dropped \"" + path + "\" - not a regular file"
                            : kind == "empty"      ? dropped + "is empty - nothing added"
                            : kind == "unreadable" ? dropped + "could not be read: Permission denied - nothing added"
                                                   : dropped + what + " - nothing added" + loader;
        QVERIFY2(log.linesOf(QtInfoMsg).contains(why), qPrintable(log.lines().join('\n')));

        // The catalogue must then hold 2.0.1 alone. This also shows that no 3.1.3 record from the
        // bad file was kept in memory.
        drop(package("good.tvb", 2, 0, 1));
        QCOMPARE(catalogued(), QStringList({"2.0.1"}));
    }

    // A package dropped while the catalogue's disk is full (a small file system of the test's own, with
    // room for a part of it) is offered for this run from where it is, and the log says that there is
    // no space left, and where.
    void dropOntoAFullDiskSaysNoSpaceLeft()
    {
        std::unique_ptr<SmallTmpfs> disk;
        // Assigning the new rig directly would build it while the old one still existed; the reset
        // keeps two windows from being alive together.
        rig.reset();
        // The callback runs while the rig is being built and receives the catalogue's folder, so
        // `disk` is already set when it is checked below.
        rig = std::make_unique<WindowRig>([&disk](QDir const &catalog) {
            disk = std::make_unique<SmallTmpfs>(catalog.absolutePath(), 64 * 1024);
            // 4096 bytes are left free and the package's image alone is 20000, so the copy runs
            // out of space before it is complete.
            if (disk->isValid())
                disk->fillLeaving(4096);
        });
        useParsers();
        if (!disk->isValid())
            QSKIP("no file system of the test's own can be mounted here (that takes root)");
        QString const dropped =
            fixture::writePackage(rig->folder.filePath("dropped.tvb"),
                                  {fixture::block(blockType, fixture::header(3, 1, 3, 0x4), package_builder::filler_image(20000))});
        // The catalogue names its copy after the MD5 of the content, as hex digits without an
        // ending. The path is worked out here because the warning must quote it.
        QString const copy = rig->catalogDirectory.absoluteFilePath(
            QString::fromLatin1(QCryptographicHash::hash(read_file(dropped), QCryptographicHash::Md5).toHex()));

        MessageCapture log;
        drop(dropped);
        QStringList const warnings = log.linesOf(QtWarningMsg);
        QVERIFY2(warnings.contains("Failed to copy \"" + dropped + "\" to \"" + copy + "\" - \"No space left on device\""),
                 qPrintable(log.lines().join('\n')));
        QVERIFY2(warnings.contains("Offering \"" + dropped + "\" for this run only, from where it is"),
                 qPrintable(log.lines().join('\n')));
        QCOMPARE(catalogued(), QStringList({"3.1.3"}));
        // The part that did fit must not stay behind under the name of a complete copy.
        QVERIFY(!QFileInfo::exists(copy));
        // The rig must go before `disk`, which is destroyed when this function returns. Left to
        // `cleanup()`, it would outlive the file system its catalogue is on.
        rig.reset();
    }

    void packageInTheCatalogueIsKnown_data()
    {
        QTest::addColumn<bool>("sameFile");
        QTest::newRow("the same file again") << true;
        QTest::newRow("a copy of it under another name") << false;
    }

    // A package whose firmware the catalogue holds already, from the same content, adds nothing.
    void packageInTheCatalogueIsKnown()
    {
        QFETCH(bool, sameFile);
        // Mask 0x6 covers hardware versions 1 and 2, hence the two records in the messages below.
        QString const first = package("first.tvb", 3, 1, 3, 0x6);
        QString const again = sameFile ? first : rig->folder.filePath("again.tvb");
        // The copy is made only in the row that needs it: when `sameFile` is true, the right-hand
        // side is not evaluated.
        QVERIFY(sameFile || QFile::copy(first, again));
        MessageCapture log;
        drop(first);
        // Taken between the two drops, so the later comparison shows that the second one neither
        // added nor removed a file.
        QStringList const folder = catalogFolder();
        drop(again);
        QCOMPARE(log.linesOf(QtInfoMsg),
                 QStringList({"Dropped file \"" + first + "\" added 2 firmware records to the catalogue",
                              "Dropped file \"" + again + "\" is already in the catalogue - nothing added"}));
        QCOMPARE(catalogFolder(), folder);
        QCOMPARE(catalogued(), QStringList({"3.1.3"}));

        // Other content of the same versions is no known package: it takes the entries over.
        QString const other = fixture::writePackage(
            rig->folder.filePath("other.tvb"),
            {fixture::block(blockType, fixture::header(3, 1, 3, 0x6), package_builder::filler_image(1000))});
        // The version and mask are unchanged and only the image is shorter, 1000 bytes instead of
        // 2000. Matching by version alone would wrongly call this package known.
        drop(other);
        QCOMPARE(log.linesOf(QtInfoMsg).last(), "Dropped file \"" + other + "\" added 2 firmware records to the catalogue");
    }

    // A name that is not UTF-8 reaches the window percent-encoded, and cannot be turned into a path.
    void droppedFileWhoseNameCannotBeReadSaysSo()
    {
        QByteArray const folder = QFile::encodeName(rig->folder.path());
        // The bytes 0xFF and 0xFE never occur in valid UTF-8, so no decoding can give this name
        // back.
        QByteArray const name = folder + "/\xff\xfe.tvb";
        QByteArray const content = read_file(package("whole.tvb", 3, 1, 3));
        // Created with the POSIX call because the name exists only as raw bytes, and `QFile` takes
        // its path as a `QString`.
        int const fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        // The result is kept and checked only after the close, so the descriptor is released even
        // if the write fell short.
        bool const written = ::write(fd, content.constData(), std::size_t(content.size())) == content.size();
        ::close(fd);
        QVERIFY(written);
        // "/" is left out of the encoding so that the folder's separators survive. The file name
        // is appended already encoded.
        QUrl const url = QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(QString::fromLatin1(folder), "/")
                                           + "/%FF%FE.tvb");
        // The URL has to count as local; otherwise the window would pass over it as a web URL and
        // the test would prove nothing about names.
        QVERIFY(url.isLocalFile());

        MessageCapture log;
        drop(*urls({url}));
        // The message quotes the encoded URL, which keeps %FF%FE legible where a decoded name
        // would have lost the bytes.
        QCOMPARE(log.linesOf(QtInfoMsg),
                 QStringList({"Ignoring dropped \"" + url.toString(QUrl::FullyEncoded)
                              + "\" - its name cannot be read (it is not valid UTF-8)"}));
        QCOMPARE(catalogFolder(), QStringList());
        ::unlink(name.constData());
    }
};

// Creates the application object before the test object, as widgets and `sendEvent` need one. The
// moc output is included below because the `Q_OBJECT` class is defined in this source file.
QTEST_MAIN(TestMainWindowDrops)
#include "tst_main_window_drops.moc"
