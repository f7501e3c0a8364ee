/*
 * Takes one detector from being found to running new firmware, one State at a time. poll() drives
 * the searching, extracting and continuing states; the others wait for a signal of a remote
 * locator, downloader or updater, or for a call from outside. A normal run finds a single unit,
 * collects firmware for it from the catalogue and perhaps a remote source, downloads if needed,
 * extracts the image and hands it to the first updater that accepts. State changes go through
 * enterNewState(), whose signals can call back into the machine, so m_transitions is compared
 * around calls that may do so.
 */
#include "fwup/app/firmware_update_state_machine.h"

#include "fwup/app/extracted_image_file.h"

#include "fwup/device/agents/enumerator_name.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/detector_finder.h"
#include "fwup/files/log_line.h"
#include "fwup/firmware/detector_version_checker.h"
#include "fwup/firmware/firmware_catalog.h"
#include "fwup/firmware/firmware_downloader.h"
#include "fwup/firmware/firmware_file_parser.h"
#include "fwup/firmware/firmware_image_extractor.h"
#include "fwup/firmware/firmware_registries.h"
#include "fwup/firmware/firmware_version_checker.h"
#include "fwup/firmware/package_reading.h"
#include "fwup/firmware/remote_firmware_locator.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <array>

namespace fwup {

namespace {

// Indexed by the numeric value of State, so the entries must keep the order of that enum; a state
// added there needs its name at the same position here and a larger array size. With 12 entries
// the valid values are 0 to 11.
std::array<char const *, 12> const s_displayNames{{
    "Idle",
    "Searching For Detector",
    "Multiple Detectors Found",
    "Searching For Updates",
    "No Updates Available",
    "Awaiting Firmware Selection",
    "Downloading Firmware",
    "Extracting Firmware",
    "Installing Firmware",
    "Succeeded",
    "Continuing Incomplete Update",
    "Failed",
}};

QString const s_systemError = QStringLiteral("System Error");

qint64 steadyMilliseconds()
{
    // The reference point of QElapsedTimer is arbitrary, so the number means nothing by itself;
    // only the difference between two calls does. That is all the pause and time-limit checks use.
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

// Detector version first, then pod, then GPR.
int compareFirmware(Version const &detectorA, Version const &podA, Version const &gprA,
                    Version const &detectorB, Version const &podB, Version const &gprB)
{
    // compare_versions() gives 0 for equal versions, which lets the next part decide. With equal
    // detector versions a newer pod version wins whatever the GPR versions are; a newer detector
    // version wins even over a newer pod.
    if (int const byDetector = compare_versions(detectorA, detectorB))
        return byDetector;
    if (int const byPod = compare_versions(podA, podB))
        return byPod;
    return compare_versions(gprA, gprB);
}

} // namespace

FirmwareUpdateStateMachine::FirmwareUpdateStateMachine(FirmwareCatalog &catalog, QObject *parent,
                                                       Clock clock)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock(&steadyMilliseconds))
    , m_catalog(catalog)
    , m_temporaryFolder(QDir::tempPath())
{
    qRegisterMetaType<State>();
    qRegisterMetaType<UpdaterStatus>("fwup::UpdaterStatus");
    qRegisterMetaType<AvailableFirmware>();
}

FirmwareUpdateStateMachine::~FirmwareUpdateStateMachine()
{
    dropActiveUpdater();
    dropActiveRemoteLocator();
    // A downloader that reports from its destructor must not reach a half-destroyed machine.
    if (m_selectedFirmware.downloader)
        disconnect(m_selectedFirmware.downloader.data(), nullptr, this, nullptr);
    for (KnownFirmware const &known : qAsConst(m_knownFirmware)) {
        if (known.downloader)
            disconnect(known.downloader.data(), nullptr, this, nullptr);
    }
}

QString FirmwareUpdateStateMachine::stateToString(State state)
{
    return enumerator_name(state, QStringLiteral("?INVALID_STATE?"));
}

QString FirmwareUpdateStateMachine::stateDisplayName(State state)
{
    return state >= 0 && state < int(s_displayNames.size()) ? QString::fromLatin1(s_displayNames[state])
                                                            : QStringLiteral("Invalid Firmware Update State");
}

void FirmwareUpdateStateMachine::poll()
{
    // A slot or a call made during a poll may come back here, for instance through an event loop
    // of its own; the nested poll does nothing, so a search or extraction is not started again
    // inside itself. Once the program is ending, no new work is begun.
    if (m_polling || m_ending)
        return;
    m_polling = true;
    switch (m_state) {
    case SEARCHING_FOR_DETECTOR:
    case MULTIPLE_DETECTORS_FOUND:
        searchForSingleDetector();
        break;
    case EXTRACTING_FIRMWARE:
        extractSelectedFirmware();
        break;
    case CONTINUING_INCOMPLETE_UPDATE:
        if (incompleteUpdateElapsed() >= INCOMPLETE_UPDATE_LIMIT_MS) {
            noteUpdateFailed(QStringLiteral("it was not found again within %1 ms of its restart")
                                 .arg(INCOMPLETE_UPDATE_LIMIT_MS));
            enterNewState(FAILED, true, QString());
        }
        searchForSingleDetector();
        break;
    default:
        break;
    }
    m_polling = false;
}

void FirmwareUpdateStateMachine::initiateUpdateProcess()
{
    // Only these four states accept a new start; elsewhere the call is ignored. SUCCEEDED is not
    // among them: it is left through abortUpdateProcess(), which goes to IDLE first.
    switch (m_state) {
    case IDLE:
    case MULTIPLE_DETECTORS_FOUND:
    case NO_UPDATES_AVAILABLE:
    case FAILED:
        enterNewState(SEARCHING_FOR_DETECTOR, true, QString());
        break;
    default:
        break;
    }
}

void FirmwareUpdateStateMachine::abortUpdateProcess()
{
    // Connections are cut before the state changes, so a late end of the updater, download or
    // remote search cannot move the machine out of IDLE again. Entering IDLE also drops the
    // extracted image and, by raising m_transitions, tells a search or a start further up the call
    // stack to stop.
    dropActiveUpdater();
    if (m_selectedFirmware.downloader) {
        disconnect(m_selectedFirmware.downloader.data(), nullptr, this, nullptr);
        m_selectedFirmware.downloader.reset();
    }
    dropActiveRemoteLocator();
    qDebug() << "Aborting update process - going idle.";
    enterNewState(IDLE, true, QString());
}

void FirmwareUpdateStateMachine::noteProgramEnding(QString const &cause)
{
    // The updater's own identifications are part of the installation and end with it.
    if (m_state != INSTALLING_FIRMWARE) {
        // m_ending stops further polls and makes the listener of a running search end it; giveUp()
        // is meant for an identifier that is busy at this moment. A unit being written is left to
        // its updater, so neither happens while installing.
        m_ending = true;
        for (auto const &identifier : global_detector_identifier_registry())
            identifier->giveUp();
    }
    if (m_state != INSTALLING_FIRMWARE && m_state != CONTINUING_INCOMPLETE_UPDATE)
        return;
    // The updater of an update being continued is still held here, since an Incomplete status does
    // not drop it, so its progress and location can be named in that state too.
    QString const progress = m_activeUpdater ? m_activeUpdater->progressText() : QString();
    // Where the unit is being written, which may not be where it was found (its boot loader's location).
    QString location = m_activeUpdater ? m_activeUpdater->unitLocation() : QString();
    if (location.isEmpty())
        location = m_location;
    // The updater can be complete before its finished signal has been handled, while the state is
    // still INSTALLING_FIRMWARE; the line must then not say that the unit was caught in
    // mid-update.
    if (m_state == INSTALLING_FIRMWARE && m_activeUpdater && m_activeUpdater->isComplete()) {
        qWarning().noquote()
            << QStringLiteral("The program was ended by %1 as the update of the detector with S/N \"%2\" at \"%3\" had "
                              "just completed")
                   .arg(cause, m_identity.serialNumber, location);
        return;
    }
    QString line = QStringLiteral("The program was ended by %1 while the detector with S/N \"%2\" at \"%3\" was being updated")
                       .arg(cause, m_identity.serialNumber, location);
    if (!progress.isEmpty())
        line += QStringLiteral(" - ") + progress;
    qWarning().noquote() << line;
}

void FirmwareUpdateStateMachine::searchForSingleDetector()
{
    DetectorFinder const finder;
    // An empty registry is a matter of set-up that waiting does not cure, so the search fails
    // instead of being repeated at the next poll.
    if (!finder.hasLocators()) {
        qDebug() << "No locators available in global registry";
        enterNewState(FAILED, false, s_systemError);
        return;
    }
    if (!finder.hasIdentifiers()) {
        qDebug() << "No identifiers available in global registry";
        enterNewState(FAILED, false, s_systemError);
        return;
    }

    // Identifying can run slots that abort or restart the process. The listener compares this
    // count to learn that the state it was started for is gone, even if the machine has meanwhile
    // come back to the same state.
    quint64 const transitionsAtStart = m_transitions;
    QStringList const locations = finder.locate();
    // The unit whose update is being continued, before the search replaces what is known of it.
    DetectorIdentity const continued = m_identity;
    // The listener overwrites m_location as soon as a unit answers, so the old place has to be
    // copied for the case that it is another unit.
    QString const continuedAt = m_location;

    // A unit that refused the login, or that no family can log in to or update, would fail again at
    // once: it is asked again after a pause, or as soon as it has been plugged in again. Every other
    // unit is asked on every poll.
    for (auto paused = m_pausedAt.begin(); paused != m_pausedAt.end();) {
        if (locations.contains(paused.key()))
            ++paused;
        else
            paused = m_pausedAt.erase(paused);
    }
    auto const offer = [this](QString const &location) {
        auto const paused = m_pausedAt.constFind(location);
        // The pause is over once the clock has moved on by at least ASK_AGAIN_PAUSE_MS. The old
        // entry then stays but blocks nothing, and another refusal overwrites its time.
        return paused == m_pausedAt.cend() || m_clock() - *paused >= ASK_AGAIN_PAUSE_MS;
    };
    // A nested call that moved the state on ends the search; so does a second unit.
    auto const listener = [this, transitionsAtStart](bool identified, DetectorFinder::Found const &sofar) {
        if (m_transitions != transitionsAtStart || m_ending)
            return false;
        if (!identified) {
            DetectorFinder::Failure const &failed = sofar.failures.last();
            if (failed.failure.askAgainLater)
                m_pausedAt.insert(failed.location, m_clock());
            return true;
        }
        DetectorFinder::Unit const &unit = sofar.units.last();
        // m_location still names the first unit here, as it is only set when that one is found.
        // The state may already be MULTIPLE_DETECTORS_FOUND, in which case enterNewState() signals
        // nothing, and m_severalNoted keeps the log line from coming back at every poll.
        if (sofar.units.size() == 2) {
            if (!m_severalNoted)
                qInfo() << "More than one detector is plugged in: serial number"
                        << sofar.units.first().identity.serialNumber << "at" << m_location << "and serial number"
                        << unit.identity.serialNumber << "at" << unit.location << "- the update waits until only one is";
            m_severalNoted = true;
            enterNewState(MULTIPLE_DETECTORS_FOUND, true, QString());
            return false;
        }
        m_location = unit.location;
        return true;
    };
    DetectorFinder::Found const found = finder.identify(locations, listener, offer);
    if (found.stopped)
        return;
    m_severalNoted = false;
    // No unit answered: the state stays as it is and the next poll looks again.
    if (found.units.isEmpty())
        return;
    DetectorIdentity const &unit = found.units.first().identity;
    if (m_state == CONTINUING_INCOMPLETE_UPDATE && unit.serialNumber != continued.serialNumber) {
        // Nobody chose this unit: it gets nothing, and the update of the other ends here.
        qWarning() << "Detector with S/N" << unit.serialNumber << "at" << m_location
                   << "is not the one whose update was being continued, S/N" << continued.serialNumber << "at"
                   << continuedAt << "- not installing anything on it; the update has failed";
        // m_identity has not been replaced yet, so with the old location put back both again
        // describe the unit whose update failed.
        m_location = continuedAt;
        enterNewState(FAILED, false, QStringLiteral("Another detector in place of the one being updated"));
        return;
    }
    m_identity = unit;
    // Has to come before the search for updates, because a remote locator is handed m_identity
    // together with its software version.
    distrustVersionOfOtherModelsImage();

    if (m_state == CONTINUING_INCOMPLETE_UPDATE) {
        // Only the catalogue is asked here: the update goes on with the newest local package,
        // without a remote search or a new choice by the user. These entries carry no downloader,
        // so the selection leaves the state as it is and the image is extracted within this poll.
        searchLocalCatalog();
        if (m_knownFirmware.isEmpty() || !selectLatestFirmwareToUpgrade()) {
            noteUpdateFailed(QStringLiteral("the catalogue holds no firmware for it as it is found after its restart"));
            enterNewState(FAILED, true, QString());
            return;
        }
        if (m_state == CONTINUING_INCOMPLETE_UPDATE)
            extractSelectedFirmware();
        return;
    }
    runReadinessChecks();
    searchForUpdates();
}

// A unit that last took the whole image of another model runs that model's software: the version it
// reports is not one of its own model, and must not make it look up to date, in this run or a later
// one. A unit that reports its own type and last took its own model's image is no longer noted.
void FirmwareUpdateStateMachine::distrustVersionOfOtherModelsImage()
{
    DetectorType const imageOf = m_otherModelImages.imageOf(m_identity.serialNumber);
    if (imageOf == NONE)
        return;
    if (imageOf == m_identity.detectorType) {
        // A type that was guessed or taken from a record is not the unit's own word, so the note
        // is kept until the unit reports its type itself. The version is left as reported in both
        // cases.
        if (!m_identity.speculative && !m_identity.typeFromRecord)
            m_otherModelImages.forget(m_identity.serialNumber);
        return;
    }
    QString const kept = m_otherModelImages.filePath().isEmpty()
                             ? QString()
                             : log_line(" (as", m_otherModelImages.filePath(), "keeps it)");
    qWarning().noquote() << log_line("Detector with S/N", m_identity.serialNumber, "identified as",
                                     qPrintable(detector_type_to_string(m_identity.detectorType)), "last received",
                                     qPrintable(detector_type_to_string(imageOf)), "firmware")
                                + kept
                                + log_line(" - not trusting its software version",
                                           version_to_string(m_identity.softwareVersion))
                                + QStringLiteral(": it is offered its own model's firmware, whatever version it reports");
    // Only the copy in m_identity is blanked; the note itself stays, so the next identification
    // comes to the same result.
    m_identity.softwareVersion = Version();
}

bool FirmwareUpdateStateMachine::runsOtherModelsImage() const
{
    DetectorType const imageOf = m_otherModelImages.imageOf(m_identity.serialNumber);
    return imageOf != NONE && imageOf != m_identity.detectorType;
}

void FirmwareUpdateStateMachine::runReadinessChecks()
{
    auto const checkers = global_detector_upgrade_status_checker_registry();
    // A status belongs to the unit just found, never to one found before it.
    m_readinessStatus = DetectorUpgradeReadinessChecker::READY;
    if (checkers.isEmpty()) {
        qDebug() << "No detector readiness checker available in global registry";
        return;
    }
    // With several checkers for one type the last in registry order has the final say; when none
    // applies, READY stands.
    for (auto const &checker : checkers) {
        if (checker->appliesTo(m_identity.detectorType))
            m_readinessStatus = checker->checkReadiness(m_location);
    }
}

void FirmwareUpdateStateMachine::searchLocalCatalog()
{
    m_knownFirmware.clear();
    QVector<FirmwareInfo> const found =
        m_catalog.firmwareForDetector(m_identity.detectorType, m_identity.gprHardwareVersion,
                                      m_identity.podHardwareVersion, m_identity.hardwareVersion);
    for (FirmwareInfo const &info : found)
        m_knownFirmware.append(KnownFirmware{info, {}});
}

void FirmwareUpdateStateMachine::searchForUpdates()
{
    searchLocalCatalog();
    // The locators are tried in registry order until one starts a search; the rest are not asked,
    // even if that search later finds nothing. When none starts one, the local list decides alone.
    for (auto const &locator : global_remote_firmware_locator_registry()) {
        quint64 const transitionsBefore = m_transitions;
        m_activeRemoteLocator = locator;
        connect(locator.data(), &RemoteFirmwareLocator::searchFinished, this,
                &FirmwareUpdateStateMachine::onSearchForUpdatesFinished, Qt::UniqueConnection);
        // A locator may report its end from inside startSearchForLatestVersion(). While this flag
        // is set the slot only notes that, because the state is not yet SEARCHING_FOR_UPDATES and
        // it is not known whether the call will return true.
        m_remoteSearchStarting = true;
        m_remoteSearchEndedWhileStarting = false;
        bool const started = locator->startSearchForLatestVersion(m_identity);
        m_remoteSearchStarting = false;
        if (m_transitions != transitionsBefore) {
            dropActiveRemoteLocator();
            return;
        }
        if (!started) {
            dropActiveRemoteLocator();
            continue;
        }
        enterNewState(SEARCHING_FOR_UPDATES, true, QString());
        // The end that was noted is handled now. If a slot of the state change aborted, the
        // locator has been dropped and the call returns at once.
        if (m_remoteSearchEndedWhileStarting)
            onSearchForUpdatesFinished();
        return;
    }
    checkKnownFirmwareListAndAdvanceState();
}

void FirmwareUpdateStateMachine::checkKnownFirmwareListAndAdvanceState()
{
    // An entry of any version leads to the selection: whether it is newer than what the unit runs
    // is not compared here.
    if (!m_knownFirmware.isEmpty()) {
        enterNewState(AWAIT_FIRMWARE_SELECTION, true, QString());
        return;
    }
    noteFirmwareForOtherHardware();
    if (runsOtherModelsImage()) {
        // Nothing here gives it its own model's software back: it is anything but up to date.
        QString const reason = QStringLiteral("No firmware for the detector's own model");
        qWarning() << reason;
        enterNewState(FAILED, false, reason);
    } else {
        enterNewState(NO_UPDATES_AVAILABLE, true, QString());
    }
}

// Nothing for this unit's hardware, though there may be for its model's other hardware versions: say
// so, for the unit is not up to date for want of a newer version.
void FirmwareUpdateStateMachine::noteFirmwareForOtherHardware() const
{
    QStringList others;
    for (FirmwareInfo const &firmware : m_catalog.firmwareForType(m_identity.detectorType)) {
        // A record without a detector version is named by its pod version.
        Version const version = firmware.detectorVersion != Version() ? firmware.detectorVersion : firmware.podVersion;
        QString const other =
            QStringLiteral("%1 for hardware version %2").arg(version_to_string(version)).arg(firmware.hardwareVersion);
        if (!others.contains(other))
            others << other;
    }
    QString const model = detector_type_to_string(m_identity.detectorType);
    QString line = QStringLiteral("No package holds firmware for the %1 with S/N \"%2\", hardware version %3")
                       .arg(model, m_identity.serialNumber)
                       .arg(m_identity.hardwareVersion);
    line += others.isEmpty() ? QStringLiteral(" - nor for any other %1").arg(model)
                             : QStringLiteral(" - there is %1 firmware only in other versions: %2")
                                   .arg(model, others.join(QStringLiteral(", ")));
    qInfo().noquote() << line;
}

void FirmwareUpdateStateMachine::onSearchForUpdatesFinished()
{
    if (!m_activeRemoteLocator)
        return;
    if (m_remoteSearchStarting) {
        m_remoteSearchEndedWhileStarting = true;
        return;
    }
    // Fetched before the locator is dropped, as the result comes from it. The downloader belongs
    // to this function until it is released into the list; if its version is known already, it is
    // destroyed here.
    std::unique_ptr<FirmwareDownloader> downloader = m_activeRemoteLocator->latestVersionDownloader();
    dropActiveRemoteLocator();

    if (!downloader) {
        qInfo() << "Search for updates yielded no results";
    } else {
        Version const detectorVersion = downloader->detectorVersion();
        bool known = false;
        // Only the detector version is compared. If the catalogue has 3.6.2 and the remote source
        // offers 3.6.2, the local entry stays and nothing is downloaded; 3.6.3 would be added
        // beside it.
        for (KnownFirmware const &entry : qAsConst(m_knownFirmware))
            known = known || entry.info.detectorVersion == detectorVersion;
        if (!known) {
            KnownFirmware remote;
            remote.info.detectorType = m_identity.detectorType;
            remote.info.gprVersion = downloader->gprVersion();
            remote.info.podVersion = downloader->podVersion();
            remote.info.detectorVersion = detectorVersion;
            // The hardware fields are those of the unit searched for, as only the versions are
            // taken from the downloader. The record has no package path yet;
            // onDownloaderFinished() takes that from the catalogue.
            remote.info.hardwareVersion = m_identity.hardwareVersion;
            remote.info.podHardwareVersion = m_identity.podHardwareVersion;
            remote.info.gprHardwareVersion = m_identity.gprHardwareVersion;
            remote.downloader = QSharedPointer<FirmwareDownloader>(downloader.release());
            m_knownFirmware.append(remote);
        }
    }
    checkKnownFirmwareListAndAdvanceState();
}

bool FirmwareUpdateStateMachine::selectLatestFirmwareToUpgrade()
{
    if (m_state != AWAIT_FIRMWARE_SELECTION && m_state != CONTINUING_INCOMPLETE_UPDATE) {
        qDebug() << "Rejecting selection of latest firmware when in" << qPrintable(stateToString(m_state));
        return false;
    }
    if (m_knownFirmware.isEmpty()) {
        qInfo() << "Can't select latest firmware, because we don't know of any firmware";
        return false;
    }
    // Only a strictly newer entry replaces the best one, so of equal entries the first stays.
    // Catalogue entries come before a remote one, which favours the entry that needs no download.
    int newest = 0;
    for (int i = 1; i < m_knownFirmware.size(); ++i) {
        FirmwareInfo const &candidate = m_knownFirmware.at(i).info;
        FirmwareInfo const &best = m_knownFirmware.at(newest).info;
        if (compareFirmware(candidate.detectorVersion, candidate.podVersion, candidate.gprVersion,
                            best.detectorVersion, best.podVersion, best.gprVersion) > 0)
            newest = i;
    }
    // A copy, so a later change of the list does not touch the selection; the downloader is shared
    // between both.
    m_selectedFirmware = m_knownFirmware.at(newest);
    qInfo() << "Fulfilling request to select latest version";

    if (m_selectedFirmware.downloader) {
        startFirmwareDownload(*m_selectedFirmware.downloader);
        return true;
    }
    // When continuing, the state is left alone and the caller extracts by itself; otherwise the
    // next poll does the extraction.
    if (m_state == AWAIT_FIRMWARE_SELECTION)
        enterNewState(EXTRACTING_FIRMWARE, true, QString());
    return true;
}

bool FirmwareUpdateStateMachine::selectFirmwareToUpgrade(Version const &detector, Version const &pod,
                                                         Version const &gpr)
{
    if (m_state != AWAIT_FIRMWARE_SELECTION) {
        qDebug() << "Rejecting selection of firmware when not in" << qPrintable(stateToString(m_state));
        return false;
    }
    auto const match = std::find_if(m_knownFirmware.cbegin(), m_knownFirmware.cend(),
                                    [&](KnownFirmware const &entry) {
                                        return entry.info.detectorVersion == detector
                                               && entry.info.podVersion == pod
                                               && entry.info.gprVersion == gpr;
                                    });
    if (match == m_knownFirmware.cend()) {
        qInfo() << "Rejecting selecting FW version as we don't know about it";
        return false;
    }
    m_selectedFirmware = *match;
    if (m_selectedFirmware.downloader)
        startFirmwareDownload(*m_selectedFirmware.downloader);
    else
        enterNewState(EXTRACTING_FIRMWARE, true, QString());
    // True says that the choice was accepted, not that the download could start: that failure
    // shows as the state FAILED.
    return true;
}

void FirmwareUpdateStateMachine::startFirmwareDownload(FirmwareDownloader &downloader)
{
    // open() creates the file and settles its name. It is closed again so that the downloader can
    // write to it by path, and it stays on disk because the object lives on as a member.
    if (!m_downloadFile.open()) {
        enterNewState(FAILED, false, QStringLiteral("Failed to create temporary file for download. Permissions?"));
        return;
    }
    m_downloadFile.close();
    connect(&downloader, &FirmwareDownloader::downloadProgress, this,
            &FirmwareUpdateStateMachine::onDownloaderProgressed, Qt::UniqueConnection);
    connect(&downloader, &FirmwareDownloader::finished, this,
            &FirmwareUpdateStateMachine::onDownloaderFinished, Qt::UniqueConnection);
    downloader.outputPath = m_downloadFile.fileName();
    // Entered first, so that a downloader that ends inside startDownloadImpl() is heard.
    enterNewState(DOWNLOADING_FIRMWARE, true, QString());
    downloader.startDownloadImpl();
}

void FirmwareUpdateStateMachine::onDownloaderProgressed(int percent)
{
    m_downloadPercent = percent;
    emit downloadProgress(percent);
}

void FirmwareUpdateStateMachine::onDownloaderFinished(bool success)
{
    // After an abort the result is no longer wanted; without this check a late signal could drag
    // the machine into extracting.
    if (m_state != DOWNLOADING_FIRMWARE) {
        qWarning() << "Ignoring the end of a download in" << qPrintable(stateToString(m_state));
        return;
    }
    if (m_selectedFirmware.downloader)
        m_selectedFirmware.downloader.reset();
    else
        qCritical() << "Logic error. Selected firmware doesn't have associated downloader, when it should";

    // The first thing that goes wrong fills in the reason, and the later steps are skipped once it
    // is set.
    QString reason;
    auto const parsers = global_firmware_file_parser_registry();
    if (!success) {
        reason = QStringLiteral("Download of firmware failed");
    } else if (parsers.isEmpty()) {
        reason = QStringLiteral("No firmware file parser registered");
    } else {
        QVector<FirmwareInfo> records;
        for (auto const &parser : parsers)
            records += parser->parseFile(m_downloadFile.fileName());
        if (records.isEmpty())
            reason = QStringLiteral("No firmwares found in the downloaded file");
        else if (!m_catalog.addFirmwarePackage(records))
            reason = QStringLiteral("Failed to add downloaded firmware to catalog");
    }
    QVector<FirmwareInfo> inCatalog;
    if (reason.isEmpty()) {
        // Asked with the unit's own hardware versions: a package may parse and be stored and still
        // hold nothing for this unit.
        inCatalog = m_catalog.firmwareForDetector(m_identity.detectorType, m_identity.gprHardwareVersion,
                                                  m_identity.podHardwareVersion, m_identity.hardwareVersion);
        if (inCatalog.isEmpty())
            reason = QStringLiteral("Firmware downloaded for detector is not available in catalog");
    }
    if (!reason.isEmpty()) {
        qWarning() << reason;
        failBeforeTheUnit(reason, reason);
        return;
    }
    for (FirmwareInfo const &record : qAsConst(inCatalog)) {
        // Takes over the catalogue's record of the chosen version with its package path, which the
        // entry made from the remote offer does not have. The GPR version is not compared.
        if (record.detectorVersion == m_selectedFirmware.info.detectorVersion
            && record.podVersion == m_selectedFirmware.info.podVersion) {
            m_selectedFirmware.info = record;
            break;
        }
    }
    enterNewState(EXTRACTING_FIRMWARE, true, QString());
}

void FirmwareUpdateStateMachine::extractSelectedFirmware()
{
    auto const extractors = global_firmware_image_extractor_registry();
    if (extractors.isEmpty()) {
        failBeforeTheUnit(s_systemError, QStringLiteral("no image extractor is registered"));
        return;
    }
    QString error;
    // A new file for each extraction. Assigning it destroys an earlier QTemporaryFile, and that
    // one's file on disk goes with it.
    m_imageFile = make_extracted_image_file(m_temporaryFolder, error);
    if (!m_imageFile) {
        QString const reason = QStringLiteral("Failed to create temp file for extracting: ") + error;
        qWarning() << reason;
        failBeforeTheUnit(reason, QStringLiteral("the file for its image cannot be made: ") + error);
        return;
    }
    QString const output = m_imageFile->fileName();
    QString const invalid = QStringLiteral("Invalid Firmware File");
    // A copy taken while the path still names the package; the selection's own path is changed to
    // the extracted image at the end.
    FirmwareInfo const chosen = m_selectedFirmware.info;

    // The package is read once, by the extractors, and the catalogue checks the digest of what they
    // read: the file may have changed since it was offered, and may change while it is read.
    QSharedPointer<FirmwareImageExtractor> taker;
    QString outputFailure;
    auto const askExtractors = [&](std::function<bool(FirmwareImageExtractor &)> const &extract) {
        qDebug() << "Finding an extractor to extract from" << chosen.filePath;
        taker.reset();
        outputFailure.clear();
        for (auto const &extractor : extractors) {
            if (extract(*extractor)) {
                taker = extractor;
                return;
            }
            // An extractor that could not write its output ends the round, since the next one
            // would have to write to the same file. One that simply did not take the image leaves
            // this text empty, and the next is tried.
            outputFailure = extractor->outputFailure();
            if (!outputFailure.isEmpty())
                return;
        }
    };
    bool asked = false;
    // The catalogue opens the package, the extractors read it through PackageReading, and the
    // digest handed back is that of the reading. False means that the content is not what was
    // catalogued; whatever has been extracted is then given up with the temporary file.
    bool const held = m_catalog.readFirmwareFile(chosen, [&](QFile &file) {
        asked = true;
        PackageReading package(file);
        askExtractors([&](FirmwareImageExtractor &extractor) { return extractor.extractImage(chosen, package, output); });
        return package.digest();
    });
    // Checked before the extractors' own result, since a changed package can make that result look
    // good or bad for the wrong reason.
    if (!held) {
        failBeforeTheUnit(invalid, QStringLiteral("its package \"%1\" no longer holds what was catalogued").arg(chosen.filePath));
        return;
    }
    // A file the catalogue does not hold, and could not open: the extractors say why.
    if (!asked)
        askExtractors([&](FirmwareImageExtractor &extractor) { return extractor.extractImage(chosen, output); });
    if (!outputFailure.isEmpty()) {
        QString const reason = QStringLiteral("Failed to write the extracted image: ") + outputFailure;
        qWarning() << reason;
        failBeforeTheUnit(reason, QStringLiteral("the image %1 of its package \"%2\" cannot be written to \"%3\" - %4")
                                      .arg(chosen.internalPath, chosen.filePath, output, outputFailure));
        return;
    }
    if (!taker) {
        qWarning() << "No extractor took" << qPrintable(detector_type_to_string(chosen.detectorType)) << "firmware"
                   << chosen.internalPath << "of" << chosen.filePath;
        failBeforeTheUnit(invalid, QStringLiteral("no extractor takes the image %1 of its package \"%2\"")
                                       .arg(chosen.internalPath, chosen.filePath));
        return;
    }
    // Nothing to write: the unit is not to be restarted for it.
    if (QFileInfo(output).size() == 0) {
        qWarning() << "The" << qPrintable(detector_type_to_string(chosen.detectorType)) << "image"
                   << chosen.internalPath << "of" << chosen.filePath << "holds no bytes - not installing it";
        failBeforeTheUnit(invalid, QStringLiteral("the image %1 of its package \"%2\" holds no bytes")
                                       .arg(chosen.internalPath, chosen.filePath));
        return;
    }
    // Kept for the log line of the start, because the next line makes the selection's path the
    // extracted image, which is what the updater is given.
    m_packagePath = chosen.filePath;
    m_selectedFirmware.info.filePath = output;
    startFirmwareInstallation();
}

void FirmwareUpdateStateMachine::startFirmwareInstallation()
{
    auto const updaters = global_detector_updater_registry();
    if (updaters.isEmpty()) {
        qDebug() << "There are no detecor updaters in the global registry. Config error?";
        failBeforeTheUnit(s_systemError, QStringLiteral("no updater is registered"));
        return;
    }
    // The updater of an incomplete update has already reported its end.
    dropActiveUpdater();
    for (auto const &updater : updaters) {
        quint64 const transitionsBefore = m_transitions;
        // Connected before the start, so that signals sent from inside startUpdate() are heard. An
        // end reported there is only stored while m_updaterStarting is set: the state is not
        // INSTALLING_FIRMWARE yet, and onUpdaterFinished() would otherwise ignore it.
        connect(updater.data(), &DetectorUpdater::finished, this,
                &FirmwareUpdateStateMachine::onUpdaterFinished, Qt::UniqueConnection);
        connect(updater.data(), &DetectorUpdater::updateProgress, this,
                &FirmwareUpdateStateMachine::onUpdaterProgressed, Qt::UniqueConnection);
        m_updaterStarting = true;
        m_updaterStatusWhileStarting.reset();
        bool const accepted = updater->startUpdate(m_identity, m_location, m_selectedFirmware.info);
        m_updaterStarting = false;
        // After a refusal the next updater is asked. When a slot moved the state on during the
        // call, the loop ends, for that change has already decided what happens next.
        if (!accepted || m_transitions != transitionsBefore) {
            disconnect(updater.data(), nullptr, this, nullptr);
            if (m_transitions != transitionsBefore)
                return;
            continue;
        }
        qDebug() << "Async update process starting";
        logUpdateStart();
        // Set before the state is entered, so that slots of that change and noteProgramEnding()
        // find the updater.
        m_activeUpdater = updater;
        enterNewState(INSTALLING_FIRMWARE, true, QString());
        // If a slot has aborted in between, the state is no longer INSTALLING_FIRMWARE and the
        // stored status is ignored.
        if (m_updaterStatusWhileStarting)
            onUpdaterFinished(*m_updaterStatusWhileStarting);
        return;
    }
    qWarning() << "There were no updaters capable of updating detector at" << m_location;
    failBeforeTheUnit(QStringLiteral("No capable updaters"), QStringLiteral("no updater takes it"));
}

void FirmwareUpdateStateMachine::failBeforeTheUnit(QString const &reason, QString const &why)
{
    // The line is written before the state changes, because noteUpdateFailed() looks at m_state:
    // once FAILED is entered, an update being continued could no longer be told from one that
    // never reached the unit.
    noteUpdateFailed(why);
    enterNewState(FAILED, false, reason);
}

// A continued update has written to the unit already: only the rest of it was not sent.
void FirmwareUpdateStateMachine::noteUpdateFailed(QString const &why) const
{
    // Filled in by one call, so that a percent sign and digit inside a serial number or location
    // is not taken for a placeholder.
    QString line = QStringLiteral("Update failed: %1 serial number \"%2\" at \"%3\" - %4")
                       .arg(detector_type_to_string(m_identity.detectorType), m_identity.serialNumber, m_location, why);
    if (m_state != CONTINUING_INCOMPLETE_UPDATE)
        line += QStringLiteral("; the unit was not touched");
    qWarning().noquote() << line;
}

void FirmwareUpdateStateMachine::logUpdateStart() const
{
    FirmwareInfo const &target = m_selectedFirmware.info;
    Version const none;
    Version const version = target.detectorVersion != none ? target.detectorVersion : target.podVersion;
    qInfo() << "Update starting:" << qPrintable(detector_type_to_string(m_identity.detectorType)) << "serial number"
            << m_identity.serialNumber << "at" << m_location << "from software version"
            << version_to_string(m_identity.softwareVersion) << "to" << version_to_string(version) << "- package"
            << m_packagePath;
}

void FirmwareUpdateStateMachine::onUpdaterProgressed(bool determinate, int percent)
{
    // The end of the transfer: the unit holds the whole image.
    if (!determinate)
        m_otherModelImages.remember(m_identity.serialNumber, m_selectedFirmware.info.detectorType);
    m_installDeterminate = determinate;
    m_installPercent = percent;
    emit installProgress(determinate, percent);
}

void FirmwareUpdateStateMachine::onUpdaterFinished(UpdaterStatus status)
{
    if (m_updaterStarting) {
        m_updaterStatusWhileStarting = status;
        return;
    }
    if (m_state != INSTALLING_FIRMWARE) {
        qWarning() << "Ignoring the end of an installation in" << qPrintable(stateToString(m_state));
        return;
    }
    if (status == UpdaterStatus::Incomplete) {
        // Each Incomplete status starts the time limit anew, and the time is noted before the
        // state is entered so that a poll made from a slot measures from now. The updater is kept
        // until the next installation starts, for its progress and location in
        // noteProgramEnding().
        m_incompleteSince = m_clock();
        enterNewState(CONTINUING_INCOMPLETE_UPDATE, true, QString());
        return;
    }
    dropActiveUpdater();
    if (status == UpdaterStatus::Complete) {
        // The unit took its own model's image and runs it.
        m_otherModelImages.forget(m_identity.serialNumber);
        // For these two types one installation is not the end: the search starts over, and the
        // unit goes through identification and the firmware search again as whatever it then is.
        if (m_identity.detectorType == ULVR_CB_NO_APP || m_identity.detectorType == ULVR_UIM_NO_APP)
            enterNewState(SEARCHING_FOR_DETECTOR, true, QString());
        else
            enterNewState(SUCCEEDED, true, QString());
        return;
    }
    // Failed, and any value that is not a status at all.
    qWarning() << "The firmware installation process failed";
    enterNewState(FAILED, false, QStringLiteral("Error while updating"));
}

QVector<FirmwareUpdateStateMachine::AvailableFirmware> FirmwareUpdateStateMachine::getFirmwareList() const
{
    QVector<AvailableFirmware> list;
    list.reserve(m_knownFirmware.size());
    for (KnownFirmware const &entry : m_knownFirmware) {
        AvailableFirmware firmware;
        firmware.detectorVersion = entry.info.detectorVersion;
        firmware.podVersion = entry.info.podVersion;
        firmware.gprVersion = entry.info.gprVersion;
        firmware.needsDownload = !entry.downloader.isNull();
        // -1 stands for an entry that has nothing to download.
        firmware.downloadSize = entry.downloader ? entry.downloader->downloadSize() : -1;
        list.append(firmware);
    }
    return list;
}

FirmwareUpdateStateMachine::AvailableFirmware FirmwareUpdateStateMachine::getLatestFirmwareVersion() const
{
    // Starts from a default entry, which is also what an empty list gives. Of equal entries the
    // first stays, as in selectLatestFirmwareToUpgrade().
    AvailableFirmware latest;
    for (AvailableFirmware const &firmware : getFirmwareList()) {
        if (compareFirmware(firmware.detectorVersion, firmware.podVersion, firmware.gprVersion,
                            latest.detectorVersion, latest.podVersion, latest.gprVersion) > 0)
            latest = firmware;
    }
    return latest;
}

bool FirmwareUpdateStateMachine::isDectectorSupported(DetectorIdentity const &identity) const
{
    for (auto const &checker : global_detector_version_checker_registry()) {
        // A result of 1 is the veto, and one checker is enough; any other result, or an empty
        // registry, leaves the unit supported.
        if (checker->checkSupport(identity) == 1)
            return false;
    }
    return true;
}

bool FirmwareUpdateStateMachine::isFirmwareSupported(AvailableFirmware const &firmware) const
{
    for (auto const &checker : global_firmware_version_checker_registry()) {
        // The same veto rule as for the unit itself, applied to the pair of the last identified
        // type and the offered firmware.
        if (checker->checkSupport(m_identity.detectorType, firmware) == 1)
            return false;
    }
    return true;
}

void FirmwareUpdateStateMachine::enterNewState(State state, bool ok, QString const &reason)
{
    // The deciphered image lives as long as its update: the updater has read it once it is installing.
    if (state != EXTRACTING_FIRMWARE && state != INSTALLING_FIRMWARE)
        m_imageFile.reset();
    // Entering the current state again sends no signal and does not count as a transition, though
    // the image file above has been dealt with.
    if (state == m_state)
        return;
    State const previous = m_state;
    if (!ok) {
        qDebug() << "Failed to enter state" << qPrintable(stateDisplayName(state)) << "because:" << reason;
        emit stateStepError(previous);
    } else {
        emit stateStepOk(previous);
    }
    // State and count are both updated before stateEntered, so a slot that calls back sees the new
    // state, and callers further up that compare m_transitions notice the change.
    m_state = state;
    ++m_transitions;
    emit stateEntered(state, reason);
    emit stateChanged(state);
}

void FirmwareUpdateStateMachine::dropActiveUpdater()
{
    // The updater is shared with the registry, so resetting the pointer need not end it; without
    // the disconnect it could still report here.
    if (m_activeUpdater)
        disconnect(m_activeUpdater.data(), nullptr, this, nullptr);
    m_activeUpdater.reset();
}

void FirmwareUpdateStateMachine::dropActiveRemoteLocator()
{
    if (m_activeRemoteLocator)
        disconnect(m_activeRemoteLocator.data(), nullptr, this, nullptr);
    m_activeRemoteLocator.reset();
}

qint64 FirmwareUpdateStateMachine::incompleteUpdateElapsed() const
{
    // With the Incomplete status at 10000 and the clock at 25000 this gives 15000; poll() treats a
    // value equal to the limit as expired.
    return m_clock() - m_incompleteSince;
}

} // namespace fwup
