#pragma once

#include "fwup/app/other_model_images.h"
#include "fwup/device/records/detector_identity.h"
#include "fwup/device/records/version.h"
#include "fwup/firmware/available_firmware.h"
#include "fwup/firmware/detector_updater.h"
#include "fwup/firmware/detector_upgrade_readiness_checker.h"
#include "fwup/firmware/firmware_info.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryFile>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace fwup {

class FirmwareCatalog;
class FirmwareDownloader;
class RemoteFirmwareLocator;

// One whole update, from the search for a detector to success or failure, through the plug-ins of
// the process-wide registries. Lives on the GUI thread and is ticked there by poll(); the plug-ins'
// signals arrive on it directly. The catalogue is the caller's; the machine owns the downloaders it
// was handed, the download file, removed when it is destroyed, and the image file of an update.
class FirmwareUpdateStateMachine : public QObject
{
    Q_OBJECT

public:
    enum State {
        IDLE = 0,
        SEARCHING_FOR_DETECTOR = 1,
        MULTIPLE_DETECTORS_FOUND = 2,
        SEARCHING_FOR_UPDATES = 3,
        NO_UPDATES_AVAILABLE = 4,
        AWAIT_FIRMWARE_SELECTION = 5,
        DOWNLOADING_FIRMWARE = 6,
        EXTRACTING_FIRMWARE = 7,
        INSTALLING_FIRMWARE = 8,
        SUCCEEDED = 9,
        CONTINUING_INCOMPLETE_UPDATE = 10,
        FAILED = 11,
    };
    Q_ENUM(State)

    using AvailableFirmware = fwup::AvailableFirmware;

    // Monotonic milliseconds; empty means the system's steady clock.
    using Clock = std::function<qint64()>;

    // How long a unit that reported an incomplete update may take to be found again.
    static constexpr qint64 INCOMPLETE_UPDATE_LIMIT_MS = 10001;
    // A unit that would fail its identification again at once (it refused the login, or is of a
    // product type the program cannot log in to or update) is not asked again for this long, unless
    // it is plugged in again.
    static constexpr qint64 ASK_AGAIN_PAUSE_MS = 5000;

    explicit FirmwareUpdateStateMachine(FirmwareCatalog &catalog, QObject *parent = nullptr,
                                        Clock clock = Clock());
    ~FirmwareUpdateStateMachine() override;

    // The enumerator's name ("?INVALID_STATE?" out of range), for log lines.
    static QString stateToString(State state);
    // "Idle" to "Failed" ("Invalid Firmware Update State" out of range).
    static QString stateDisplayName(State state);

    void poll();
    void initiateUpdateProcess();
    void abortUpdateProcess();
    // The program is ending for `cause`: an update in progress is cut short, and the log says how far
    // it had got. Out of the installation the machine looks for nothing more, and an identification
    // under way is given up, so that the program can end at once.
    void noteProgramEnding(QString const &cause);
    // Keeps the units that took another model's image whole in this file (the data directory's
    // OtherModelImages::FILE_NAME), so that a later run knows them too; without it, for this run only.
    void keepOtherModelImagesIn(QString const &path) { m_otherModelImages.useFile(path); }
    bool selectLatestFirmwareToUpgrade();
    bool selectFirmwareToUpgrade(Version const &detector, Version const &pod, Version const &gpr);

    QVector<AvailableFirmware> getFirmwareList() const;
    AvailableFirmware getLatestFirmwareVersion() const;
    bool isDectectorSupported(DetectorIdentity const &identity) const;
    bool isFirmwareSupported(AvailableFirmware const &firmware) const;

    State currentState() const { return m_state; }
    DetectorIdentity const &currentIdentity() const { return m_identity; }
    DetectorUpgradeReadinessChecker::ReadinessStatus readinessStatus() const { return m_readinessStatus; }
    int downloadPercent() const { return m_downloadPercent; }
    bool installDeterminate() const { return m_installDeterminate; }
    int installPercent() const { return m_installPercent; }

signals:
    void stateEntered(unsigned int state, QString const &message);
    void stateChanged(fwup::FirmwareUpdateStateMachine::State state);
    void stateStepOk(unsigned int state);
    void stateStepError(unsigned int state);
    void downloadProgress(int percent);
    void installProgress(bool determinate, int percent);

public slots:
    void onSearchForUpdatesFinished();
    void onDownloaderProgressed(int percent);
    void onDownloaderFinished(bool success);
    void onUpdaterProgressed(bool determinate, int percent);
    void onUpdaterFinished(fwup::UpdaterStatus status);

private:
    struct KnownFirmware
    {
        FirmwareInfo info;
        QSharedPointer<FirmwareDownloader> downloader;
    };

    void searchForSingleDetector();
    void searchLocalCatalog();
    void searchForUpdates();
    void checkKnownFirmwareListAndAdvanceState();
    void startFirmwareDownload(FirmwareDownloader &downloader);
    void extractSelectedFirmware();
    void startFirmwareInstallation();
    void enterNewState(State state, bool ok, QString const &reason);

    void noteFirmwareForOtherHardware() const;
    void distrustVersionOfOtherModelsImage();
    bool runsOtherModelsImage() const;
    void runReadinessChecks();
    void logUpdateStart() const;
    // FAILED with reason, after the line that says which unit's update failed before the unit was
    // sent anything (or, continuing, before the rest was sent), and why.
    void failBeforeTheUnit(QString const &reason, QString const &why);
    // The line that says which unit's update failed, and why.
    void noteUpdateFailed(QString const &why) const;
    void dropActiveUpdater();
    void dropActiveRemoteLocator();
    qint64 incompleteUpdateElapsed() const;

    Clock m_clock;
    bool m_ending = false;
    qint64 m_incompleteSince = 0;
    State m_state = IDLE;
    DetectorIdentity m_identity;
    QString m_location;
    DetectorUpgradeReadinessChecker::ReadinessStatus m_readinessStatus = DetectorUpgradeReadinessChecker::READY;
    QVector<KnownFirmware> m_knownFirmware;
    KnownFirmware m_selectedFirmware;
    FirmwareCatalog &m_catalog;
    QTemporaryFile m_downloadFile;
    // Where the download file goes; the image files go there too.
    QString m_temporaryFolder;
    // The image of the update under way, in a file of its own for each extraction.
    std::unique_ptr<QTemporaryFile> m_imageFile;
    QSharedPointer<RemoteFirmwareLocator> m_activeRemoteLocator;
    QSharedPointer<DetectorUpdater> m_activeUpdater;
    int m_downloadPercent = 0;
    bool m_installDeterminate = false;
    int m_installPercent = 0;
    // The package the image being installed was extracted from.
    QString m_packagePath;
    // When a unit last failed so, by location; a location that leaves the bus is forgotten.
    QHash<QString, qint64> m_pausedAt;
    // Two units plugged in have been noted, until a search finds fewer.
    bool m_severalNoted = false;
    // By serial number, the model of the last image an installation wrote whole to the unit, until it
    // runs its own model's.
    OtherModelImages m_otherModelImages;

    // Identification and some plug-in calls process events, so the machine can be re-entered
    // while it waits on them: a nested tick does nothing, and a call that returns after the state
    // moved on (an abort) is not acted upon.
    bool m_polling = false;
    quint64 m_transitions = 0;
    // A plug-in that reports its end from inside the call that starts it is answered once the
    // machine is in the state that waits for that report.
    bool m_remoteSearchStarting = false;
    bool m_remoteSearchEndedWhileStarting = false;
    bool m_updaterStarting = false;
    std::optional<UpdaterStatus> m_updaterStatusWhileStarting;
};

} // namespace fwup
