/*
 * Drives the firmware update state machine through a rig of scripted locators, identifiers,
 * parsers, extractors and updaters that answer as a test tells them. The machine moves on a tick,
 * given by poll(), or on a report such as the end of a search, download or installation. A large
 * table of rows holds the single steps; the tests after it follow whole updates, offers, choices
 * and the life of temporary files. The scripted parts are found through global registries, which
 * rows empty or extend to provoke a case. Time is the number in rig.now, so limits are tested
 * without waiting.
 */
#include "tests/support/state_machine_rig.h"
#include "fwup/firmware/zt3_update_server_firmware_locator.h"
#include "tests/support/hang_guard.h"
#include "tests/support/update_service.h"

#include <QCryptographicHash>
#include <QSignalSpy>

#include <type_traits>

using Step = std::function<void(Rig &)>;
// Lets a test column carry a function, so that a row can hold what to do as well as what to
// expect.
Q_DECLARE_METATYPE(Step)

struct ManifestEntry
{
    // The three versions stand in the order in which the choice of the latest firmware compares
    // them: detector first, then pod, then GPR.
    fwup::Version detector;
    fwup::Version pod;
    fwup::Version gpr;
};
// Declaring the element type is enough for the QVector<ManifestEntry> column too, since Qt derives
// the container's metatype from it.
Q_DECLARE_METATYPE(ManifestEntry)

namespace {

using SM = FirmwareUpdateStateMachine;

QString const s_systemError = QStringLiteral("System Error");

// Fetches the system's own words for a file that cannot be created in a missing folder, so the
// expected failure text does not depend on platform or language. The folder "missing" is not
// created, which makes open() fail.
QString missingFolderOpenError()
{
    QTemporaryDir scratch;
    QTemporaryFile probe(scratch.filePath("missing/probe.XXXXXX"));
    // Should the file open after all, this text cannot match the machine's message, and the row
    // using it fails visibly.
    if (probe.open())
        return QStringLiteral("opened after all");
    return probe.errorString();
}

// The rig's parser, with every record it reads changed by `change`.
Step parserChanging(std::function<void(fwup::FirmwareInfo &)> change)
{
    // The download state is reached first and the parser's answer is swapped afterwards, so the
    // way there runs with the unchanged parser. Both lambdas hold the change by value because they
    // run long after this function has returned.
    return [change](Rig &r) {
        r.reach(SM::DOWNLOADING_FIRMWARE);
        r.parser->answer = [change](QString const &path) {
            QVector<fwup::FirmwareInfo> records = parsePackage(path);
            for (fwup::FirmwareInfo &record : records)
                change(record);
            return records;
        };
    };
}

// A stored copy is named by the MD5 digest of its content.
QByteArray entryContent(int i)
{
    // The index makes the content, and with it the digest and file name, different for each entry:
    // entry 2 holds "package entry2".
    return "package entry" + QByteArray::number(i);
}

// Since the name follows from the index, a test can tell from the file handed to the extractor
// which entry was chosen, even between entries whose versions are equal.
QString entryName(int i)
{
    return QString::fromLatin1(QCryptographicHash::hash(entryContent(i), QCryptographicHash::Md5).toHex());
}

// Writes a catalogue manifest whose KRV3030 entries come in exactly this order.
std::function<void(QDir const &)> manifestOf(QVector<ManifestEntry> const &entries)
{
    // Returns a function instead of writing at once, because the catalogue folder comes into being
    // with the rig, which is given this function when it is built. The entries are copied into it
    // for the same reason.
    return [entries](QDir const &directory) {
        // An array keeps the order of insertion, while the members of a JSON object are sorted by
        // key. The rows about the first of equal entries rest on that order.
        QJsonArray list;
        for (int i = 0; i < entries.size(); ++i) {
            QString const name = entryName(i);
            writeFile(directory.filePath(name), entryContent(i));
            QJsonObject entry;
            entry.insert("detectorVersion", fwup::version_to_string(entries[i].detector));
            entry.insert("podVersion", fwup::version_to_string(entries[i].pod));
            entry.insert("gprVersion", fwup::version_to_string(entries[i].gpr));
            // The hardware versions are the same for all entries and fit the rig's unit. The list
            // for that unit therefore holds every entry, and the software versions alone decide
            // between them.
            entry.insert("compatibleMdHardwareVersion", 3);
            entry.insert("compatiblePodHardwareVersion", 2);
            entry.insert("compatibleGprHardwareVersion", 1);
            entry.insert("firmwareMd5Checksum", name);
            entry.insert("internalPath", "/block");
            list.append(entry);
        }
        writeFile(directory.filePath("firmware_file_catalog.json"),
                  QJsonDocument(QJsonObject{{"krv3030", list}}).toJson());
    };
}

} // namespace

// The tests share one pattern: reach() brings a fresh rig's machine into a state, forget() drops
// what was recorded on the way, then the test acts and compares what followed.
class TestFirmwareUpdateStateMachine : public QObject
{
    Q_OBJECT

private slots:
    void stateNames_data();
    void stateNames();
    void typesTravelAsTheWindowNeedsThem();

    void transitions_data();
    void transitions();

    void restingAndWaitingStatesIgnoreTicks_data();
    void restingAndWaitingStatesIgnoreTicks();
    void twoDetectorsThenOneUnplugged();
    void reenteredTickDuringIdentificationDoesNothing();
    void readinessOfTheUnitJustFound();

    void remoteOffers_data();
    void remoteOffers();
    void selectLatest_data();
    void selectLatest();
    void selectGivenFirmware_data();
    void selectGivenFirmware();
    void selectionRefusedInOtherStates_data();
    void selectionRefusedInOtherStates();
    void supportQueries_data();
    void supportQueries();

    void remoteFirmwareFromOfferToSuccess();
    void shortPackageFromTheUpdateServiceFails();
    void incompleteUpdateContinuesWithTheUnitsRealType();
    void abortDuringDownloadLeavesItUnheard();
    void temporaryFilesAreReusedAndRemoved();
    void imageFileLastsAsLongAsItsUpdate_data();
    void imageFileLastsAsLongAsItsUpdate();
    void imageFileOfAnUpdateThatFailsBeforeTheUnitGoes();
};

void TestFirmwareUpdateStateMachine::stateNames_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("display");
    // The position in these two lists is the numeric value of the state, from 0 for IDLE to 11 for
    // FAILED. A state added to the enum has to go into both lists at its own position, or the
    // names after it shift.
    QStringList const enumerators{"IDLE", "SEARCHING_FOR_DETECTOR", "MULTIPLE_DETECTORS_FOUND",
                                  "SEARCHING_FOR_UPDATES", "NO_UPDATES_AVAILABLE", "AWAIT_FIRMWARE_SELECTION",
                                  "DOWNLOADING_FIRMWARE", "EXTRACTING_FIRMWARE", "INSTALLING_FIRMWARE",
                                  "SUCCEEDED", "CONTINUING_INCOMPLETE_UPDATE", "FAILED"};
    QStringList const displays{"Idle", "Searching For Detector", "Multiple Detectors Found",
                               "Searching For Updates", "No Updates Available", "Awaiting Firmware Selection",
                               "Downloading Firmware", "Extracting Firmware", "Installing Firmware",
                               "Succeeded", "Continuing Incomplete Update", "Failed"};
    for (int state = 0; state < enumerators.size(); ++state)
        QTest::addRow("%d", state) << state << enumerators[state] << displays[state];
    // 12 and -1 are the nearest numbers outside the range 0 to 11. Such a number gets a fallback
    // text from both functions.
    QTest::newRow("12") << 12 << "?INVALID_STATE?" << "Invalid Firmware Update State";
    QTest::newRow("-1") << -1 << "?INVALID_STATE?" << "Invalid Firmware Update State";
}

void TestFirmwareUpdateStateMachine::stateNames()
{
    QFETCH(int, state);
    QFETCH(QString, enumerator);
    QFETCH(QString, display);
    QCOMPARE(SM::stateToString(State(state)), enumerator);
    QCOMPARE(SM::stateDisplayName(State(state)), display);
}

void TestFirmwareUpdateStateMachine::typesTravelAsTheWindowNeedsThem()
{
    static_assert(std::is_same<SM::AvailableFirmware, fwup::AvailableFirmware>::value,
                  "one type under two names");
    // The metatype is known under the nested name although the type itself lives in the namespace.
    // Code that looks it up by name, such as a string-based connection, depends on that spelling.
    QCOMPARE(QMetaType::typeName(qMetaTypeId<SM::AvailableFirmware>()),
             "fwup::FirmwareUpdateStateMachine::AvailableFirmware");
    QCOMPARE(QString::fromLatin1(SM::staticMetaObject.className()), QStringLiteral("fwup::FirmwareUpdateStateMachine"));

    Rig rig;
    // Asked after the rig has been built, because QMetaType::type() finds a name once the type has
    // been registered at run time.
    QCOMPARE(QMetaType::type("fwup::FirmwareUpdateStateMachine::State"), qMetaTypeId<State>());
    QObject receiver;
    QList<State> received;
    // A queued connection stores the argument in an event, which works for registered types. The
    // receiver gets it when the event loop runs, so the list is still empty right after
    // initiateUpdateProcess().
    QObject::connect(rig.machine.get(), &SM::stateChanged, &receiver,
                     [&received](State state) { received << state; }, Qt::QueuedConnection);
    // With a signal given as text, the parameter type must be spelt as moc recorded it, fully
    // qualified. A different spelling finds no signal and leaves the spy invalid.
    QSignalSpy byName(rig.machine.get(), SIGNAL(stateChanged(fwup::FirmwareUpdateStateMachine::State)));
    QVERIFY(byName.isValid());
    rig.machine->initiateUpdateProcess();
    QVERIFY(received.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(received, QList<State>{SM::SEARCHING_FOR_DETECTOR}, kHangGuardMs);
    QCOMPARE(byName.count(), 1);
    QCOMPARE(byName.first().first().value<State>(), SM::SEARCHING_FOR_DETECTOR);
}

// A row holds how to reach the starting point, what to do there, and the exact list of transitions
// that must follow; an empty list demands that nothing changes. A message type and text may add a
// log line to look for.
void TestFirmwareUpdateStateMachine::transitions_data()
{
    QTest::addColumn<Step>("arrange");
    QTest::addColumn<Step>("act");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("messageType");
    QTest::addColumn<QString>("message");

    // The rows wrap these lambdas in Step(...), because a data row checks that the type streamed
    // in is exactly that of its column.
    auto const poll = [](Rig &r) { r.poll(); };
    // State and type are captured by value: the returned function runs in transitions(), after
    // this function and its locals have gone.
    auto const reach = [](State state, fwup::DetectorType type = fwup::KRV3030) {
        return [state, type](Rig &r) { r.reach(state, type); };
    };
    auto const initiate = [](Rig &r) { r.machine->initiateUpdateProcess(); };
    auto const abort = [](Rig &r) { r.machine->abortUpdateProcess(); };
    auto const finishDownload = [](bool success) {
        return [success](Rig &r) { r.downloader()->finish(success); };
    };
    auto const finishUpdate = [](fwup::UpdaterStatus status) {
        return [status](Rig &r) { r.updater->finish(status); };
    };
    // Not a message type: transitions() checks the log for values from 0 upwards, so -1 leaves it
    // out.
    int const none = -1;

    // initiateUpdateProcess
    for (State from : {SM::IDLE, SM::MULTIPLE_DETECTORS_FOUND, SM::NO_UPDATES_AVAILABLE, SM::FAILED}) {
        QTest::addRow("initiate from %s", qPrintable(SM::stateToString(from)))
            << Step(reach(from)) << Step(initiate)
            << QStringList{transition(from, SM::SEARCHING_FOR_DETECTOR, true)} << none << QString();
    }
    // These eight and the four above make up all twelve states. SUCCEEDED is among those that
    // refuse, so after a finished update the machine has to be aborted to IDLE before it can
    // search again.
    for (State from : {SM::SEARCHING_FOR_DETECTOR, SM::SEARCHING_FOR_UPDATES, SM::AWAIT_FIRMWARE_SELECTION,
                       SM::DOWNLOADING_FIRMWARE, SM::EXTRACTING_FIRMWARE, SM::INSTALLING_FIRMWARE, SM::SUCCEEDED,
                       SM::CONTINUING_INCOMPLETE_UPDATE}) {
        QTest::addRow("initiate refused in %s", qPrintable(SM::stateToString(from)))
            << Step(reach(from)) << Step(initiate) << QStringList() << none << QString();
    }

    // Detector search
    QTest::newRow("no locator registered")
        << Step([](Rig &r) {
               r.reach(SM::SEARCHING_FOR_DETECTOR);
               fwup::global_detector_locator_registry().clear();
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::FAILED, false, s_systemError)}
        << int(QtDebugMsg) << "No locators available in global registry";
    QTest::newRow("no identifier registered")
        << Step([](Rig &r) {
               r.plugIn();
               r.reach(SM::SEARCHING_FOR_DETECTOR);
               fwup::global_detector_identifier_registry().clear();
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::FAILED, false, s_systemError)}
        << int(QtDebugMsg) << "No identifiers available in global registry";
    // A failure is reported as an unsuccessful entry into FAILED, which is why the transition
    // carries false and a text. The log line therefore names the state that is entered, not the
    // one that is left.
    QTest::newRow("failure message names the state and the reason")
        << Step([](Rig &r) {
               r.reach(SM::SEARCHING_FOR_DETECTOR);
               fwup::global_detector_locator_registry().clear();
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::FAILED, false, s_systemError)}
        << int(QtDebugMsg) << "Failed to enter state Failed because: \"System Error\"";
    // Finding nothing is no failure. The state has no limit on the number of ticks here: five of
    // them bring no transition, and the search simply goes on.
    QTest::newRow("no locations, however often")
        << Step(reach(SM::SEARCHING_FOR_DETECTOR)) << Step([](Rig &r) { r.poll(5); }) << QStringList() << none
        << QString();
    // Two locations are reported but no unit is scripted for either, so the identifier accepts
    // neither. Locations alone do not count as detectors.
    QTest::newRow("an identifier that never identifies")
        << Step([](Rig &r) {
               r.locator->locations = QStringList{s_location, s_otherLocation};
               r.reach(SM::SEARCHING_FOR_DETECTOR);
           })
        << Step([](Rig &r) { r.poll(5); }) << QStringList() << none << QString();
    QTest::newRow("a second identification")
        << Step([](Rig &r) {
               r.plugIn();
               r.plugIn(unit(fwup::KRV3030, "ff"), s_otherLocation);
               r.reach(SM::SEARCHING_FOR_DETECTOR);
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::MULTIPLE_DETECTORS_FOUND, true)}
        << none << QString();
    // What counts is the number of identifications, not of locations. One unit accepted by two
    // identifiers is treated like two units, so an identifier must not accept what another one
    // already recognises.
    QTest::newRow("one location that two identifiers accept")
        << Step([](Rig &r) {
               r.plugIn();
               auto second = QSharedPointer<ScriptedIdentifier>::create();
               second->units.insert(s_location, unit(fwup::ORVANEL600));
               fwup::global_detector_identifier_registry().append(second);
               r.reach(SM::SEARCHING_FOR_DETECTOR);
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::MULTIPLE_DETECTORS_FOUND, true)}
        << none << QString();
    // No firmware is known on disk here; a remote locator that takes up the search for the unit's
    // type is enough for SEARCHING_FOR_UPDATES. An empty registry of readiness checkers is merely
    // logged and does not hold the machine up.
    QTest::newRow("one detector, a remote locator starts a search")
        << Step([](Rig &r) {
               r.plugIn();
               r.offer(version(3, 0, 0));
               r.reach(SM::SEARCHING_FOR_DETECTOR);
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::SEARCHING_FOR_UPDATES, true)}
        << int(QtDebugMsg) << "No detector readiness checker available in global registry";
    // The remote locator serves ORVANEL800, not the type of the unit plugged in. No search starts,
    // and the known version 2.0.0 leads straight to the choice.
    QTest::newRow("one detector, no remote search, firmware known")
        << Step([](Rig &r) {
               r.plugIn();
               r.addLocal(version(2, 0, 0));
               r.addRemote(fwup::ORVANEL800);
               r.reach(SM::SEARCHING_FOR_DETECTOR);
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::AWAIT_FIRMWARE_SELECTION, true)}
        << none << QString();
    // The catalogue is not empty, but its one entry is for KRV3030B. Firmware of another type does
    // not count, however close the name.
    QTest::newRow("one detector, no remote search, nothing known")
        << Step([](Rig &r) {
               r.plugIn();
               r.addLocal(version(2, 0, 0), {}, {}, fwup::KRV3030B);
               r.reach(SM::SEARCHING_FOR_DETECTOR);
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::NO_UPDATES_AVAILABLE, true)}
        << none << QString();
    // MULTIPLE_DETECTORS_FOUND searches again on each tick. Once a single unit is left the machine
    // goes on from there directly, without passing through SEARCHING_FOR_DETECTOR.
    QTest::newRow("the second of two detectors unplugged")
        << Step([](Rig &r) {
               r.addLocal(version(2, 0, 0));
               r.reach(SM::MULTIPLE_DETECTORS_FOUND);
               r.unplug(s_otherLocation);
           })
        << Step(poll) << QStringList{transition(SM::MULTIPLE_DETECTORS_FOUND, SM::AWAIT_FIRMWARE_SELECTION, true)}
        << none << QString();
    // The locator reports its end from within the call that starts it, while the tick is still
    // running. SEARCHING_FOR_UPDATES must be entered before that call and must not be set again
    // after it, or the order of these two transitions would break.
    QTest::newRow("a remote search that ends inside its start")
        << Step([](Rig &r) {
               r.plugIn();
               r.addLocal(version(2, 0, 0));
               r.offer(version(3, 0, 0));
               r.remote->endsAtOnce = true;
               r.reach(SM::SEARCHING_FOR_DETECTOR);
           })
        << Step(poll)
        << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::SEARCHING_FOR_UPDATES, true),
                       transition(SM::SEARCHING_FOR_UPDATES, SM::AWAIT_FIRMWARE_SELECTION, true)}
        << none << QString();
    // The abort comes from inside the identifier, which then returns with a unit. That result has
    // to be dropped, or the rest of the tick would lead from IDLE on to AWAIT_FIRMWARE_SELECTION,
    // as firmware for the unit is known.
    QTest::newRow("abort while an identifier runs")
        << Step([](Rig &r) {
               r.plugIn();
               r.addLocal(version(2, 0, 0));
               r.reach(SM::SEARCHING_FOR_DETECTOR);
               r.identifier->during = [&r] { r.machine->abortUpdateProcess(); };
           })
        << Step(poll) << QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::IDLE, true)} << none << QString();

    // Search for updates
    QTest::newRow("search finished, nothing found, firmware known")
        << Step(reach(SM::SEARCHING_FOR_UPDATES)) << Step([](Rig &r) { r.remote->finishSearch(); })
        << QStringList{transition(SM::SEARCHING_FOR_UPDATES, SM::AWAIT_FIRMWARE_SELECTION, true)}
        << int(QtInfoMsg) << "Search for updates yielded no results";
    // The locator takes up the search but has nothing to offer. The poll is still part of the
    // arrangement: it carries the machine into SEARCHING_FOR_UPDATES before the records are
    // dropped.
    QTest::newRow("search finished, nothing found, nothing known")
        << Step([](Rig &r) {
               r.plugIn();
               r.addRemote(fwup::KRV3030);
               r.reach(SM::SEARCHING_FOR_DETECTOR);
               r.poll();
           })
        << Step([](Rig &r) { r.remote->finishSearch(); })
        << QStringList{transition(SM::SEARCHING_FOR_UPDATES, SM::NO_UPDATES_AVAILABLE, true)}
        << int(QtInfoMsg) << "Search for updates yielded no results";
    // Nothing is known on disk, so it is the offer alone that leads to the choice instead of
    // NO_UPDATES_AVAILABLE.
    QTest::newRow("search finished with an offer")
        << Step([](Rig &r) {
               r.plugIn();
               r.offer(version(3, 0, 0));
               r.reach(SM::SEARCHING_FOR_DETECTOR);
               r.poll();
           })
        << Step([](Rig &r) { r.remote->finishSearch(); })
        << QStringList{transition(SM::SEARCHING_FOR_UPDATES, SM::AWAIT_FIRMWARE_SELECTION, true)} << none
        << QString();

    // Choice
    QTest::newRow("firmware on disk chosen as the latest")
        << Step(reach(SM::AWAIT_FIRMWARE_SELECTION))
        << Step([](Rig &r) { QVERIFY(r.machine->selectLatestFirmwareToUpgrade()); })
        << QStringList{transition(SM::AWAIT_FIRMWARE_SELECTION, SM::EXTRACTING_FIRMWARE, true)} << int(QtInfoMsg)
        << "Fulfilling request to select latest version";
    // All three versions have to match an entry. The empty braces are default versions, as the
    // entry on disk has them for pod and GPR.
    QTest::newRow("firmware on disk chosen by its versions")
        << Step(reach(SM::AWAIT_FIRMWARE_SELECTION))
        << Step([](Rig &r) { QVERIFY(r.machine->selectFirmwareToUpgrade(version(2, 0, 0), {}, {})); })
        << QStringList{transition(SM::AWAIT_FIRMWARE_SELECTION, SM::EXTRACTING_FIRMWARE, true)} << none
        << QString();
    // An offer has no package on disk yet, so the same call that leads to extraction for known
    // firmware leads to a download here.
    QTest::newRow("remote firmware chosen")
        << Step([](Rig &r) { r.reachOffer(); })
        << Step([](Rig &r) { QVERIFY(r.machine->selectLatestFirmwareToUpgrade()); })
        << QStringList{transition(SM::AWAIT_FIRMWARE_SELECTION, SM::DOWNLOADING_FIRMWARE, true)} << none
        << QString();
    // The call still returns true, since the choice itself is accepted; the failure shows as a
    // transition. The download file is made before DOWNLOADING_FIRMWARE would be entered, so that
    // state does not appear in the list.
    QTest::newRow("remote firmware chosen, no download file")
        << Step([](Rig &r) {
               // This replaces the machine, so it has to come before the way to the offer; a state
               // reached earlier would be lost with the old one.
               r.buildMachineWithoutTemporaryFolder();
               r.reachOffer();
           })
        << Step([](Rig &r) { QVERIFY(r.machine->selectLatestFirmwareToUpgrade()); })
        << QStringList{transition(SM::AWAIT_FIRMWARE_SELECTION, SM::FAILED, false,
                                  "Failed to create temporary file for download. Permissions?")}
        << int(QtDebugMsg) << "Failed to enter state Failed because:";

    // Download
    QTest::newRow("download failed")
        << Step(reach(SM::DOWNLOADING_FIRMWARE)) << Step(finishDownload(false))
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::FAILED, false, "Download of firmware failed")}
        << int(QtWarningMsg) << "\"Download of firmware failed\"";
    // The registry is emptied while the download runs. Parsers are looked up when it ends, so
    // having had one at the start does not help.
    QTest::newRow("download without a parser")
        << Step([](Rig &r) {
               r.reach(SM::DOWNLOADING_FIRMWARE);
               fwup::global_firmware_file_parser_registry().clear();
           })
        << Step(finishDownload(true))
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::FAILED, false, "No firmware file parser registered")}
        << int(QtWarningMsg) << "\"No firmware file parser registered\"";
    QTest::newRow("download the parsers understand nothing of")
        << Step([](Rig &r) {
               r.reach(SM::DOWNLOADING_FIRMWARE);
               r.parser->answer = [](QString const &) { return QVector<fwup::FirmwareInfo>(); };
           })
        << Step(finishDownload(true))
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::FAILED, false,
                                  "No firmwares found in the downloaded file")}
        << int(QtWarningMsg) << "\"No firmwares found in the downloaded file\"";
    // The records parse well but name a file that does not exist, since ".gone" is added to the
    // path. The catalogue then has nothing to copy.
    QTest::newRow("download the catalogue refuses")
        << parserChanging([](fwup::FirmwareInfo &record) { record.filePath += ".gone"; })
        << Step(finishDownload(true))
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::FAILED, false,
                                  "Failed to add downloaded firmware to catalog")}
        << int(QtWarningMsg) << "\"Failed to add downloaded firmware to catalog\"";
    // The package gets into the catalogue, but its records are for hardware version 9. The list
    // for the present unit does not contain it, which is a failure of its own with its own text.
    QTest::newRow("download for other hardware")
        << parserChanging([](fwup::FirmwareInfo &record) { record.hardwareVersion = 9; })
        << Step(finishDownload(true))
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::FAILED, false,
                                  "Firmware downloaded for detector is not available in catalog")}
        << int(QtWarningMsg) << "\"Firmware downloaded for detector is not available in catalog\"";
    QTest::newRow("download completed")
        << Step(reach(SM::DOWNLOADING_FIRMWARE)) << Step(finishDownload(true))
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::EXTRACTING_FIRMWARE, true)} << none << QString();
    // The end of the download is accepted although the pod version differs from the offer. The
    // failure comes at extraction, in the next tick, which is why this row polls once more.
    QTest::newRow("download of other versions than offered")
        << parserChanging([](fwup::FirmwareInfo &record) { record.podVersion = version(7, 7, 7); })
        << Step([](Rig &r) {
               r.downloader()->finish(true);
               r.poll();
           })
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::EXTRACTING_FIRMWARE, true),
                       transition(SM::EXTRACTING_FIRMWARE, SM::FAILED, false, "Invalid Firmware File")}
        << none << QString();
    // The value is the result that the downloader reports from within its start, so false means a
    // failure at once, not a later end. DOWNLOADING_FIRMWARE must be entered before the start, as
    // an end that comes in another state is ignored.
    QTest::newRow("a download that ends inside its start")
        << Step([](Rig &r) {
               r.offer(version(3, 0, 0));
               r.remote->downloadEndsAtOnce = false;
               r.reachOffer();
           })
        << Step([](Rig &r) { r.machine->selectLatestFirmwareToUpgrade(); })
        << QStringList{transition(SM::AWAIT_FIRMWARE_SELECTION, SM::DOWNLOADING_FIRMWARE, true),
                       transition(SM::DOWNLOADING_FIRMWARE, SM::FAILED, false, "Download of firmware failed")}
        << none << QString();
    // The first report has already moved the machine on to extraction. The second is logged and
    // dropped, so the package is not parsed and stored again.
    QTest::newRow("a download reported twice")
        << Step(reach(SM::DOWNLOADING_FIRMWARE))
        << Step([](Rig &r) {
               r.downloader()->finish(true);
               r.downloader()->finish(true);
           })
        << QStringList{transition(SM::DOWNLOADING_FIRMWARE, SM::EXTRACTING_FIRMWARE, true)} << int(QtWarningMsg)
        << "Ignoring the end of a download in EXTRACTING_FIRMWARE";

    // Extraction and installation
    QTest::newRow("no extractor registered")
        << Step([](Rig &r) {
               r.reach(SM::EXTRACTING_FIRMWARE);
               fwup::global_firmware_image_extractor_registry().clear();
           })
        << Step(poll) << QStringList{transition(SM::EXTRACTING_FIRMWARE, SM::FAILED, false, s_systemError)} << none
        << QString();
    // Firmware on disk needs no download file, so the machine gets as far as extraction without
    // its temporary folder. The transition is compared with the full system text; the log is
    // searched for the part before it.
    QTest::newRow("no extraction file")
        << Step([](Rig &r) {
               r.buildMachineWithoutTemporaryFolder();
               r.reach(SM::EXTRACTING_FIRMWARE);
           })
        << Step(poll)
        << QStringList{transition(SM::EXTRACTING_FIRMWARE, SM::FAILED, false,
                                  "Failed to create temp file for extracting: " + missingFolderOpenError())}
        << int(QtWarningMsg) << "\"Failed to create temp file for extracting: ";
    // An extractor that refuses points to the package, hence "Invalid Firmware File". An empty
    // registry of extractors, in the row above, gives "System Error" instead.
    QTest::newRow("no extractor succeeds")
        << Step([](Rig &r) {
               r.reach(SM::EXTRACTING_FIRMWARE);
               r.extractor->accepts = false;
           })
        << Step(poll)
        << QStringList{transition(SM::EXTRACTING_FIRMWARE, SM::FAILED, false, "Invalid Firmware File")}
        << int(QtDebugMsg) << "Finding an extractor to extract from";
    // Extraction succeeds here. The updaters are looked up afterwards in the same tick, so the
    // failure is still one that leaves EXTRACTING_FIRMWARE.
    QTest::newRow("no updater registered")
        << Step([](Rig &r) {
               r.reach(SM::EXTRACTING_FIRMWARE);
               fwup::global_detector_updater_registry().clear();
           })
        << Step(poll) << QStringList{transition(SM::EXTRACTING_FIRMWARE, SM::FAILED, false, s_systemError)}
        << int(QtDebugMsg) << "There are no detecor updaters in the global registry. Config error?";
    QTest::newRow("no updater accepts")
        << Step([](Rig &r) {
               r.reach(SM::EXTRACTING_FIRMWARE);
               r.updater->accepts = false;
           })
        << Step(poll) << QStringList{transition(SM::EXTRACTING_FIRMWARE, SM::FAILED, false, "No capable updaters")}
        << int(QtWarningMsg) << "There were no updaters capable of updating detector at \"" + s_location + "\"";
    // A single tick both extracts the image and hands it to an updater; there is no state between
    // the two.
    QTest::newRow("an updater accepts")
        << Step(reach(SM::EXTRACTING_FIRMWARE)) << Step(poll)
        << QStringList{transition(SM::EXTRACTING_FIRMWARE, SM::INSTALLING_FIRMWARE, true)} << int(QtDebugMsg)
        << "Async update process starting";
    // The status given is what the updater reports from within its start. INSTALLING_FIRMWARE has
    // to be entered first, so that Complete is heard in the right state and SUCCEEDED is not
    // overwritten afterwards.
    QTest::newRow("an update that ends inside its start")
        << Step([](Rig &r) {
               r.reach(SM::EXTRACTING_FIRMWARE);
               r.updater->endsAtOnce = fwup::UpdaterStatus::Complete;
           })
        << Step(poll)
        << QStringList{transition(SM::EXTRACTING_FIRMWARE, SM::INSTALLING_FIRMWARE, true),
                       transition(SM::INSTALLING_FIRMWARE, SM::SUCCEEDED, true)}
        << none << QString();
    // For these two types a completed installation is not the end: the machine searches again
    // instead of entering SUCCEEDED. The unit is still plugged in and firmware is known for it, so
    // the extra poll brings the next choice.
    for (fwup::DetectorType type : {fwup::ULVR_CB_NO_APP, fwup::ULVR_UIM_NO_APP}) {
        QTest::addRow("complete, type %d, searches on", int(type))
            << Step(reach(SM::INSTALLING_FIRMWARE, type)) << Step([](Rig &r) {
                   r.updater->finish(fwup::UpdaterStatus::Complete);
                   r.poll();
               })
            << QStringList{transition(SM::INSTALLING_FIRMWARE, SM::SEARCHING_FOR_DETECTOR, true),
                           transition(SM::SEARCHING_FOR_DETECTOR, SM::AWAIT_FIRMWARE_SELECTION, true)}
            << none << QString();
    }
    // ULVR ends in SUCCEEDED like the others here, unlike the two ULVR types in the loop above.
    // The decision hangs on the exact type.
    for (fwup::DetectorType type : {fwup::KRV3030, fwup::ULVR, fwup::SABRECT_MD_BL}) {
        QTest::addRow("complete, type %d", int(type))
            << Step(reach(SM::INSTALLING_FIRMWARE, type)) << Step(finishUpdate(fwup::UpdaterStatus::Complete))
            << QStringList{transition(SM::INSTALLING_FIRMWARE, SM::SUCCEEDED, true)} << none << QString();
    }
    QTest::newRow("incomplete")
        << Step(reach(SM::INSTALLING_FIRMWARE)) << Step(finishUpdate(fwup::UpdaterStatus::Incomplete))
        << QStringList{transition(SM::INSTALLING_FIRMWARE, SM::CONTINUING_INCOMPLETE_UPDATE, true)} << none
        << QString();
    QTest::newRow("update failed")
        << Step(reach(SM::INSTALLING_FIRMWARE)) << Step(finishUpdate(fwup::UpdaterStatus::Failed))
        << QStringList{transition(SM::INSTALLING_FIRMWARE, SM::FAILED, false, "Error while updating")}
        << int(QtWarningMsg) << "The firmware installation process failed";
    // A number outside the known statuses is treated as a failure, so the machine does not stay in
    // INSTALLING_FIRMWARE with no updater left to report.
    QTest::newRow("an update status that is none")
        << Step(reach(SM::INSTALLING_FIRMWARE)) << Step(finishUpdate(fwup::UpdaterStatus(7)))
        << QStringList{transition(SM::INSTALLING_FIRMWARE, SM::FAILED, false, "Error while updating")} << none
        << QString();

    // Continuing an incomplete update; the unit went away when it restarted.
    QTest::newRow("continuation, newest firmware of the real type")
        << Step([](Rig &r) {
               r.reach(SM::CONTINUING_INCOMPLETE_UPDATE);
               r.addLocal(version(4, 0, 0), {}, {}, fwup::KRV3030B);
               r.plugIn(unit(fwup::KRV3030B));
               r.now = 10000;
           })
        << Step(poll)
        << QStringList{transition(SM::CONTINUING_INCOMPLETE_UPDATE, SM::INSTALLING_FIRMWARE, true)}
        << int(QtInfoMsg) << "Fulfilling request to select latest version";
    // Here FAILED is entered with true and without a text, unlike the failures above. The reason
    // is told by the warning, which names the unit as found now, KRV3030B, and not as it was
    // before.
    QTest::newRow("continuation, nothing known for the real type")
        << Step([](Rig &r) {
               r.reach(SM::CONTINUING_INCOMPLETE_UPDATE);
               r.plugIn(unit(fwup::KRV3030B));
           })
        << Step(poll) << QStringList{transition(SM::CONTINUING_INCOMPLETE_UPDATE, SM::FAILED, true)}
        << int(QtWarningMsg)
        << "Update failed: KRV3030B serial number \"000102030405060708090a0b0c0d0e0f\" at \"" + s_location
               + "\" - the catalogue holds no firmware for it as it is found after its restart";
    // The unit comes back with its former type, for which firmware is known, so the failure comes
    // from extraction and carries its text like one in EXTRACTING_FIRMWARE.
    QTest::newRow("continuation, no extractor succeeds")
        << Step([](Rig &r) {
               r.reach(SM::CONTINUING_INCOMPLETE_UPDATE);
               r.plugIn();
               r.extractor->accepts = false;
           })
        << Step(poll)
        << QStringList{transition(SM::CONTINUING_INCOMPLETE_UPDATE, SM::FAILED, false, "Invalid Firmware File")}
        << none << QString();
    // The limit is passed when more than 10000 ms have gone by. At exactly 10000 the machine still
    // waits; the next row takes one millisecond more.
    QTest::newRow("continuation, unit still away at 10000 ms")
        << Step([](Rig &r) {
               r.reach(SM::CONTINUING_INCOMPLETE_UPDATE);
               r.now = 10000;
           })
        << Step(poll) << QStringList() << none << QString();
    // After the failure the unit does come back, and three more ticks run. FAILED ignores ticks,
    // so the late return starts nothing.
    QTest::newRow("continuation, unit away at the limit")
        << Step([](Rig &r) {
               r.reach(SM::CONTINUING_INCOMPLETE_UPDATE);
               r.now = 10001;
           })
        << Step([](Rig &r) {
               r.poll();
               r.plugIn();
               r.now = 12000;
               r.poll(3);
           })
        << QStringList{transition(SM::CONTINUING_INCOMPLETE_UPDATE, SM::FAILED, true)} << int(QtWarningMsg)
        << "Update failed: KRV3030 serial number \"000102030405060708090a0b0c0d0e0f\" at \"" + s_location
               + "\" - it was not found again within 10001 ms of its restart";
    // The limit is reported first, yet the search of that same tick still finds the unit. The
    // machine thus passes through FAILED and comes to rest at the choice, with two transitions
    // from one poll.
    QTest::newRow("continuation, unit back in the tick that reaches the limit")
        << Step([](Rig &r) {
               r.reach(SM::CONTINUING_INCOMPLETE_UPDATE);
               r.plugIn();
               r.now = 10001;
           })
        << Step(poll)
        << QStringList{transition(SM::CONTINUING_INCOMPLETE_UPDATE, SM::FAILED, true),
                       transition(SM::FAILED, SM::AWAIT_FIRMWARE_SELECTION, true)}
        << none << QString();
    // The machine has acted on the Incomplete report. A later Complete is logged and dropped, so
    // it cannot pass off a half-done update as a success.
    QTest::newRow("a second report after an incomplete update")
        << Step(reach(SM::CONTINUING_INCOMPLETE_UPDATE)) << Step(finishUpdate(fwup::UpdaterStatus::Complete))
        << QStringList() << int(QtWarningMsg) << "Ignoring the end of an installation in CONTINUING_INCOMPLETE_UPDATE";

    // Abort
    for (State from : {SM::SEARCHING_FOR_DETECTOR, SM::MULTIPLE_DETECTORS_FOUND, SM::SEARCHING_FOR_UPDATES,
                       SM::AWAIT_FIRMWARE_SELECTION, SM::DOWNLOADING_FIRMWARE, SM::INSTALLING_FIRMWARE, SM::SUCCEEDED,
                       SM::CONTINUING_INCOMPLETE_UPDATE, SM::FAILED}) {
        QTest::addRow("abort in %s", qPrintable(SM::stateToString(from)))
            << Step(reach(from)) << Step(abort) << QStringList{transition(from, SM::IDLE, true)} << int(QtDebugMsg)
            << "Aborting update process - going idle.";
    }
    // The abort is logged in IDLE as well, but no transition follows because the state does not
    // change.
    QTest::newRow("abort when idle") << Step(reach(SM::IDLE)) << Step(abort) << QStringList() << int(QtDebugMsg)
                                     << "Aborting update process - going idle.";
}

void TestFirmwareUpdateStateMachine::transitions()
{
    QFETCH(Step, arrange);
    QFETCH(Step, act);
    QFETCH(QStringList, expected);
    QFETCH(int, messageType);
    QFETCH(QString, message);

    Rig rig;
    arrange(rig);
    // A failed check inside the arranging function leaves that function alone, not this one.
    // Without the question here the action would run on a machine that is not where the row needs
    // it.
    if (QTest::currentTestFailed())
        return;
    rig.forget();
    act(rig);
    QCOMPARE(rig.transitions, expected);
    // The rig records state changes apart from the detailed transitions. Each transition must come
    // with exactly one change, and the last change must agree with what the machine says of
    // itself.
    QCOMPARE(rig.changes.size(), expected.size());
    if (!expected.isEmpty())
        QCOMPARE(rig.changes.last(), rig.machine->currentState());
    if (messageType >= 0)
        QVERIFY2(rig.logged(QtMsgType(messageType), message), qPrintable(rig.messages.lines().join('\n')));
}

void TestFirmwareUpdateStateMachine::restingAndWaitingStatesIgnoreTicks_data()
{
    QTest::addColumn<int>("state");
    // The other four states work on a tick: SEARCHING_FOR_DETECTOR, MULTIPLE_DETECTORS_FOUND,
    // EXTRACTING_FIRMWARE and CONTINUING_INCOMPLETE_UPDATE.
    for (State state : {SM::IDLE, SM::SEARCHING_FOR_UPDATES, SM::NO_UPDATES_AVAILABLE, SM::AWAIT_FIRMWARE_SELECTION,
                        SM::DOWNLOADING_FIRMWARE, SM::INSTALLING_FIRMWARE, SM::SUCCEEDED, SM::FAILED})
        QTest::newRow(qPrintable(SM::stateToString(state))) << int(state);
}

void TestFirmwareUpdateStateMachine::restingAndWaitingStatesIgnoreTicks()
{
    QFETCH(int, state);
    Rig rig;
    rig.reach(State(state));
    // A further unit appears while the machine rests or waits. A tick that searched would call the
    // locator and find it, so this makes wrong activity visible.
    rig.plugIn(unit(fwup::KRV3030, "aa"), s_otherLocation);
    // Reaching the state may itself have searched, extracted or updated. The counts taken here are
    // the base, and ten ticks must not raise them.
    int const searches = rig.locator->calls;
    int const extractions = rig.extractor->calls.size();
    int const updates = rig.updater->calls.size();
    rig.forget();
    // One minute is far beyond the 10000 ms that a restarted unit gets, so a limit applied in the
    // wrong state would show as well.
    rig.now += 60000;
    rig.poll(10);
    QCOMPARE(rig.transitions, QStringList());
    QCOMPARE(rig.locator->calls, searches);
    QCOMPARE(rig.extractor->calls.size(), extractions);
    QCOMPARE(rig.updater->calls.size(), updates);
}

void TestFirmwareUpdateStateMachine::twoDetectorsThenOneUnplugged()
{
    Rig rig;
    rig.addLocal(version(2, 0, 0));
    rig.reach(SM::MULTIPLE_DETECTORS_FOUND);
    rig.poll(2);
    QCOMPARE(rig.machine->currentState(), SM::MULTIPLE_DETECTORS_FOUND);
    // Three searches, one tick on the way into the state and two from poll(2), each ask at both
    // locations: six questions. The second location is asked although the first has already given
    // a unit.
    QCOMPARE(rig.identifier->asked, (QStringList{s_location, s_otherLocation, s_location, s_otherLocation,
                                                 s_location, s_otherLocation}));
    QVERIFY(rig.identifier->givenOnlyDefaults);

    // The first unit goes, so the machine must take up the second. Had it kept the first result of
    // the earlier search, the serial number here or the updater's location below would be the
    // wrong one.
    rig.unplug(s_location);
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::AWAIT_FIRMWARE_SELECTION);
    QCOMPARE(rig.machine->currentIdentity().serialNumber, QStringLiteral("ffeeddccbbaa99887766554433221100"));
    QVERIFY(rig.machine->selectLatestFirmwareToUpgrade());
    rig.poll();
    QCOMPARE(rig.updater->calls.size(), 1);
    QCOMPARE(rig.updater->calls[0].location, s_otherLocation);
    QCOMPARE(rig.updater->calls[0].identity.serialNumber, QStringLiteral("ffeeddccbbaa99887766554433221100"));
}

void TestFirmwareUpdateStateMachine::reenteredTickDuringIdentificationDoesNothing()
{
    Rig rig;
    rig.plugIn();
    rig.addLocal(version(2, 0, 0));
    rig.reach(SM::SEARCHING_FOR_DETECTOR);
    // The real identifier processes events while it runs, the window's poll timer among them.
    int nested = 0;
    // At most three nested ticks are tried. If the machine let them through, they would otherwise
    // call the identifier again without end, and the test would overflow the stack instead of
    // failing at the counts below.
    rig.identifier->during = [&] {
        if (nested++ < 3)
            rig.poll();
    };
    rig.forget();
    rig.poll();
    // One question and one search show that the nested tick returned before it did anything. The
    // outer tick then completes as usual, with a single transition.
    QCOMPARE(rig.identifier->asked.size(), 1);
    QCOMPARE(rig.locator->calls, 1);
    QCOMPARE(rig.transitions, QStringList{transition(SM::SEARCHING_FOR_DETECTOR, SM::AWAIT_FIRMWARE_SELECTION, true)});
}

void TestFirmwareUpdateStateMachine::readinessOfTheUnitJustFound()
{
    using Checker = ScriptedReadinessChecker;
    Rig rig;
    auto low = QSharedPointer<Checker>::create(fwup::KRV3030, Checker::BATTERY_LOW);
    auto failed = QSharedPointer<Checker>::create(fwup::KRV3030, Checker::BATTERY_STATUS_CHECK_FAILED);
    auto other = QSharedPointer<Checker>::create(fwup::ORVANEL600, Checker::BATTERY_LOW);
    // The checker for another type stands between the two that fit. The round goes on past the
    // first answer: both fitting checkers are asked, and the status reported is that of the later
    // one.
    fwup::global_detector_upgrade_status_checker_registry() << low << other << failed;
    rig.addLocal(version(2, 0, 0));
    rig.reach(SM::AWAIT_FIRMWARE_SELECTION);
    QCOMPARE(int(rig.machine->readinessStatus()), int(Checker::BATTERY_STATUS_CHECK_FAILED));
    QCOMPARE(low->asked, QStringList{s_location});
    QCOMPARE(failed->asked, QStringList{s_location});
    QVERIFY(other->asked.isEmpty());

    // The next unit is of a type no checker knows: its readiness is not the last unit's.
    rig.machine->abortUpdateProcess();
    // Replaces the unit at the same location, so a status kept by location would wrongly carry
    // over to the new unit.
    rig.identifier->units.insert(s_location, unit(fwup::KRV3030B));
    rig.reach(SM::SEARCHING_FOR_DETECTOR);
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::NO_UPDATES_AVAILABLE);
    // READY is also the value when no checker has answered, as for this type. It must be set back
    // for the new unit, or the earlier battery result would remain.
    QCOMPARE(int(rig.machine->readinessStatus()), int(Checker::READY));
}

// The detector version alone decides whether an offer is kept. With 2.0.0 on disk, an offer of
// 1.5.0 is kept although it is older, while 2.0.0 is dropped even if its pod version is 9.9.9.
void TestFirmwareUpdateStateMachine::remoteOffers_data()
{
    QTest::addColumn<bool>("offered");
    QTest::addColumn<fwup::Version>("offerDetector");
    QTest::addColumn<fwup::Version>("offerPod");
    QTest::addColumn<bool>("kept");

    QTest::newRow("newer detector version") << true << version(3, 0, 0) << version(1, 0, 0) << true;
    QTest::newRow("older detector version") << true << version(1, 5, 0) << version(0, 0, 0) << true;
    QTest::newRow("known detector version") << true << version(2, 0, 0) << version(0, 0, 0) << false;
    QTest::newRow("known detector version, other pod") << true << version(2, 0, 0) << version(9, 9, 9) << false;
    QTest::newRow("nothing offered") << false << fwup::Version() << fwup::Version() << false;
}

void TestFirmwareUpdateStateMachine::remoteOffers()
{
    QFETCH(bool, offered);
    QFETCH(fwup::Version, offerDetector);
    QFETCH(fwup::Version, offerPod);
    QFETCH(bool, kept);

    Rig rig;
    rig.addLocal(version(2, 0, 0));
    rig.plugIn();
    // The row without an offer still gets a remote locator for the unit's type, so that all rows
    // pass through SEARCHING_FOR_UPDATES and differ in the result of the search alone.
    if (offered)
        rig.offer(offerDetector, offerPod, 123456);
    else
        rig.addRemote(fwup::KRV3030);
    rig.reach(SM::SEARCHING_FOR_DETECTOR);
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::SEARCHING_FOR_UPDATES);
    rig.remote->finishSearch();
    QCOMPARE(rig.machine->currentState(), SM::AWAIT_FIRMWARE_SELECTION);
    // A downloader is there exactly when the offer was kept; a dropped offer leaves none behind.
    QCOMPARE(!rig.downloader(), !kept);

    QVector<SM::AvailableFirmware> const list = rig.machine->getFirmwareList();
    // Firmware on disk comes first and a kept offer after it, so the indexes below are fixed. A
    // size of -1 marks an entry that needs no download.
    QCOMPARE(list.size(), kept ? 2 : 1);
    QCOMPARE(list[0].detectorVersion, version(2, 0, 0));
    QCOMPARE(list[0].needsDownload, false);
    QCOMPARE(list[0].downloadSize, -1);
    if (kept) {
        QCOMPARE(list[1].detectorVersion, offerDetector);
        QCOMPARE(list[1].podVersion, offerPod);
        QCOMPARE(list[1].needsDownload, true);
        QCOMPARE(list[1].downloadSize, 123456);
    }
    // A later searchFinished from that locator reaches the machine no more.
    rig.forget();
    rig.remote->finishSearch();
    QCOMPARE(rig.transitions, QStringList());
}

void TestFirmwareUpdateStateMachine::selectLatest_data()
{
    QTest::addColumn<QVector<ManifestEntry>>("entries");
    QTest::addColumn<int>("chosen");
    fwup::Version const zero;
    QTest::newRow("one") << QVector<ManifestEntry>{{version(1, 0, 0), zero, zero}} << 0;
    // The first entry has the higher pod and GPR versions, 9.0.0 against zero, and still loses to
    // 2.0.0. The winner stands in the middle, so taking simply the first or the last entry would
    // fail.
    QTest::newRow("detector version decides")
        << QVector<ManifestEntry>{{version(1, 9, 9), version(9, 0, 0), version(9, 0, 0)},
                                  {version(2, 0, 0), zero, zero},
                                  {version(1, 10, 0), zero, zero}}
        << 1;
    // Compared as text, 1.9.0 would beat 1.10.0, because "9" sorts after "1". Compared as numbers,
    // 10 is greater than 9 and entry 0 wins.
    QTest::newRow("part by part, not as text")
        << QVector<ManifestEntry>{{version(1, 10, 0), zero, zero}, {version(1, 9, 0), zero, zero}} << 0;
    // Detector versions are equal, so pod 1.0.1 beats 1.0.0. The loser's GPR version of 5.0.0 no
    // longer counts.
    QTest::newRow("pod version next")
        << QVector<ManifestEntry>{{version(2, 0, 0), version(1, 0, 0), version(5, 0, 0)},
                                  {version(2, 0, 0), version(1, 0, 1), zero}}
        << 1;
    // Detector and pod versions are the same throughout, which leaves GPR: 0.0.2 beats 0.0.1 and
    // zero.
    QTest::newRow("GPR version last")
        << QVector<ManifestEntry>{{version(2, 0, 0), version(1, 0, 0), version(0, 0, 1)},
                                  {version(2, 0, 0), version(1, 0, 0), version(0, 0, 2)},
                                  {version(2, 0, 0), version(1, 0, 0), zero}}
        << 1;
    // Entries 1 and 2 carry the same versions, and the earlier one is taken. A later entry must be
    // truly newer to replace the one found so far.
    QTest::newRow("first of equal entries")
        << QVector<ManifestEntry>{{version(1, 0, 0), zero, zero},
                                  {version(3, 1, 4), version(1, 0, 0), zero},
                                  {version(3, 1, 4), version(1, 0, 0), zero}}
        << 1;
}

void TestFirmwareUpdateStateMachine::selectLatest()
{
    QFETCH(QVector<ManifestEntry>, entries);
    QFETCH(int, chosen);

    Rig rig(manifestOf(entries));
    rig.plugIn();
    rig.reach(SM::SEARCHING_FOR_DETECTOR);
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::AWAIT_FIRMWARE_SELECTION);
    // All entries must be in the list, or the right choice could come about just because a rival
    // had been left out.
    QCOMPARE(rig.machine->getFirmwareList().size(), entries.size());

    SM::AvailableFirmware const latest = rig.machine->getLatestFirmwareVersion();
    QCOMPARE(latest.detectorVersion, entries[chosen].detector);
    QCOMPARE(latest.podVersion, entries[chosen].pod);
    QCOMPARE(latest.gprVersion, entries[chosen].gpr);
    QVERIFY(rig.machine->selectLatestFirmwareToUpgrade());
    rig.poll();
    QCOMPARE(rig.extractor->calls.size(), 1);
    // For equal entries the versions checked above are the same whichever was taken. The file
    // name, made from the index, shows which entry really went to the extractor.
    QCOMPARE(QFileInfo(rig.extractor->calls[0].firmware.filePath).fileName(), entryName(chosen));
}

void TestFirmwareUpdateStateMachine::selectGivenFirmware_data()
{
    QTest::addColumn<fwup::Version>("detector");
    QTest::addColumn<fwup::Version>("pod");
    QTest::addColumn<fwup::Version>("gpr");
    QTest::addColumn<QString>("chosen");

    // Picks out the middle entry of the three set up in selectGivenFirmware(), which differ in the
    // GPR version alone: 0.0.1, 0.0.2 and 0.0.1 again.
    QTest::newRow("exact") << version(2, 0, 0) << version(1, 0, 0) << version(0, 0, 2) << entryName(1);
    QTest::newRow("first of equal") << version(2, 0, 0) << version(1, 0, 0) << version(0, 0, 1) << entryName(0);
    // In this and the following rows one version is off while the other two match an entry. An
    // empty name in the last column means that the request must be refused.
    QTest::newRow("GPR version differs") << version(2, 0, 0) << version(1, 0, 0) << version(0, 0, 3) << QString();
    QTest::newRow("pod version differs") << version(2, 0, 0) << version(1, 0, 1) << version(0, 0, 1) << QString();
    QTest::newRow("detector version differs") << version(2, 0, 1) << version(1, 0, 0) << version(0, 0, 1)
                                              << QString();
}

void TestFirmwareUpdateStateMachine::selectGivenFirmware()
{
    QFETCH(fwup::Version, detector);
    QFETCH(fwup::Version, pod);
    QFETCH(fwup::Version, gpr);
    QFETCH(QString, chosen);

    Rig rig(manifestOf({{version(2, 0, 0), version(1, 0, 0), version(0, 0, 1)},
                        {version(2, 0, 0), version(1, 0, 0), version(0, 0, 2)},
                        {version(2, 0, 0), version(1, 0, 0), version(0, 0, 1)}}));
    rig.plugIn();
    rig.reach(SM::SEARCHING_FOR_DETECTOR);
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::AWAIT_FIRMWARE_SELECTION);
    rig.forget();

    bool const accepted = rig.machine->selectFirmwareToUpgrade(detector, pod, gpr);
    QCOMPARE(accepted, !chosen.isEmpty());
    // A refusal leaves the machine where it is, still ready for another choice, so there must be a
    // log line and no transition.
    if (!accepted) {
        QCOMPARE(rig.transitions, QStringList());
        QVERIFY(rig.logged(QtInfoMsg, "Rejecting selecting FW version as we don't know about it"));
        return;
    }
    QCOMPARE(rig.machine->currentState(), SM::EXTRACTING_FIRMWARE);
    rig.poll();
    // value(0) gives a default call if the extractor was not asked, so the comparison fails
    // cleanly where an index access would be out of range.
    QCOMPARE(QFileInfo(rig.extractor->calls.value(0).firmware.filePath).fileName(), chosen);
}

void TestFirmwareUpdateStateMachine::selectionRefusedInOtherStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("latest");
    for (State state : {SM::IDLE, SM::SEARCHING_FOR_DETECTOR, SM::MULTIPLE_DETECTORS_FOUND, SM::SEARCHING_FOR_UPDATES,
                        SM::NO_UPDATES_AVAILABLE, SM::DOWNLOADING_FIRMWARE, SM::EXTRACTING_FIRMWARE,
                        SM::INSTALLING_FIRMWARE, SM::SUCCEEDED, SM::FAILED}) {
        QTest::addRow("latest in %s", qPrintable(SM::stateToString(state))) << int(state) << true;
        QTest::addRow("given in %s", qPrintable(SM::stateToString(state))) << int(state) << false;
    }
    // The request for the latest is not listed for this state: the continuation itself chooses the
    // latest there, as the log line in its row of transitions_data() shows.
    QTest::newRow("given in CONTINUING_INCOMPLETE_UPDATE") << int(SM::CONTINUING_INCOMPLETE_UPDATE) << false;
}

void TestFirmwareUpdateStateMachine::selectionRefusedInOtherStates()
{
    QFETCH(int, state);
    QFETCH(bool, latest);
    Rig rig;
    rig.reach(State(state));
    rig.forget();
    // The given versions are those of the firmware that is on disk in the row for an accepted
    // choice. It is the state that causes the refusal, not an unknown version.
    bool const accepted = latest ? rig.machine->selectLatestFirmwareToUpgrade()
                                 : rig.machine->selectFirmwareToUpgrade(version(2, 0, 0), {}, {});
    QVERIFY(!accepted);
    QCOMPARE(rig.transitions, QStringList());
    QString const expected = latest ? QStringLiteral("Rejecting selection of latest firmware when in ")
                                    : QStringLiteral("Rejecting selection of firmware when not in ");
    QVERIFY(rig.logged(QtDebugMsg, expected + SM::stateToString(State(state))));
}

// The numbers are the checkers' answers: 0 for a type that is not theirs, 1 for not supported, 2
// for supported. One refusal outweighs the other answers wherever it stands, and having no checker
// counts as supported.
void TestFirmwareUpdateStateMachine::supportQueries_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("supported");
    QTest::newRow("no checker") << QList<int>() << true;
    QTest::newRow("other types and supported") << QList<int>{0, 2, 0} << true;
    QTest::newRow("one says not supported") << QList<int>{2, 0, 1, 2} << false;
    QTest::newRow("only not supported") << QList<int>{1} << false;
}

void TestFirmwareUpdateStateMachine::supportQueries()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, supported);
    Rig rig;
    QList<QSharedPointer<ScriptedFirmwareVersionChecker>> firmwareCheckers;
    // Detector and firmware checkers get the same answers in the same order, so that one row tests
    // both queries.
    for (int answer : answers) {
        fwup::global_detector_version_checker_registry()
            << QSharedPointer<ScriptedDetectorVersionChecker>::create(answer);
        firmwareCheckers << QSharedPointer<ScriptedFirmwareVersionChecker>::create(answer);
        fwup::global_firmware_version_checker_registry() << firmwareCheckers.last();
    }
    // The unit is of a type other than the default, and needs firmware on disk so that the choice
    // is reached.
    rig.addLocal(version(2, 0, 0), {}, {}, fwup::KRV3030B);
    rig.reach(SM::AWAIT_FIRMWARE_SELECTION, fwup::KRV3030B);

    QCOMPARE(rig.machine->isDectectorSupported(unit()), supported);
    SM::AvailableFirmware firmware;
    firmware.detectorVersion = version(7, 0, 0);
    QCOMPARE(rig.machine->isFirmwareSupported(firmware), supported);
    if (!firmwareCheckers.isEmpty()) {
        // isFirmwareSupported() is not told a type; the machine takes it from the current unit.
        // KRV3030B here shows that, since a fixed or default type would differ. The version, in
        // contrast, comes from the argument.
        QCOMPARE(firmwareCheckers.first()->types, QList<fwup::DetectorType>{fwup::KRV3030B});
        QCOMPARE(firmwareCheckers.first()->detectorVersions, QList<fwup::Version>{version(7, 0, 0)});
    }
}

void TestFirmwareUpdateStateMachine::remoteFirmwareFromOfferToSuccess()
{
    Rig rig;
    SM &machine = *rig.machine;
    QSignalSpy downloadProgress(&machine, &SM::downloadProgress);
    QSignalSpy installProgress(&machine, &SM::installProgress);
    rig.addLocal(version(1, 0, 0));
    rig.plugIn();
    // Remote locators in order: one for another type, the one that searches, one never asked.
    auto otherType = QSharedPointer<ScriptedRemoteLocator>::create(fwup::ORVANEL600);
    fwup::global_remote_firmware_locator_registry() << otherType;
    rig.offer(version(3, 0, 0), version(1, 2, 3), 5000);
    auto later = QSharedPointer<ScriptedRemoteLocator>::create(fwup::KRV3030);
    fwup::global_remote_firmware_locator_registry() << later;
    // The first capable updater takes over; one that refuses is only asked.
    auto refusing = QSharedPointer<ScriptedUpdater>::create();
    refusing->accepts = false;
    // Put in front of the rig's own updater, so that it is asked first and its refusal must lead
    // on to the next.
    fwup::global_detector_updater_registry().prepend(refusing);

    // Nothing known yet: the default value.
    QCOMPARE(machine.getLatestFirmwareVersion().detectorVersion, fwup::Version());
    machine.initiateUpdateProcess();
    rig.poll();
    // The registry is gone through in order. The locator for another type is asked and declines,
    // the second takes up the search, and that ends the round, so the third is not asked.
    QCOMPARE(otherType->asked, 1);
    QCOMPARE(rig.remote->searches, 1);
    QCOMPARE(later->asked, 0);
    rig.remote->finishSearch();
    // 3.0.0 from the offer beats the 1.0.0 on disk. The entry says that it must be downloaded and
    // carries the offered size.
    QCOMPARE(machine.getLatestFirmwareVersion().detectorVersion, version(3, 0, 0));
    QCOMPARE(machine.getLatestFirmwareVersion().needsDownload, true);
    QCOMPARE(machine.getLatestFirmwareVersion().downloadSize, 5000);
    QVERIFY(machine.selectLatestFirmwareToUpgrade());
    ScriptedDownloader *const downloader = rig.downloader();
    QVERIFY(downloader);
    QCOMPARE(downloader->starts, 1);
    QVERIFY(!downloader->startedWith.isEmpty());

    downloader->progress(40);
    QCOMPARE(machine.downloadPercent(), 40);
    QCOMPARE(downloadProgress.takeFirst(), QVariantList{40});
    downloader->finish(true);
    // The parser is given the very path the downloader was told to write to. It is asked once, and
    // not before the download has ended.
    QCOMPARE(rig.parser->asked, QStringList{downloader->startedWith});
    // The selection now names the catalogue's own copy of the package.
    rig.poll();
    QCOMPARE(rig.extractor->calls.size(), 1);
    QString const copy = rig.extractor->calls[0].firmware.filePath;
    // The download file is used again by later downloads, so the extractor must work on the
    // catalogue's copy. The folder shows whose file it is, and the content shows that nothing was
    // lost in copying.
    QCOMPARE(QFileInfo(copy).absolutePath(), rig.catalogDirectory.absolutePath());
    QCOMPARE(read_file(copy), read_file(downloader->startedWith));
    QCOMPARE(rig.extractor->calls[0].firmware.podVersion, version(1, 2, 3));

    QCOMPARE(refusing->calls.size(), 1);
    QCOMPARE(rig.updater->calls.size(), 1);
    ScriptedUpdater::Call const &call = rig.updater->calls[0];
    // The updater does not get the package: the file path now names the extracted image, while the
    // versions in the same record stay those of the chosen firmware.
    QCOMPARE(call.firmware.filePath, rig.extractor->calls[0].outputPath);
    // The scripted extractor puts "image of " before what it reads. The updater finding exactly
    // this text proves the whole path from download through catalogue and extractor, and that the
    // image was fully written before the updater started.
    QCOMPARE(call.image, "image of " + read_file(copy));
    QCOMPARE(call.location, s_location);
    QCOMPARE(call.identity.serialNumber, unit().serialNumber);
    QCOMPARE(call.firmware.detectorVersion, version(3, 0, 0));

    rig.updater->progress(true, 55);
    QCOMPARE(machine.installDeterminate(), true);
    QCOMPARE(machine.installPercent(), 55);
    // Progress without a known share is passed on with -1, which also replaces the 55 kept from
    // before.
    rig.updater->progress(false, -1);
    QCOMPARE(installProgress.count(), 2);
    QCOMPARE(installProgress.last(), (QVariantList{false, -1}));
    QCOMPARE(machine.installPercent(), -1);
    // The refusing updater is not listened to.
    refusing->progress(true, 99);
    refusing->finish(fwup::UpdaterStatus::Failed);
    QCOMPARE(installProgress.count(), 2);
    rig.updater->finish(fwup::UpdaterStatus::Complete);

    // The list starts at IDLE because nothing was forgotten on the way, so an extra or repeated
    // transition anywhere in the update would show here.
    QCOMPARE(rig.transitions,
             (QStringList{transition(SM::IDLE, SM::SEARCHING_FOR_DETECTOR, true),
                          transition(SM::SEARCHING_FOR_DETECTOR, SM::SEARCHING_FOR_UPDATES, true),
                          transition(SM::SEARCHING_FOR_UPDATES, SM::AWAIT_FIRMWARE_SELECTION, true),
                          transition(SM::AWAIT_FIRMWARE_SELECTION, SM::DOWNLOADING_FIRMWARE, true),
                          transition(SM::DOWNLOADING_FIRMWARE, SM::EXTRACTING_FIRMWARE, true),
                          transition(SM::EXTRACTING_FIRMWARE, SM::INSTALLING_FIRMWARE, true),
                          transition(SM::INSTALLING_FIRMWARE, SM::SUCCEEDED, true)}));
    // Finished with: a repeated report changes nothing.
    rig.updater->finish(fwup::UpdaterStatus::Failed);
    QCOMPARE(machine.currentState(), SM::SUCCEEDED);
}

// The service's own locator and downloader: a package that arrives shorter than offered is no package.
void TestFirmwareUpdateStateMachine::shortPackageFromTheUpdateServiceFails()
{
    UpdateService service;
    // start() returns a text that is empty on success, so the reason for a service that does not
    // run ends up in the test's output.
    QString const problem = service.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    Rig rig;
    QString const offered = rig.folder.filePath("offered.tvb");
    // Spaces fill the real package up to 1000000 bytes. That makes the announced size far greater
    // than what arrives.
    QVERIFY(writeFile(offered, package(fwup::KRV3030, version(3, 0, 0)).leftJustified(1000000, ' ')));
    service.setScenario("krv3030", {{"package", offered}, {"detver", "3.0.0"}, {"segmentBytes", 10}});
    fwup::global_remote_firmware_locator_registry()
        << QSharedPointer<fwup::Zt3UpdateServerFirmwareLocator>::create(fwup::KRV3030, "krv3030", service.baseUrl());
    rig.plugIn();

    rig.machine->initiateUpdateProcess();
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::SEARCHING_FOR_UPDATES);
    // The answer comes over a connection, so the event loop has to run. The check is repeated
    // until the state is reached; the guard ends the wait if it is not.
    QTRY_COMPARE_WITH_TIMEOUT(rig.machine->currentState(), SM::AWAIT_FIRMWARE_SELECTION, kHangGuardMs);
    QVERIFY(rig.machine->selectLatestFirmwareToUpgrade());
    QCOMPARE(rig.machine->currentState(), SM::DOWNLOADING_FIRMWARE);
    QTRY_COMPARE_WITH_TIMEOUT(rig.machine->currentState(), SM::FAILED, kHangGuardMs);
    QCOMPARE(rig.transitions.last(),
             transition(SM::DOWNLOADING_FIRMWARE, SM::FAILED, false, "Download of firmware failed"));
    // 20 bytes arrived of the 1000000 announced. The length is judged before the file is read as a
    // package, so no parser has been asked.
    QVERIFY(rig.logged(QtWarningMsg, "Download ended with 20 bytes, fewer than the announced 1000000"));
    QVERIFY(rig.parser->asked.isEmpty());
}

void TestFirmwareUpdateStateMachine::incompleteUpdateContinuesWithTheUnitsRealType()
{
    Rig rig;
    // One version fits the type the unit shows at first, three fit the type it shows after the
    // restart. Among those the newest, 6.0.0, is neither the first nor the last added.
    rig.addLocal(version(2, 0, 0));
    rig.addLocal(version(5, 0, 0), {}, {}, fwup::KRV3030B);
    rig.addLocal(version(6, 0, 0), {}, {}, fwup::KRV3030B);
    rig.addLocal(version(5, 5, 0), {}, {}, fwup::KRV3030B);
    // A start other than zero shows that the limit counts from the report: 1000 + 10000 = 11000 is
    // the last moment in time.
    rig.now = 1000;
    rig.reach(SM::CONTINUING_INCOMPLETE_UPDATE);

    rig.now = 6000;
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::CONTINUING_INCOMPLETE_UPDATE);
    // After its restart the unit gives another type and version 0.0.0. The continuation must go by
    // this identity and not by the one stored when the update began.
    fwup::DetectorIdentity real = unit(fwup::KRV3030B);
    real.softwareVersion = version(0, 0, 0);
    rig.plugIn(real);
    rig.now = 11000; // 10000 ms after the report
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::INSTALLING_FIRMWARE);
    QCOMPARE(rig.machine->currentIdentity().detectorType, fwup::KRV3030B);
    QCOMPARE(rig.updater->calls.size(), 2);
    QCOMPARE(rig.updater->calls[1].identity.detectorType, fwup::KRV3030B);
    QCOMPARE(rig.updater->calls[1].firmware.detectorVersion, version(6, 0, 0));
    QCOMPARE(rig.updater->calls[1].firmware.detectorType, fwup::KRV3030B);
    // The list has been gathered anew for the type found: the three KRV3030B entries, without the
    // 2.0.0 of the former type.
    QCOMPARE(rig.machine->getFirmwareList().size(), 3);

    // A second incomplete report starts the limit afresh.
    rig.unplug();
    rig.updater->finish(fwup::UpdaterStatus::Incomplete);
    // The second report came at 11000. So 21000 is exactly 10000 ms later and still in time, and
    // 21001 is over the limit; counted from the first report, 21000 would be too late.
    rig.now = 21000;
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::CONTINUING_INCOMPLETE_UPDATE);
    rig.now = 21001;
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::FAILED);
}

void TestFirmwareUpdateStateMachine::abortDuringDownloadLeavesItUnheard()
{
    Rig rig;
    rig.reach(SM::DOWNLOADING_FIRMWARE);
    // QPointer becomes null when the object is destroyed, so the checks below can tell a living
    // downloader from a deleted one without touching freed memory.
    QPointer<ScriptedDownloader> const downloader = rig.downloader();
    QSignalSpy progress(rig.machine.get(), &SM::downloadProgress);
    rig.machine->abortUpdateProcess();
    QCOMPARE(rig.machine->currentState(), SM::IDLE);
    QVERIFY(downloader); // not stopped, nor destroyed
    QCOMPARE(downloader->starts, 1);

    rig.forget();
    // The download runs on after the abort, so its reports still come. The machine must be
    // disconnected from them: no progress is passed on and the finished file is not parsed.
    downloader->progress(80);
    downloader->finish(true);
    QCOMPARE(rig.machine->currentState(), SM::IDLE);
    QCOMPARE(rig.transitions, QStringList());
    QCOMPARE(progress.count(), 0);
    QVERIFY(rig.parser->asked.isEmpty());

    // A new search gathers the firmware afresh and lets the old downloader go.
    rig.machine->initiateUpdateProcess();
    rig.poll();
    QVERIFY(!downloader);
    QCOMPARE(rig.machine->currentState(), SM::SEARCHING_FOR_UPDATES);
}

void TestFirmwareUpdateStateMachine::temporaryFilesAreReusedAndRemoved()
{
    Rig rig;
    QStringList downloads;
    QStringList extractions;
    // Two complete rounds with one machine show what is kept from one update to the next and what
    // is not.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            rig.reach(SM::DOWNLOADING_FIRMWARE);
        } else {
            // The first round ended in FAILED, a state from which a new search may start without
            // an abort.
            rig.machine->initiateUpdateProcess();
            rig.poll();
            // The first round's package is in the catalogue by now, and an offer with a known
            // detector version would be dropped. A new version is needed to get a second download.
            rig.remote->offer->detector = version(3, 1, 0);
            rig.remote->offer->package = package(fwup::KRV3030, version(3, 1, 0));
            rig.remote->finishSearch();
            QVERIFY(rig.machine->selectLatestFirmwareToUpgrade());
        }
        QCOMPARE(rig.machine->currentState(), SM::DOWNLOADING_FIRMWARE);
        downloads << rig.downloader()->startedWith;
        rig.downloader()->finish(true);
        rig.poll();
        QCOMPARE(rig.machine->currentState(), SM::INSTALLING_FIRMWARE);
        extractions << rig.extractor->calls.last().outputPath;
        QVERIFY(QFileInfo::exists(extractions.last()));
        rig.updater->finish(fwup::UpdaterStatus::Failed);
        // The deciphered image does not outlive its update.
        QVERIFY(!QFileInfo::exists(extractions.last()));
    }
    // Both rounds download into the same file, which is separate from the image file and outlives
    // the update. It goes when the machine does, as the last check shows.
    QCOMPARE(downloads[1], downloads[0]);
    QVERIFY(downloads[0] != extractions[0]);
    QVERIFY(QFileInfo::exists(downloads[0]));
    // The second image stems from the second package alone, so nothing of the first round is left
    // in the reused download file.
    QCOMPARE(rig.updater->calls[1].image, "image of " + package(fwup::KRV3030, version(3, 1, 0)));

    rig.machine.reset();
    QVERIFY(!QFileInfo::exists(downloads[0]));
}

// However an update ends, its image file goes with it; it is there while the updater installs it.
void TestFirmwareUpdateStateMachine::imageFileLastsAsLongAsItsUpdate_data()
{
    QTest::addColumn<Step>("end");
    QTest::addColumn<int>("state");
    auto const finishUpdate = [](fwup::UpdaterStatus status) {
        return [status](Rig &r) { r.updater->finish(status); };
    };
    QTest::newRow("completed") << Step(finishUpdate(fwup::UpdaterStatus::Complete)) << int(SM::SUCCEEDED);
    QTest::newRow("failed") << Step(finishUpdate(fwup::UpdaterStatus::Failed)) << int(SM::FAILED);
    QTest::newRow("incomplete") << Step(finishUpdate(fwup::UpdaterStatus::Incomplete))
                                << int(SM::CONTINUING_INCOMPLETE_UPDATE);
    QTest::newRow("aborted") << Step([](Rig &r) { r.machine->abortUpdateProcess(); }) << int(SM::IDLE);
    // Destroying the machine stands for the end of the program. No state can be asked for
    // afterwards, which -1 tells the test.
    QTest::newRow("program ending") << Step([](Rig &r) { r.machine.reset(); }) << -1;
}

void TestFirmwareUpdateStateMachine::imageFileLastsAsLongAsItsUpdate()
{
    QFETCH(Step, end);
    QFETCH(int, state);
    Rig rig;
    rig.reach(SM::INSTALLING_FIRMWARE);
    QCOMPARE(rig.machine->currentState(), SM::INSTALLING_FIRMWARE);
    QString const image = rig.updater->calls.last().firmware.filePath;
    // The file given to the updater and the one the extractor wrote are the same, so watching this
    // one path covers the image's whole life.
    QCOMPARE(image, rig.extractor->calls.last().outputPath);
    // Checked before the end is brought about; otherwise a file that was missing from the start
    // would pass the last check as well.
    QVERIFY(QFileInfo(image).isFile());
    end(rig);
    if (state >= 0)
        QCOMPARE(int(rig.machine->currentState()), state);
    QVERIFY(!QFileInfo::exists(image));
}

// An update that fails before the unit is given its image leaves no image file either.
void TestFirmwareUpdateStateMachine::imageFileOfAnUpdateThatFailsBeforeTheUnitGoes()
{
    Rig rig;
    rig.reach(SM::EXTRACTING_FIRMWARE);
    // The extractor still succeeds, so an image has been written by the time that no updater takes
    // it.
    rig.updater->accepts = false;
    rig.poll();
    QCOMPARE(rig.machine->currentState(), SM::FAILED);
    // No updater accepted the image, so its path is taken from the extractor's call. It must not
    // be empty, since the check for a missing file would then prove nothing.
    QString const image = rig.extractor->calls.last().outputPath;
    QVERIFY(!image.isEmpty());
    QVERIFY(!QFileInfo::exists(image));
}

QTEST_GUILESS_MAIN(TestFirmwareUpdateStateMachine)
#include "tst_firmware_update_state_machine.moc"
