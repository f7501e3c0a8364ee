#pragma once

#include "fwup/device/agents/command_failure.h"
#include "fwup/device/agents/detector_identifier.h"
#include "fwup/device/agents/device_clock.h"
#include "fwup/device/agents/device_state_machine.h"
#include "fwup/device/agents/repeated_warnings.h"
#include "fwup/device/agents/user_login_agent.h"
#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/version.h"

#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/feature_unlocks_command.h"
#include "tvsw/tessal/hardware_version_command.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/product_type_id.h"
#include "tvsw/tessal/serial_number_command.h"
#include "tvsw/tessal/software_version_command.h"
#include "tvsw/tessal/user_verification_code_command.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace fwup {

class TessalConnection;

// Identifies an Orvanel control box in its application (product type 35) or its boot loader (36) and
// keeps the serial-number record; identifyDetector blocks but lets the event loop run. GUI thread only.
class OrvanelDetectorIdentifier : public DetectorIdentifier
{
    Q_GADGET

public:
    enum StateId : qint32 {
        IDLE = 0,
        ISSUE_GET_PRODUCT_TYPE = 1,
        WAIT_INF_PRODUCT_TYPE = 2,
        WORK_AROUND_FEATURE_DEFECT = 3,
        ISSUE_GET_FEATURE_UNLOCKS = 4,
        WAIT_INF_FEATURE_UNLOCKS = 5,
        ISSUE_GET_HARDWARE_VERSION = 6,
        WAIT_INF_HARDWARE_VERSION = 7,
        ISSUE_GET_SERIAL_NUMBER = 8,
        WAIT_INF_SERIAL_NUMBER = 9,
        ISSUE_GET_USER_VERIFICATION_CODE = 10,
        WAIT_INF_USER_VERIFICATION_CODE = 11,
        ISSUE_GET_SOFTWARE_VERSION = 12,
        WAIT_INF_SOFTWARE_VERSION = 13,
        START_USER_LOGIN = 14,
        WAIT_USER_LOGIN = 15,
        COMPLETE = 16,
        ERROR = 17,
    };
    Q_ENUM(StateId)

    static constexpr int RESPONSE_TIMEOUT_MS = 250;
    // A request is sent at most three times.
    static constexpr int MAX_REISSUES = 2;
    static constexpr int FEATURE_DEFECT_DELAY_MS = 2001;

    explicit OrvanelDetectorIdentifier(QString const &recordFilePath, DeviceClock clock = DeviceClock());
    ~OrvanelDetectorIdentifier() override;
    OrvanelDetectorIdentifier(OrvanelDetectorIdentifier const &) = delete;
    OrvanelDetectorIdentifier &operator=(OrvanelDetectorIdentifier const &) = delete;

    bool identifyDetector(QString const &location, DetectorIdentity &identity) override;
    IdentificationFailure lastFailure() const override { return m_lastFailure; }
    void giveUp() override;

    void start();
    void poll();
    bool isRunning() const { return machine.isRunning(); }
    bool isCompleted() const { return machine.state == COMPLETE; }
    bool isError() const { return machine.state == ERROR; }
    // When the identification next acts by its clock, while it waits on it.
    std::optional<qint64> nextDeadline() const;

    static QString stateToString(StateId state);

private:
    // To the state chosen while waiting; ERROR there says why.
    void goToNextState();
    enum class Again { AT_ONCE, LATER, LATER_LOGIN_REFUSED };
    // To ERROR, with what stopped the identification, and whether asking again at once could change it.
    void fail(QString const &reason, Again again = Again::AT_ONCE);
    // A unit of a product type the program cannot log in to or does not update: the warning is
    // `prefix`, the unit and its product type, and `tail`.
    void failOnProductType(char const *prefix, char const *tail, QString const &reason);
    // The request awaited had no answer in time: it goes again, or the identification fails.
    void replyTimedOut();
    void startLogin();
    template <typename Cmd>
    void issue(char const *message, StateId wait, StateId next);
    // Takes the reply (DeviceStateMachine::take); true when it is the answer awaited, with the
    // information asked for.
    template <typename Cmd>
    bool takeAnswer(std::unique_ptr<Cmd> const &reply);

    void handleProductTypeCommand(std::unique_ptr<tvsw::tessal::control::ProductTypeCommand> &&reply);
    void handleFeatureUnlockCommand(std::unique_ptr<tvsw::tessal::control::FeatureUnlocksCommand> &&reply);
    void handleHardwareVersionCommand(std::unique_ptr<tvsw::tessal::control::HardwareVersionCommand> &&reply);
    void handleUserVerificationCodeCommand(
        std::unique_ptr<tvsw::tessal::control::UserVerificationCodeCommand> &&reply);
    void handleSerialNumberCommand(std::unique_ptr<tvsw::tessal::control::SerialNumberCommand> &&reply);
    void handleSoftwareVersionCommand(std::unique_ptr<tvsw::tessal::control::SoftwareVersionCommand> &&reply);
    void handleUserlogin(bool ok);
    void loginFailed(CommandFailure const &failure);
    void featureMismatchStep();

    // The state, the next one, and the request or pause awaited.
    DeviceStateMachine<StateId> machine;
    bool featureMismatch = false;
    tvsw::tessal::ControlCentre controlCentre;
    tvsw::tessal::ProductTypeId productType = tvsw::tessal::ProductTypeId(0);
    uint8_t hardwareVersion = 0;
    Version softwareVersion;
    DetectorType detectorType = NONE;
    QString serialNumber;
    uint32_t userVerificationCode = 0;
    QString name;
    bool speculative = false;
    bool typeFromRecord = false;
    QString recordFilePath;
    UserLoginAgent loginAgent;
    std::vector<uint8_t> operatorPassword;
    bool identifying = false;
    bool givingUp = false;
    QString m_location; // of the identification running
    // The connection of the identification running; null between identifications.
    TessalConnection const *m_connection = nullptr;
    IdentificationFailure m_lastFailure;
    RepeatedWarnings searchWarnings;
    // Serial numbers of units last found in their boot loader, each noted once while it stays there.
    QSet<QString> m_inBootloader;
    // Why the serial-number record could not be used whole when this unit's type was taken from it.
    QString m_recordProblem;
};

} // namespace fwup
