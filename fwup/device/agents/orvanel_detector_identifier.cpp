/*
 * Identifies an Orvanel control box, or its boot loader, by a conversation over a TESSAL
 * connection. identifyDetector() blocks in a loop of Qt events, poll() and the connection's own
 * poll(): poll() sends the request of the present state, and the reply handlers store what came
 * and move the state on. The order is product type, login, feature unlocks, hardware version,
 * verification code, serial number, software version; a boot loader skips the feature unlocks and
 * ends at the serial number. A failure on the way leaves the machine in ERROR and its reason in
 * m_lastFailure.
 */
#include "fwup/device/agents/orvanel_detector_identifier.h"

#include "fwup/device/agents/command_failure.h"
#include "fwup/device/agents/operator_login.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/records/serial_number_record.h"
#include "fwup/device/transport/tessal_connection.h"
#include "fwup/files/log_line.h"

#include "tvsw/tessal/software_reset_to_bootloader_command.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <memory>

namespace fwup {

namespace {

namespace control = tvsw::tessal::control;
using control::Mode;

// The two hardware bits are compared as one field, so with neither or both set (0 or 0x60) they
// match neither model below.
constexpr uint32_t FEATURE_HARDWARE_MASK = 0x60;
constexpr uint32_t FEATURE_HARDWARE_600 = 0x20;
constexpr uint32_t FEATURE_HARDWARE_800 = 0x40;
// Either of these two bits waives the check of the software bits against the hardware.
constexpr uint32_t FEATURE_ENGINEERING_TESTING = 0x100;
constexpr uint32_t FEATURE_FIELD_TESTING = 0x200;
constexpr uint32_t FEATURE_SOFTWARE_600 = 0x400;
constexpr uint32_t FEATURE_SOFTWARE_800 = 0x800;

// Names as the serial-number record holds them: a recorded name that equals neither these nor the
// speculative ones fails a boot loader's identification.
QString const ORVANEL600_NAME = QStringLiteral("orvanel600");
QString const ORVANEL800_NAME = QStringLiteral("orvanel800");

} // namespace

// IDLE, COMPLETE and ERROR are not in the list of running states, so reaching one of them ends the
// loop in identifyDetector(). The login agent works on the same ControlCentre and clock as the
// machine.
OrvanelDetectorIdentifier::OrvanelDetectorIdentifier(QString const &path, DeviceClock clock)
    : machine(clock, {ISSUE_GET_PRODUCT_TYPE, WAIT_INF_PRODUCT_TYPE, WORK_AROUND_FEATURE_DEFECT,
                      ISSUE_GET_FEATURE_UNLOCKS, WAIT_INF_FEATURE_UNLOCKS, ISSUE_GET_HARDWARE_VERSION,
                      WAIT_INF_HARDWARE_VERSION, ISSUE_GET_SERIAL_NUMBER, WAIT_INF_SERIAL_NUMBER,
                      ISSUE_GET_USER_VERIFICATION_CODE, WAIT_INF_USER_VERIFICATION_CODE, ISSUE_GET_SOFTWARE_VERSION,
                      WAIT_INF_SOFTWARE_VERSION, START_USER_LOGIN, WAIT_USER_LOGIN})
    , recordFilePath(path)
    , loginAgent(controlCentre, clock)
{
    // The handlers hold a bare pointer to this object. identifyDetector() takes controlCentre off
    // the connection before it returns, so that replies reach them only during a run.
    install_reply_handler(controlCentre, this, &OrvanelDetectorIdentifier::handleFeatureUnlockCommand);
    install_reply_handler(controlCentre, this, &OrvanelDetectorIdentifier::handleHardwareVersionCommand);
    install_reply_handler(controlCentre, this, &OrvanelDetectorIdentifier::handleProductTypeCommand);
    install_reply_handler(controlCentre, this, &OrvanelDetectorIdentifier::handleUserVerificationCodeCommand);
    install_reply_handler(controlCentre, this, &OrvanelDetectorIdentifier::handleSerialNumberCommand);
    install_reply_handler(controlCentre, this, &OrvanelDetectorIdentifier::handleSoftwareVersionCommand);
    // The unit's answers to these requests do not differ; a refused one goes again after its wait.
    for (uint16_t const command :
         {control::FeatureUnlocksCommand::COMMAND_ID, control::HardwareVersionCommand::COMMAND_ID,
          control::ProductTypeCommand::COMMAND_ID, control::UserVerificationCodeCommand::COMMAND_ID,
          control::SerialNumberCommand::COMMAND_ID, control::SoftwareVersionCommand::COMMAND_ID})
        machine.declare(command, AnswerMatch::FIRST, OnRefusal::SEND_AGAIN);
}

OrvanelDetectorIdentifier::~OrvanelDetectorIdentifier() = default;

// Blocks until the machine leaves its running states or giveUp() is noticed. It pumps Qt events
// itself meanwhile, so other handlers of the program run inside this call.
bool OrvanelDetectorIdentifier::identifyDetector(QString const &location, DetectorIdentity &identity)
{
    // The loop below lets events run; one of them may try to identify again on this identifier,
    // which shares one ControlCentre and login agent.
    if (identifying) {
        qWarning() << "Identification already in progress, not starting another one";
        return false;
    }
    // Cleared after the guard above, so that a nested call does not wipe the reason the outer run
    // is gathering.
    m_lastFailure = IdentificationFailure();

    // The search identifies a unit it cannot identify again on every poll: its warnings once.
    RepeatedWarnings::Pass const warnings(searchWarnings, location);
    std::shared_ptr<TessalConnection> connection = TessalConnection::establishConnection(location);
    if (!connection) {
        qDebug() << "Unable to esablish a TESSAL connection using:" << location;
        m_lastFailure.reason = QStringLiteral("no connection to it could be opened");
        return false;
    }
    // Set only once a connection exists, so the early returns above have nothing to undo.
    identifying = true;
    givingUp = false;
    m_location = location;
    m_connection = connection.get();
    // The lambda holds a bare pointer to the connection. Both looks are cleared below before this
    // call lets go of the connection; left in place, a later look could reach one that is gone.
    auto const lastLook = [held = connection.get()] { held->huntAgain(); };
    machine.setLastLook(lastLook);
    loginAgent.setLastLook(lastLook);
    connection->setControlCentre(&controlCentre);

    // The identifier is used for one unit after another, so what the last one left must go. Above
    // all detectorType has to be NONE here: for a boot loader nothing sets it before the serial
    // number arrives, and NONE is what sends that handler to the record.
    featureMismatch = false;
    hardwareVersion = 0;
    softwareVersion = Version();
    detectorType = NONE;
    serialNumber.clear();
    name.clear();
    userVerificationCode = 0;
    speculative = false;
    typeFromRecord = false;
    m_recordProblem.clear();

    // A pass that changed nothing waits for events, at most until this timer's next tick, instead
    // of spinning: a reply is then read within 1 ms, and an absent device is not reopened (a device
    // enumeration each time) thousands of times a second.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(1);
    start();
    while (isRunning() && !givingUp) {
        // Noted before events run, so that a reply handled in any step of this pass counts as a
        // change.
        StateId const before = machine.state;
        QCoreApplication::processEvents();
        // giveUp() may have been called from an event handled just above; poll() must not send
        // another request then.
        if (givingUp)
            break;
        poll();
        connection->poll();
        // A change of state skips the wait, so the request of the new state goes out on the next
        // pass without a tick's delay.
        if (machine.state == before && isRunning() && !givingUp)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Even a run that reached COMPLETE before the flag was seen fails here, because fail() moves
    // the machine to ERROR.
    if (givingUp) {
        qInfo() << "Identification of the detector at" << location << "given up";
        fail(QStringLiteral("the identification was given up"));
    }

    // Everything that points at the connection is unhooked before the reference to it is dropped.
    // identifying falls last, so a call made in between is still turned away.
    connection->setControlCentre(nullptr);
    m_connection = nullptr;
    machine.setLastLook({});
    loginAgent.setLastLook({});
    connection.reset();
    identifying = false;

    if (machine.state != COMPLETE)
        return false;

    identity.detectorType = detectorType;
    identity.hardwareVersion = hardwareVersion;
    // On a mismatch the software in the unit is not the one for its hardware, so the version it
    // reported is not passed on.
    if (featureMismatch) {
        qDebug() << "F-mismatch, assuming version 0.0.0";
        identity.softwareVersion = Version();
    } else {
        identity.softwareVersion = softwareVersion;
    }
    // A guess gets the family name alone, since the model may turn out to be the other one.
    name = speculative ? QStringLiteral("ORVANEL") : detector_type_display_name(detectorType);
    identity.name = name;
    identity.recordFilePath = recordFilePath;
    identity.userVerificationCode = userVerificationCode;
    identity.serialNumber = serialNumber;
    identity.speculative = speculative;
    identity.typeFromRecord = typeFromRecord;

    // By serial number: a unit's location can change with its mode (a HID location names the mode's
    // product id).
    if (productType != tvsw::tessal::ProductTypeId::TARNWICK_BOOTLOADER) {
        // Back in its application the unit is forgotten, so that its next stay in the boot loader
        // is logged again.
        m_inBootloader.remove(serialNumber);
    } else if (!m_inBootloader.contains(serialNumber)) {
        // Later polls find the serial number in the set and log nothing, which makes it one line
        // for each stay in the boot loader.
        m_inBootloader.insert(serialNumber);
        QString const noted = log_line("Detector", serialNumber, "at", location, "is running its boot loader; taken for an",
                                       qPrintable(detector_type_to_string(detectorType)));
        // A record that cannot be used whole makes the type doubtful even when a name was found in
        // it, hence a warning in place of the plain note.
        if (!m_recordProblem.isEmpty())
            qWarning().noquote() << noted + log_line(" (a guess: the serial-number record", recordFilePath,
                                                     "cannot be used whole -", qPrintable(m_recordProblem + ')'));
        else
            qInfo().noquote() << noted + (speculative ? " (a guess, until it has run its application)"
                                                      : " as the serial-number record has it");
    }
    return true;
}

// Only raises a flag, which the loop in identifyDetector() looks at after its events have run.
// With no run under way it stores false.
void OrvanelDetectorIdentifier::giveUp()
{
    givingUp = identifying;
}

// Uses the machine's start() and not moveTo(), because start() also forgets the sends and late
// answers of an earlier run, which a reply on the new connection could otherwise be matched to.
void OrvanelDetectorIdentifier::start()
{
    machine.start(ISSUE_GET_PRODUCT_TYPE);
}

// Sends a GET and leaves the machine waiting for its reply; nextState is where the reply handler
// goes on through goToNextState(). So the hardware version request waits in
// WAIT_INF_HARDWARE_VERSION and leads to ISSUE_GET_USER_VERIFICATION_CODE. A re-issue comes
// through here as well, from the same ISSUE state.
template <typename Cmd>
void OrvanelDetectorIdentifier::issue(char const *message, StateId wait, StateId next)
{
    qDebug() << message;
    machine.issue(controlCentre, std::make_unique<Cmd>(Mode::GET), wait, RESPONSE_TIMEOUT_MS);
    machine.nextState = next;
}

// One step of the conversation, without waiting: an ISSUE state sends its request, and a WAIT
// state for a reply only checks its deadline, as the replies themselves reach the handlers through
// the connection.
void OrvanelDetectorIdentifier::poll()
{
    switch (machine.state) {
    case ISSUE_GET_PRODUCT_TYPE:
        issue<control::ProductTypeCommand>("Issue product type command", WAIT_INF_PRODUCT_TYPE, START_USER_LOGIN);
        break;
    case ISSUE_GET_FEATURE_UNLOCKS:
        issue<control::FeatureUnlocksCommand>("Requesting F-Unlocks", WAIT_INF_FEATURE_UNLOCKS,
                                              ISSUE_GET_HARDWARE_VERSION);
        break;
    case ISSUE_GET_HARDWARE_VERSION:
        issue<control::HardwareVersionCommand>("Requesting hardware version", WAIT_INF_HARDWARE_VERSION,
                                               ISSUE_GET_USER_VERIFICATION_CODE);
        break;
    case ISSUE_GET_SERIAL_NUMBER:
        // A boot loader ends with this request: its handler moves to COMPLETE instead of the
        // successor given here.
        issue<control::SerialNumberCommand>("Requesting serial no.", WAIT_INF_SERIAL_NUMBER,
                                            ISSUE_GET_SOFTWARE_VERSION);
        break;
    case ISSUE_GET_USER_VERIFICATION_CODE:
        issue<control::UserVerificationCodeCommand>("Requesting user verification code",
                                                    WAIT_INF_USER_VERIFICATION_CODE, ISSUE_GET_SERIAL_NUMBER);
        break;
    case ISSUE_GET_SOFTWARE_VERSION:
        // The last request of the conversation; COMPLETE is not a running state, so arriving there
        // ends the loop.
        issue<control::SoftwareVersionCommand>("Requesting SW version", WAIT_INF_SOFTWARE_VERSION, COMPLETE);
        break;
    case WAIT_INF_PRODUCT_TYPE:
    case WAIT_INF_FEATURE_UNLOCKS:
    case WAIT_INF_HARDWARE_VERSION:
    case WAIT_INF_SERIAL_NUMBER:
    case WAIT_INF_USER_VERIFICATION_CODE:
    case WAIT_INF_SOFTWARE_VERSION: {
        if (machine.overdue())
            replyTimedOut();
        break;
    }
    case WORK_AROUND_FEATURE_DEFECT:
        // Being overdue is the normal way on here: no reply is awaited, and the deadline is the
        // end of the pause.
        if (!machine.overdue())
            break;
        qDebug() << "Done waiting for device init";
        machine.moveTo(ISSUE_GET_FEATURE_UNLOCKS);
        break;
    case START_USER_LOGIN:
        qDebug() << "Start user login";
        // Only the return value tells whether operatorPassword can be used: with no generator
        // registered, a failed lookup leaves the old value in it.
        if (find_operator_password(productType, operatorPassword)) {
            startLogin();
            // The agent has time-outs of its own.
            machine.enterWaitState(WAIT_USER_LOGIN);
            machine.nextState = ISSUE_GET_FEATURE_UNLOCKS;
        } else {
            // A password in the provisioning file that no family gives out: no family handles the type.
            if (Provisioning::instance().holdsOperatorPassword(uint16_t(productType)))
                failOnProductType("", ", which no detector family handles",
                                  QStringLiteral("no detector family handles %1"));
            else
                failOnProductType("", ", for which there is no operator password",
                                  QStringLiteral("no operator password for %1"));
        }
        break;
    case WAIT_USER_LOGIN:
    case IDLE:
    case COMPLETE:
    case ERROR:
        break;
    }
}

// A value outside the enum gives an empty string.
QString OrvanelDetectorIdentifier::stateToString(StateId value)
{
    return enumerator_name(value, QString());
}

// When time alone moves the run on: the machine's own deadline while a reply or the pause is
// awaited, and the login agent's during the login. The other states have none; the running ones
// among them act at the next poll().
std::optional<qint64> OrvanelDetectorIdentifier::nextDeadline() const
{
    switch (machine.state) {
    case WAIT_INF_PRODUCT_TYPE:
    case WORK_AROUND_FEATURE_DEFECT:
    case WAIT_INF_FEATURE_UNLOCKS:
    case WAIT_INF_HARDWARE_VERSION:
    case WAIT_INF_SERIAL_NUMBER:
    case WAIT_INF_USER_VERIFICATION_CODE:
    case WAIT_INF_SOFTWARE_VERSION:
        return machine.deadline();
    case WAIT_USER_LOGIN:
        return loginAgent.nextDeadline();
    default:
        return std::nullopt;
    }
}

// ERROR gets into nextState only through handleProductTypeCommand(), hence the fixed reason. This
// path does not go through fail(), so the other fields of m_lastFailure stay as they are.
void OrvanelDetectorIdentifier::goToNextState()
{
    machine.goToNextState();
    if (machine.state == ERROR)
        m_lastFailure.reason = QStringLiteral("an unexpected product type reply spoiled the conversation");
}

// Ends the run with a reason for the caller; again says whether asking the unit once more straight
// away makes sense.
void OrvanelDetectorIdentifier::fail(QString const &reason, Again again)
{
    // Read from the state, so it has to come before moveTo(ERROR) overwrites it.
    m_lastFailure.duringLogin = machine.state == WAIT_USER_LOGIN;
    machine.moveTo(ERROR);
    m_lastFailure.reason = reason;
    m_lastFailure.loginRefused = again == Again::LATER_LOGIN_REFUSED;
    // Any value but AT_ONCE asks for a wait, so a refused login sets both flags.
    m_lastFailure.askAgainLater = again != Again::AT_ONCE;
}

// Its product type does not change while it stays plugged in: one warning for its location, and the
// search waits before it asks again.
void OrvanelDetectorIdentifier::failOnProductType(char const *prefix, char const *tail, QString const &reason)
{
    // An id of 7 gives "product type 7" with the id's name in brackets. The same text goes into
    // the warning and into the reason, which must therefore hold a %1; prefix and tail appear in
    // the warning only.
    QString const type = QStringLiteral("product type %1 (%2)")
                             .arg(int(productType))
                             .arg(QString::fromLatin1(tvsw::tessal::product_type_id_name(productType)));
    RepeatedWarnings::warn(QLatin1String(prefix) + log_line("Detector at", m_location, "reports", qPrintable(type))
                           + QLatin1String(tail));
    fail(reason.arg(type), Again::LATER);
}

// A request sent three times in vain. A unit that refused it is said to have refused; one that did
// not answer may still be starting, and is warned about once it fails the same way again.
void OrvanelDetectorIdentifier::replyTimedOut()
{
    // The bytes already received are searched once more before the request counts as unanswered. A
    // reply found there has been handled or is being held, so nothing is sent again.
    if (machine.takeLastLook())
        return;
    qDebug() << "Command response timed out during" << qPrintable(stateToString(machine.state));
    // While re-issues are left, this puts the machine back in the issuing state and the next
    // poll() sends the request again.
    if (machine.reissue(MAX_REISSUES))
        return;
    // The first send is not a re-issue, hence the 1 added: two re-issues make three sends.
    CommandFailure failure = machine.failureOfAwaited(MAX_REISSUES + 1);
    failure.lateAnswers = machine.lateAnswers();
    if (failure.kind == CommandFailure::REFUSED)
        RepeatedWarnings::warn(log_line("Identification failed:", qPrintable(failure.text()), "- detector at", m_location));
    else
        RepeatedWarnings::warnIfRepeated(
            log_line("Command retry exceeded, giving up:", qPrintable(failure.text()), "- detector at", m_location));
    fail(failure.text());
}

// The unit's answers to these requests do not differ: the first is the one, and a refusal is left to
// the time-out, which sends the request again and, given up, says that it was refused.
template <typename Cmd>
bool OrvanelDetectorIdentifier::takeAnswer(std::unique_ptr<Cmd> const &reply)
{
    // take() stands first because it has to count every reply, whatever its mode. The handlers
    // touch the payload only after true, so an ERR or a late reply changes none of the stored
    // values.
    return machine.take(*reply) == ReplyRole::ANSWER && reply->mode == Mode::INF;
}

void OrvanelDetectorIdentifier::startLogin()
{
    // The outcome comes back through handleUserlogin(). The machine has to be in WAIT_USER_LOGIN
    // by then, or fail() would not mark the failure as one during the login.
    start_operator_login(loginAgent, operatorPassword, [this](bool ok) { handleUserlogin(ok); });
}

void OrvanelDetectorIdentifier::handleProductTypeCommand(std::unique_ptr<control::ProductTypeCommand> &&reply)
{
    // The role itself is needed below, to tell a late answer from a surprise, so takeAnswer() does
    // not serve here.
    ReplyRole const role = machine.take(*reply);
    if (role == ReplyRole::ANSWER && reply->mode == Mode::INF) {
        productType = reply->productTypeId;
        // Noted at once, so that a failure in the login or later still tells the caller which type
        // the unit reported.
        m_lastFailure.productType = int(productType);
        machine.moveTo(START_USER_LOGIN);
        return;
    }
    // An unexpected product-type answer spoils the conversation: the next completed step fails. A
    // late answer to the request sent again is no surprise.
    if (role != ReplyRole::LATE)
        machine.nextState = ERROR;
}

void OrvanelDetectorIdentifier::handleUserlogin(bool ok)
{
    if (!ok) {
        qDebug() << "Failed to log in.";
        machine.nextState = IDLE;
        // Looked at before the login agent's own failure, so that a refusal from a broken
        // connection never reaches loginFailed(), which would report it as a refused login.
        if (m_connection && m_connection->endpointFailed()) {
            // What refused or kept silent after the transport failed may be the unit back from a
            // moment off the bus, with a session it never gave, or another unit in its place: it says
            // nothing about the password, and whoever asked looks at the location again.
            qDebug() << "The connection to the detector at" << m_location << "failed during its login";
            fail(QStringLiteral("its connection failed during its login"));
            m_lastFailure.connectionLost = true;
            return;
        }
        loginFailed(loginAgent.failure());
        return;
    }
    qDebug() << "Log in complete.";
    switch (productType) {
    case tvsw::tessal::ProductTypeId::TARNWICK_BOOTLOADER:
        qDebug() << "Talking to an orvanel";
        // The feature unlocks are skipped, so detectorType stays NONE; that is how
        // handleSerialNumberCommand() later recognises a boot loader.
        machine.moveTo(ISSUE_GET_HARDWARE_VERSION);
        break;
    case tvsw::tessal::ProductTypeId::TARNWICK_CONTROL_BOX:
        qDebug() << "Talking to an orvanel.";
        // The pause ends in poll(), which then asks for the feature unlocks; the machine sends
        // nothing in between.
        machine.enterWaitState(WORK_AROUND_FEATURE_DEFECT, FEATURE_DEFECT_DELAY_MS);
        break;
    default:
        failOnProductType("Talking to non orvanel device: ", ", which is not an Orvanel control box",
                          QStringLiteral("%1 is not an Orvanel control box"));
        break;
    }
    // Also reached after failOnProductType(). It clears only the re-issue count and the noted
    // refusal, so ERROR stands.
    machine.settle();
}

// A refused login would be refused again at once; one left unanswered may pass.
void OrvanelDetectorIdentifier::loginFailed(CommandFailure const &failure)
{
    QString const text = failure.text();
    switch (failure.kind) {
    case CommandFailure::REFUSED: {
        // The warning names the provisioning file the password came from, while the reason handed
        // to the caller leaves the path out.
        if (failure.refusedPassword()) {
            RepeatedWarnings::warn(log_line("Detector at", m_location) + QLatin1Char(' ')
                                   + refused_password_text(failure, Provisioning::instance().filePath()));
            fail(QStringLiteral("the detector ") + refused_password_text(failure, QString()),
                 Again::LATER_LOGIN_REFUSED);
            return;
        }
        // Another request of the login was refused, so the password is not blamed, but the unit
        // still counts as one that refused its login.
        RepeatedWarnings::warn(log_line("Identification failed: the login was refused:", qPrintable(text),
                                        "- detector at", m_location));
        fail(text, Again::LATER_LOGIN_REFUSED);
        return;
    }
    case CommandFailure::NO_ANSWER:
        RepeatedWarnings::warnIfRepeated(
            log_line("Command retry exceeded, giving up:", qPrintable(text), "- detector at", m_location));
        break;
    case CommandFailure::NONE:
    case CommandFailure::OTHER:
        RepeatedWarnings::warn(log_line("Identification failed:", qPrintable(text), "- detector at", m_location));
        break;
    }
    // Only the refusals have returned by now, so this ends the run for a silent unit and for other
    // failures.
    fail(text);
}

void OrvanelDetectorIdentifier::handleFeatureUnlockCommand(std::unique_ptr<control::FeatureUnlocksCommand> &&reply)
{
    if (!takeAnswer(reply))
        return;
    // A feature counts only when its bit is set in both masks. With maskA 0x420 and maskB 0x460
    // the features are 0x420: the hardware part is 0x20, a 600, and 0x400 says that its software
    // is for a 600 too.
    uint32_t const features = reply->maskA & reply->maskB;
    uint32_t const hardware = features & FEATURE_HARDWARE_MASK;

    // Units under testing are sorted out first and judged by their hardware bits alone, so their
    // software bits cannot send them into the boot loader.
    if (features & (FEATURE_ENGINEERING_TESTING | FEATURE_FIELD_TESTING)) {
        bool const engineering = features & FEATURE_ENGINEERING_TESTING;
        if (hardware == FEATURE_HARDWARE_600) {
            qDebug() << (engineering ? "Dealing with an Engineering Testing 600" : "Dealing with a Field Testing 600");
            detectorType = ORVANEL600;
        } else {
            // Whatever is not the 600 pattern is taken as an 800 here, so 0x100 alone gives an
            // 800; without a testing bit, such a unit would end as unsupported.
            qDebug() << (engineering ? "Dealing with an Engineering Testing 800" : "Dealing with a Field Testing 800");
            detectorType = ORVANEL800;
        }
        goToNextState();
        return;
    }
    if (hardware == FEATURE_HARDWARE_600) {
        qDebug() << "Dealing with a definite 600";
        detectorType = ORVANEL600;
        // With features 0x820 the hardware is a 600 but 0x400 is clear, so this is a mismatch
        // although the software bit of the 800 is set.
        if (features & FEATURE_SOFTWARE_600) {
            goToNextState();
        } else {
            qDebug() << "F-Mismatch. 600 HW, non 600 SW";
            featureMismatchStep();
        }
        return;
    }
    if (hardware == FEATURE_HARDWARE_800) {
        qDebug() << "Dealing with a definite 800";
        detectorType = ORVANEL800;
        // The same check for the other model: 0x840 goes on, while 0x440 and a bare 0x40 are
        // mismatches.
        if (features & FEATURE_SOFTWARE_800) {
            goToNextState();
        } else {
            qDebug() << "F-Mismatch. 800 HW, non 800 SW";
            featureMismatchStep();
        }
        return;
    }
    // Reached with neither or both hardware bits set, as in 0x460, whose hardware part is 0x60.
    // The bits are put in hexadecimal into both the warning and the reason.
    qDebug() << "Unsupported ORVANEL model encountered";
    detectorType = NONE;
    QString const bits = QStringLiteral("0x%1").arg(features, 0, 16);
    RepeatedWarnings::warn(
        log_line("Unsupported ORVANEL model encountered: feature bits", qPrintable(bits), "- detector at", m_location));
    fail(QStringLiteral("unsupported model, feature bits %1").arg(bits));
}

// Queues the reset directly on the ControlCentre and not through machine.issue(), so no reply to
// it is awaited or timed. The run then goes on with the hardware version.
void OrvanelDetectorIdentifier::featureMismatchStep()
{
    // Remembered until the end of the run, where identifyDetector() puts a default Version in
    // place of the reported one.
    featureMismatch = true;
    // The unit restarts into its boot loader, where the matching software can be installed.
    controlCentre.queueCommand(std::make_unique<control::SoftwareResetToBootloaderCommand>(Mode::SET),
                               COMMAND_QUEUE_PRIORITY);
    goToNextState();
}

void OrvanelDetectorIdentifier::handleHardwareVersionCommand(std::unique_ptr<control::HardwareVersionCommand> &&reply)
{
    if (!takeAnswer(reply))
        return;
    qDebug() << "Talking to orvanel with HW version" << unsigned(reply->hardwareVersion);
    hardwareVersion = reply->hardwareVersion;
    // The successor is the verification code request, for a boot loader as for an application.
    goToNextState();
}

void OrvanelDetectorIdentifier::handleUserVerificationCodeCommand(
    std::unique_ptr<control::UserVerificationCodeCommand> &&reply)
{
    if (!takeAnswer(reply))
        return;
    // Has to be known before the serial number is asked for, because the serial number handler
    // writes the code into the record.
    userVerificationCode = reply->code;
    qDebug() << "Received user verification code when expected. Orvanel UVC:" << userVerificationCode;
    goToNextState();
}

void OrvanelDetectorIdentifier::handleSerialNumberCommand(std::unique_ptr<control::SerialNumberCommand> &&reply)
{
    if (!takeAnswer(reply))
        return;
    // Two lower-case hex digits for each byte, in the order received: the bytes 0x01 0xAB become
    // 01ab. This text is the key both in the record and in m_inBootloader.
    serialNumber = QString::fromLatin1(
        QByteArray(reinterpret_cast<char const *>(reply->serialNumber.data()), int(reply->serialNumber.size()))
            .toHex());
    QString const code = user_verification_code_to_string(userVerificationCode);

    // The feature unlocks gave the model, so the unit runs its application. Its model is written
    // to the record, where a later run in the boot loader looks it up.
    if (detectorType != NONE) {
        qDebug() << "We have identified detector with S/N" << serialNumber << "as a"
                 << qPrintable(detector_type_to_string(detectorType));
        update_detector_serial_number_and_name(recordFilePath, serialNumber, code,
                                               detector_name_for_detector_type(detectorType));
        goToNextState();
        return;
    }

    // Boot loader: the unit cannot tell its model, so the record of earlier identifications decides.
    machine.moveTo(COMPLETE);
    // The software version is not asked for on this path and stays the default Version set at the
    // start of the run.
    typeFromRecord = true;
    // Whatever hinders the use of the record lands in m_recordProblem, which turns the closing
    // note of identifyDetector() into a warning.
    QString const recorded = find_detector_name_by_serial_number(recordFilePath, serialNumber, &m_recordProblem);
    if (recorded.isEmpty()) {
        qDebug() << "Speculating device with S/N" << serialNumber << "as an orvanel 600";
        // The guess is recorded under the speculative name, so the next run in the boot loader
        // finds it and still reports it as a guess. Once the unit runs its application, the branch
        // above records the model it tells.
        detectorType = ORVANEL600;
        update_detector_serial_number_and_name(recordFilePath, serialNumber, code, speculative_orvanel600_name());
        speculative = true;
    } else if (recorded == ORVANEL600_NAME || recorded == speculative_orvanel600_name()) {
        qDebug() << "Identified a" << recorded;
        detectorType = ORVANEL600;
        // Finding the guess again does not confirm it: only the plain name clears the flag.
        speculative = recorded == speculative_orvanel600_name();
    } else if (recorded == ORVANEL800_NAME || recorded == speculative_orvanel800_name()) {
        qDebug() << "Identified a" << recorded;
        detectorType = ORVANEL800;
        speculative = recorded == speculative_orvanel800_name();
    } else {
        RepeatedWarnings::warn(QStringLiteral("Device that looks like an ORVANEL is recorded as some other model"));
        // The machine is already in COMPLETE here; fail() takes that back, so that the caller gets
        // false and no identity.
        fail(QStringLiteral("the serial-number record gives it to another model, %1").arg(recorded));
    }
}

void OrvanelDetectorIdentifier::handleSoftwareVersionCommand(std::unique_ptr<control::SoftwareVersionCommand> &&reply)
{
    if (!takeAnswer(reply))
        return;
    // Stored even after a feature mismatch; identifyDetector() decides whether it is passed on.
    softwareVersion.major = reply->major;
    softwareVersion.minor = reply->minor;
    softwareVersion.patch = reply->patch;
    qDebug() << "Received SW version when expected. Orvanel SW VER:" << version_to_string(softwareVersion);
    // Leads to COMPLETE, unless an unexpected product type reply has put ERROR in its place.
    goToNextState();
}

} // namespace fwup
