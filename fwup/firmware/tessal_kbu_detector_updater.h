#pragma once

#include "fwup/device/records/detector_identity.h"
#include "fwup/device/records/detector_type.h"
#include "fwup/device/agents/device_clock.h"
#include "fwup/device/locators/detector_finder.h"
#include "fwup/device/agents/device_state_machine.h"
#include "fwup/device/agents/user_login_agent.h"
#include "fwup/device/records/version.h"
#include "fwup/device/records/version_range.h"
#include "fwup/firmware/detector_updater.h"
#include "fwup/firmware/firmware_info.h"
#include "fwup/firmware/restart_wait.h"
#include "fwup/firmware/user_settings_version_table.h"

#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/file_put_lpd_command.h"
#include "tvsw/tessal/lpd_vector.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/product_type_id.h"
#include "tvsw/tessal/software_reset_command.h"
#include "tvsw/tessal/software_reset_to_bootloader_command.h"
#include "tvsw/tessal/software_version_command.h"
#include "tvsw/tessal/store_user_settings_record_command.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace fwup {

// For the names of the updater's states.
Q_NAMESPACE

class TessalConnection;

enum class KbuUpdateStates : qint32 {
    IDLE = 0,
    ISSUE_GET_PRODUCT_TYPE = 1,
    WAITING_INF_PRODUCT_TYPE = 2,
    ISSUE_RESET_TO_BOOTLOADER = 3,
    WAITING_INF_RESET_TO_BOOTLOADER = 4,
    START_USER_LOGIN = 5,
    WAITING_USER_LOGIN = 6,
    ISSUE_GET_FILE_PUT_LPD = 7,
    WAITING_INF_GET_FILE_PUT_LPD = 8,
    ISSUE_SET_FILE_PUT_LPD = 9,
    WAITING_INF_SET_FILE_PUT_LPD = 10,
    ISSUE_RESET_TO_APPLICATION = 11,
    WAITING_INF_RESET_TO_APPLICATION = 12,
    ISSUE_GET_SOFTWARE_VERSION = 13,
    WAITING_INF_SOFTWARE_VERSION = 14,
    ISSUE_GET_STORE_USER_SETTINGS = 15,
    ISSUE_SET_STORE_USER_SETTINGS = 16,
    WAITING_INF_STORE_USER_SETTINGS = 17,
    STORE_USER_SETTINGS_ERROR = 18,
    ISSUE_GET_COMPONENT_VERSION_BY_ID = 19,
    WAIT_INF_COMPONENT_VERSION_BY_ID = 20,
    ISSUE_GET_COMPONENT_NAME_BY_ID = 21,
    WAIT_INF_COMPONENT_NAME_BY_ID = 22,
    LOCATING_DETECTOR = 23,
    UPDATE_COMPLETE = 24,
    UPDATE_INCOMPLETE = 25,
    ERROR = 26,
};
Q_ENUM_NS(KbuUpdateStates)

// Installs an image on an Orvanel-style unit through its boot loader: finds and identifies the unit
// again, logs in, has the application store its user-settings record when the image needs it, resets
// into the boot loader, writes the image in chunks at the offsets the unit reports, resets into the
// application and checks the version it then reports. Every reset is followed by a fresh re-location
// (the units on the bus as DetectorFinder finds them), which keeps looking for a unit that is not
// back on the bus yet, or still in the mode it was reset out of, until RESTART_TIMEOUT_MS have passed
// since the restart (RestartWait). A reply acts only as the first answer to the request the updater
// waits for (the agents' kit decides which that is); a unit that answers a chunk with that chunk's
// own offset, and nothing else within COPY_QUIET_MS, asks for it again, and gets it then. A unit
// that leaves the bus while a reply is awaited, outside a restart, ends the update at once. Every end
// but success comes with a warning that says what the unit did (refused, with the command and its
// status; did not answer; left the bus, and how far the transfer had got).
// A polled state machine on its own 10 ms timer; re-location blocks in the identifiers, which let the
// event loop run. Each started update ends in exactly one finished(). GUI thread only.
class TessalKbuDetectorUpdater : public DetectorUpdater
{
public:
    // The waits for replies and restarts, and those of the login agent, are measured on it.
    using Clock = DeviceClock;

    static constexpr int TICK_MS = 10;
    static constexpr int RESPONSE_TIMEOUT_MS = 5000;
    // The reply to a reset is awaited as long as the unit is looked for after its restart.
    static constexpr int RESTART_TIMEOUT_MS = RestartWait::WINDOW_MS;
    // While a unit restarts it is looked for again at most this often, after a first look at once.
    static constexpr int LOOK_AGAIN_MS = RestartWait::LOOK_AGAIN_MS;
    static constexpr int MAX_REISSUES = 3;
    // While a reply is awaited, the bus is looked at this often for the unit, in case its connection
    // does not tell that it has gone.
    static constexpr int PRESENCE_CHECK_MS = 1000;
    static constexpr int CHUNK_SIZE = 1024;
    // A transfer fails after this many chunk writes in a row that take the unit no further, besides
    // the writes it takes to get back to the furthest offset from the start of the image.
    static constexpr int MAX_CHUNK_WRITES_WITHOUT_HEADWAY = 64;
    // A reply that names the chunk in flight is held this long for another answer behind it: a copy
    // of the answer that chunk was sent for comes ahead of the chunk's own answer, while a unit that
    // asks for the chunk again answers nothing else. Longer than the 250 ms in which identification
    // expects any answer, so a unit slow to write a chunk is not taken to ask for it again; short
    // enough that a chunk asked for again goes within a second.
    static constexpr int COPY_QUIET_MS = 300;
    static constexpr uint16_t IMAGE_FILE_ID = 11000;
    // Detector images are a few MB; the image is held in memory for the whole update.
    static constexpr qint64 MAX_IMAGE_SIZE = 16 * 1024 * 1024;

    TessalKbuDetectorUpdater(DetectorType detectorType, tvsw::tessal::ProductTypeId bootloaderProductType,
                             tvsw::tessal::ProductTypeId applicationProductType, VersionRangeList const &ranges,
                             Clock clock = Clock());
    ~TessalKbuDetectorUpdater() override;
    TessalKbuDetectorUpdater(TessalKbuDetectorUpdater const &) = delete;
    TessalKbuDetectorUpdater &operator=(TessalKbuDetectorUpdater const &) = delete;

    bool startUpdate(DetectorIdentity const &identity, QString const &location, FirmwareInfo const &firmware) override;
    // How far the transfer had got, as the failure warnings say it.
    QString progressText() const override;

    void start();
    void poll();

    bool isComplete() const { return machine.state == KbuUpdateStates::UPDATE_COMPLETE; }
    bool isError() const { return machine.state == KbuUpdateStates::ERROR; }
    bool isRunning() const { return machine.isRunning(); }
    KbuUpdateStates currentState() const { return machine.state; }
    // When the updater next acts by its clock, while it waits on it: for a reply, a restart, its
    // login agent, or its next look for a restarting unit.
    std::optional<qint64> nextDeadline() const;

    static QString stateToString(KbuUpdateStates state);

    bool modifySwVerRangeToUserSettingsVerList(VersionRangeList const &list)
    {
        return userSettings.modifySwVerRangeToUserSettingsVerList(list);
    }
    bool verify(VersionRangeList const &list) const { return userSettings.verify(list); }
    VersionRangeList getListOfSwVerRangeToUserSettingsVer() const
    {
        return userSettings.getListOfSwVerRangeToUserSettingsVer();
    }
    int getUserSettingsVersion(Version const &version) const { return userSettings.getUserSettingsVersion(version); }
    bool hasLegacyUserSettings(Version const &version) const { return userSettings.hasLegacyUserSettings(version); }
    // For the unit's software as identified and the image's detector software.
    bool isStoreUserSettingsCommandRequired() const;

private:
    using FilePutLpdCommand = tvsw::tessal::control::FilePutLpdCommand<tvsw::tessal::control::LpdVector<uint16_t>>;

    bool readImage(QString const &path);
    void onTimerTimeout();
    void enterWaitState(KbuUpdateStates wait);
    // `request` goes out and its reply is awaited in `wait`.
    template <typename Cmd>
    void issue(std::unique_ptr<Cmd> const &request, KbuUpdateStates wait, std::optional<quint64> key = std::nullopt);
    template <typename Cmd>
    void issue(char const *message, KbuUpdateStates wait, tvsw::tessal::control::Mode mode);
    void replyTimeout();
    void restartTimeout();
    bool unitLeftTheBus();
    // The unit identified at its location is the one being updated.
    bool sameUnitAtItsLocation();
    void failDisconnected(QString const &during, QString const &tail = QString());
    // Fails as disconnected, or after the whole image was written looks for the unit again.
    void unitLeft(QString const &during);
    QString awaitedRequestText() const;
    // " - it asked for the chunk at offset N again K times in a row", while it does.
    QString askedAgainText() const;
    // A reply other than INF where only INF will do: the update ends, saying what the unit answered.
    void failOnReply(uint16_t command, tvsw::tessal::control::CommandHeader const &reply);
    void startUserLogin();
    void sendNextChunk();
    void issueGetStoreUserSettings();
    void issueSetStoreUserSettings();
    void issueStoreUserSettings(tvsw::tessal::control::Mode mode);
    void releaseConnection();
    // The unit's location is among those on the bus now (a fresh enumeration).
    bool unitOnTheBus() const;
    void locateDetector();
    bool worthIdentifying(QStringList const &locations);
    bool answeredFromTheBus(DetectorFinder::Found const &found);
    // Ends the update when the unit left the bus during its login at the re-location.
    bool leftDuringItsLogin(DetectorFinder::Found const &found);
    QString runningText() const;
    bool isOneUnit(DetectorFinder::Found const &found);
    bool isSameUnit(DetectorIdentity const &unit);
    void connectToUnit(QString const &location);
    // The unit's answer to the file-put request: the offset where the next chunk starts.
    void takeOffset(uint32_t offset);
    // What the reply is (the kit's take()); one that does not act is logged.
    template <typename Cmd>
    ReplyRole takeReply(Cmd const &reply, std::optional<quint64> key = std::nullopt);
    static uint16_t commandAwaitedIn(KbuUpdateStates state);
    static bool awaitsReply(KbuUpdateStates state);
    static qint64 waitLimitIn(KbuUpdateStates state);
    void finish(UpdaterStatus status);

    void handleProductTypeCommand(std::unique_ptr<tvsw::tessal::control::ProductTypeCommand> &&reply);
    void handleResetToBootloaderCommand(std::unique_ptr<tvsw::tessal::control::SoftwareResetToBootloaderCommand> &&reply);
    void handleFilePutLpdCommand(std::unique_ptr<FilePutLpdCommand> &&reply);
    void handleSoftwareResetCommand(std::unique_ptr<tvsw::tessal::control::SoftwareResetCommand> &&reply);
    void handleSoftwareVersionCommand(std::unique_ptr<tvsw::tessal::control::SoftwareVersionCommand> &&reply);
    void handleStoreUserSettingsRecordCommand(
        std::unique_ptr<tvsw::tessal::control::StoreUserSettingsRecordCommand> &&reply);
    void startLogin();
    void handleUserlogin(bool success);

    std::shared_ptr<TessalConnection> connection;
    // The image as read once by startUpdate: the bytes sent are the ones that were there then.
    QByteArray firmwareImage;
    tvsw::tessal::ControlCentre controlCentre;
    DetectorIdentity detectorIdentity;
    DetectorType detectorType;
    FirmwareInfo firmwareInfo;
    Version targetVersion;
    Version userSettingsVersion;
    UserSettingsVersionTable userSettings;
    bool firmwareWritten = false;
    uint8_t storeUserSettingsAttempts = 0;
    bool storeUserSettingsSetIssued = false;
    tvsw::tessal::ProductTypeId bootloaderProductType;
    tvsw::tessal::ProductTypeId applicationProductType;
    tvsw::tessal::ProductTypeId reportedProductType = tvsw::tessal::ProductTypeId::RESERVED;
    int64_t fileOffset = 0;
    QTimer timer;
    Clock clock;
    // The state, and the request awaited: the state that issued it, its re-issues, its deadline and
    // a refusal of it.
    DeviceStateMachine<KbuUpdateStates> machine;
    // Which mode the last restart was into, and the wait for the unit to come back from it.
    RestartWait restartWait;
    // When the bus is next looked at for the unit while a reply is awaited, and whether it has been
    // looked at for a failure of the connection's transport.
    qint64 presenceCheckDueMs = 0;
    bool endpointFailureSeen = false;
    // Why the user-settings step ended without the record stored.
    QString userSettingsProblem;
    QString unitLocation; // where the connection to the unit was made
    // The transfer's furthest offset so far, and the chunks written since it last moved on.
    int64_t furthestOffset = 0;
    int64_t chunkWritesWithoutHeadway = 0;
    // How often in a row the unit has asked for the chunk at askedAgainOffset again.
    int64_t askedAgainOffset = -1;
    int askedAgainTimes = 0;
    // The transfer of this update: whether it has begun, when, the chunks written in it and those of
    // them the unit took.
    bool transferStarted = false;
    qint64 transferStartedAtMs = 0;
    int chunksWritten = 0;
    int chunksConfirmed = 0;
    // What was awaited when the unit left after the whole image was written; it is looked for again.
    QString leftDuring;
    // What was found at the unit's location when it had left it, for the warning.
    QString strangerAtLocation;
    UserLoginAgent loginAgent;
    std::vector<uint8_t> operatorPassword;
};

} // namespace fwup
