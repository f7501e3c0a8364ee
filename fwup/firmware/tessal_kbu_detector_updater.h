#pragma once

#include "fwup/device/agents/device_clock.h"
#include "fwup/device/agents/device_state_machine.h"
#include "fwup/device/agents/user_login_agent.h"
#include "fwup/device/records/detector_identity.h"
#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/version.h"
#include "fwup/device/records/version_range.h"
#include "fwup/firmware/detector_updater.h"
#include "fwup/firmware/firmware_info.h"
#include "fwup/firmware/image_transfer.h"
#include "fwup/firmware/restart_wait.h"
#include "fwup/firmware/unit_relocation.h"
#include "fwup/firmware/user_settings_record_step.h"
#include "fwup/firmware/user_settings_version_table.h"

#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/product_type_id.h"
#include "tvsw/tessal/software_reset_command.h"
#include "tvsw/tessal/software_reset_to_bootloader_command.h"
#include "tvsw/tessal/software_version_command.h"
#include "tvsw/tessal/store_user_settings_record_command.h"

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

// Installs an image on an Orvanel-style unit through its boot loader; it keeps the order of an update
// (README.md of this folder), its jobs live in UnitRelocation, ImageTransfer and UserSettingsRecordStep.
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
    static constexpr int PRESENCE_CHECK_MS = UnitRelocation::PRESENCE_CHECK_MS;
    static constexpr int CHUNK_SIZE = ImageTransfer::CHUNK_SIZE;
    static constexpr int MAX_CHUNK_WRITES_WITHOUT_HEADWAY = ImageTransfer::MAX_CHUNK_WRITES_WITHOUT_HEADWAY;
    static constexpr int COPY_QUIET_MS = ImageTransfer::COPY_QUIET_MS;
    static constexpr uint16_t IMAGE_FILE_ID = ImageTransfer::IMAGE_FILE_ID;
    static constexpr qint64 MAX_IMAGE_SIZE = ImageTransfer::MAX_IMAGE_SIZE;

    TessalKbuDetectorUpdater(DetectorType detectorType, tvsw::tessal::ProductTypeId bootloaderProductType,
                             tvsw::tessal::ProductTypeId applicationProductType, VersionRangeList const &ranges,
                             Clock clock = Clock());
    ~TessalKbuDetectorUpdater() override;
    TessalKbuDetectorUpdater(TessalKbuDetectorUpdater const &) = delete;
    TessalKbuDetectorUpdater &operator=(TessalKbuDetectorUpdater const &) = delete;

    bool startUpdate(DetectorIdentity const &identity, QString const &location, FirmwareInfo const &firmware) override;
    // How far the transfer had got, as the failure warnings say it.
    QString progressText() const override;
    // Where the unit was last found: its boot loader's location during the transfer.
    QString unitLocation() const override { return unitFoundAt; }

    void start();
    void poll();

    bool isComplete() const override { return machine.state == KbuUpdateStates::UPDATE_COMPLETE; }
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
    using FilePutLpdCommand = ImageTransfer::FilePutLpdCommand;

    void onTimerTimeout();
    // `request` goes out and its reply is awaited in `wait`.
    template <typename Cmd>
    void issue(std::unique_ptr<Cmd> const &request, KbuUpdateStates wait, std::optional<quint64> key = std::nullopt);
    template <typename Cmd>
    void issue(char const *message, KbuUpdateStates wait, tvsw::tessal::control::Mode mode);
    // The request awaited had no answer in time: it goes again, or the update fails.
    void replyTimedOut();
    // No reply to a reset in time: taken as a restart all the same.
    void restartTimedOut();
    void failDisconnected(QString const &during, QString const &tail = QString());
    // Fails as disconnected, or after the whole image was written looks for the unit again.
    void unitLeft(QString const &during);
    // Once the whole image is written, a unit whose connection failed or that left `during` unanswered
    // is looked for again, as after its restart; `why` says what happened. False when it is not (the
    // image is not written, or it was looked for again once already): the caller goes on as before.
    bool lookAgainAfterSilence(QString const &during, QString const &why);
    QString awaitedRequestText() const;
    // A reply other than INF where only INF will do: the update ends, saying what the unit answered.
    void failOnReply(uint16_t command, tvsw::tessal::control::CommandHeader const &reply);
    void startUserLogin();
    void sendNextChunk();
    void issueGetStoreUserSettings();
    void issueSetStoreUserSettings();
    void releaseConnection();
    // Looks for the unit, and acts on what was found.
    void locateDetector();
    void connectToUnit(QString const &location);
    // The unit's answer to the file-put request: the offset where the next chunk starts.
    void takeOffset(uint32_t offset);
    // What the reply is (the kit's take()); one that does not act is logged.
    template <typename Cmd>
    ReplyRole takeReply(Cmd const &reply, std::optional<quint64> key = std::nullopt);
    // What the update waits for in a state: a reply (the unit's presence watched meanwhile), the
    // reply to a reset (as long as a restart), the login agent, or the unit found again.
    enum class Awaiting { NOTHING, REPLY, RESTART, LOGIN, UNIT };
    static Awaiting awaitedIn(KbuUpdateStates state);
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
    tvsw::tessal::ControlCentre controlCentre;
    DetectorIdentity detectorIdentity;
    DetectorType detectorType;
    FirmwareInfo firmwareInfo;
    Version targetVersion;
    UserSettingsVersionTable userSettings;
    tvsw::tessal::ProductTypeId bootloaderProductType;
    tvsw::tessal::ProductTypeId applicationProductType;
    tvsw::tessal::ProductTypeId reportedProductType = tvsw::tessal::ProductTypeId::RESERVED;
    QTimer timer;
    Clock clock;
    // The state, and the request awaited: the state that issued it, its re-issues, its deadline and
    // a refusal of it.
    DeviceStateMachine<KbuUpdateStates> machine;
    // Finding the unit again after each restart, and its presence while a reply is awaited.
    UnitRelocation relocation;
    // The unit storing its user-settings record for the image, when the image needs it.
    UserSettingsRecordStep userSettingsStep;
    // The image, and how far it has been written.
    ImageTransfer transfer;
    UserLoginAgent loginAgent;
    std::vector<uint8_t> operatorPassword;
    // The login now under way was begun again from a new session once.
    bool loginStartedAgain = false;
    // Where the unit was last found in this update; empty before.
    QString unitFoundAt;
};

} // namespace fwup
