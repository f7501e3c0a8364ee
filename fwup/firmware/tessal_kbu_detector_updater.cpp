/*
 * Runs the firmware update of one detector as a state machine, driven by a timer tick and by the
 * replies that arrive through the control centre. On a tick, poll() turns an issuing state into a
 * request and a waiting state; a reply handler, a time-out or the login callback then picks the
 * next state. The usual path finds the unit, asks its product type, logs in, reads its version,
 * stores a user-settings record if needed, resets it into its boot loader, sends the image and
 * resets it back to compare versions. After a restart the unit is located, asked and logged in to
 * afresh, and the product type it reports, together with whether the image is written, tells the
 * passes apart.
 */
#include "fwup/firmware/tessal_kbu_detector_updater.h"

#include "fwup/device/agents/command_failure.h"
#include "fwup/files/log_line.h"
#include "fwup/device/agents/operator_login.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/transport/tessal_connection.h"
#include "tvsw/tessal/device_mode.h"

#include <QDebug>
#include <QFile>

namespace fwup {

namespace {

namespace control = tvsw::tessal::control;
using control::Mode;
using S = KbuUpdateStates;
using tvsw::tessal::DeviceMode;

// The switch has no default, so a compiler can warn when an enumerator is added; a value outside
// the four falls through to "?".
char const *mode_name(Mode mode)
{
    switch (mode) {
    case Mode::GET: return "GET";
    case Mode::SET: return "SET";
    case Mode::INF: return "INF";
    case Mode::ERR: return "ERR";
    }
    return "?";
}

// " \"path\"" of the provisioning file the operator passwords come from, for a log line.
QString provisioning_file_text()
{
    // The leading space lets the caller append the result straight to its sentence. Without a path
    // the result is empty and the sentence simply ends there.
    QString const path = Provisioning::instance().filePath();
    return path.isEmpty() ? QString() : QLatin1Char(' ') + log_line(path);
}

} // namespace

// Members are initialised in the order of their declaration, not of this list. clock has to be
// declared before machine, relocation, transfer and loginAgent, which are built from the member
// and not from the parameter that was moved away.
TessalKbuDetectorUpdater::TessalKbuDetectorUpdater(DetectorType type, tvsw::tessal::ProductTypeId bootloader,
                                                   tvsw::tessal::ProductTypeId application,
                                                   VersionRangeList const &ranges, Clock clock_)
    : detectorType(type)
    , bootloaderProductType(bootloader)
    , applicationProductType(application)
    , clock(clock_or_steady(std::move(clock_)))
    , machine(clock,
              {S::ISSUE_GET_PRODUCT_TYPE, S::WAITING_INF_PRODUCT_TYPE, S::ISSUE_RESET_TO_BOOTLOADER,
               S::WAITING_INF_RESET_TO_BOOTLOADER, S::START_USER_LOGIN, S::WAITING_USER_LOGIN,
               S::ISSUE_GET_FILE_PUT_LPD, S::WAITING_INF_GET_FILE_PUT_LPD, S::ISSUE_SET_FILE_PUT_LPD,
               S::WAITING_INF_SET_FILE_PUT_LPD, S::ISSUE_RESET_TO_APPLICATION, S::WAITING_INF_RESET_TO_APPLICATION,
               S::ISSUE_GET_SOFTWARE_VERSION, S::WAITING_INF_SOFTWARE_VERSION, S::ISSUE_GET_STORE_USER_SETTINGS,
               S::ISSUE_SET_STORE_USER_SETTINGS, S::WAITING_INF_STORE_USER_SETTINGS,
               S::ISSUE_GET_COMPONENT_VERSION_BY_ID, S::WAIT_INF_COMPONENT_VERSION_BY_ID,
               S::ISSUE_GET_COMPONENT_NAME_BY_ID, S::WAIT_INF_COMPONENT_NAME_BY_ID, S::LOCATING_DETECTOR},
              "Out of bounds value forced into KbuUpdateStates enum")
    , relocation(clock, bootloader, application)
    , transfer(clock)
    , loginAgent(controlCentre, clock)
{
    // The handlers are installed once, for the life of the updater: connections come and go during
    // an update, but each is given this same control centre.
    install_reply_handler(controlCentre, this, &TessalKbuDetectorUpdater::handleProductTypeCommand);
    install_reply_handler(controlCentre, this, &TessalKbuDetectorUpdater::handleResetToBootloaderCommand);
    install_reply_handler(controlCentre, this, &TessalKbuDetectorUpdater::handleFilePutLpdCommand);
    install_reply_handler(controlCentre, this, &TessalKbuDetectorUpdater::handleSoftwareResetCommand);
    install_reply_handler(controlCentre, this, &TessalKbuDetectorUpdater::handleSoftwareVersionCommand);
    install_reply_handler(controlCentre, this, &TessalKbuDetectorUpdater::handleStoreUserSettingsRecordCommand);
    // Any reply to a reset is the reset; a chunk refused, or a user-settings request, goes again after
    // its wait; a refused product type or software version ends the update.
    machine.declare(control::ProductTypeCommand::COMMAND_ID, AnswerMatch::FIRST, OnRefusal::FAIL);
    // An accepted refusal reaches the handler as an ordinary answer, which is why both reset
    // handlers look at the reply's mode themselves.
    machine.declare(control::SoftwareResetToBootloaderCommand::COMMAND_ID, AnswerMatch::FIRST, OnRefusal::ACCEPT);
    // Matching by offset needs a key on both sides: sendNextChunk() passes the offset its chunk
    // starts at, and handleFilePutLpdCommand() passes the offset the reply names.
    machine.declare(FilePutLpdCommand::COMMAND_ID, AnswerMatch::OFFSET, OnRefusal::SEND_AGAIN,
                    ImageTransfer::COPY_QUIET_MS);
    machine.declare(control::SoftwareResetCommand::COMMAND_ID, AnswerMatch::FIRST, OnRefusal::ACCEPT);
    machine.declare(control::SoftwareVersionCommand::COMMAND_ID, AnswerMatch::FIRST, OnRefusal::FAIL);
    machine.declare(control::StoreUserSettingsRecordCommand::COMMAND_ID, AnswerMatch::FIRST, OnRefusal::SEND_AGAIN);
    // The lambda reads the member when it is called, not when it is made, so it reaches whichever
    // connection is current. Between two connections there is none, hence the test.
    auto const lastLook = [this] {
        if (connection)
            connection->huntAgain();
    };
    machine.setLastLook(lastLook);
    loginAgent.setLastLook(lastLook);

    // A list that cannot be used is only logged; the updater is built all the same.
    if (!modifySwVerRangeToUserSettingsVerList(ranges))
        qDebug() << "Software Version list is empty or erroneous";

    timer.setInterval(TICK_MS);
    QObject::connect(&timer, &QTimer::timeout, this, &TessalKbuDetectorUpdater::onTimerTimeout);
}

TessalKbuDetectorUpdater::~TessalKbuDetectorUpdater()
{
    // The connection was given a pointer to controlCentre, which is a member and is about to be
    // destroyed, so the pointer is taken back first.
    if (connection)
        connection->setControlCentre(nullptr);
}

// The request is checked before the timer is started, so a start refused here is told by the
// return value alone. After true the outcome arrives through finished().
bool TessalKbuDetectorUpdater::startUpdate(DetectorIdentity const &identity, QString const &location,
                                           FirmwareInfo const &firmware)
{
    if (identity.detectorType != detectorType)
        return false;
    if (!QFile::exists(firmware.filePath)) {
        qWarning() << "Caught request to perform update with non-existant firmware:" << firmware.filePath;
        return false;
    }
    // An image from an earlier update is dropped before the new one is read. The failures further
    // down drop the new one again, so that a refused start does not keep it.
    transfer.clearImage();
    if (!transfer.readImage(firmware.filePath))
        return false;
    releaseConnection();
    connection = TessalConnection::establishConnection(location);
    if (!connection) {
        qWarning() << "Could not create TESSAL connection for" << location;
        transfer.clearImage();
        return false;
    }
    connection->setControlCentre(&controlCentre);

    // A default-constructed Version stands for "not given". Exactly one of the two versions must
    // be given: the flags are equal both when neither is set and when both are, and either case is
    // refused, because there would be no single version to check the result against.
    Version const none;
    bool const podSet = firmware.podVersion != none;
    bool const detectorSet = firmware.detectorVersion != none;
    if (podSet == detectorSet) {
        qWarning() << "Either both Software versions are invalid or present which is not acceptable";
        transfer.clearImage();
        return false;
    }
    targetVersion = podSet ? firmware.podVersion : firmware.detectorVersion;

    detectorIdentity = identity;
    firmwareInfo = firmware;
    // The timer fires from the event loop, so no tick can come between this line and start(),
    // which sets the first state.
    timer.start();
    start();
    return true;
}

void TessalKbuDetectorUpdater::start()
{
    unitFoundAt.clear();
    // This runs after startUpdate() has read the image, so it has to reset the progress of the
    // transfer and leave the image in place.
    transfer.clear();
    relocation.begin(detectorIdentity);
    // A user-settings step cut short in an earlier update must not change how this one asks.
    userSettingsStep.clear();
    // Although startUpdate() has just opened a connection, the work begins with locating the unit.
    // locateDetector() releases that connection and opens one to the unit it has recognised.
    machine.start(S::LOCATING_DETECTOR);
}

bool TessalKbuDetectorUpdater::isStoreUserSettingsCommandRequired() const
{
    // When the firmware names a pod version, the detector version handed over here is the
    // default-constructed one, since startUpdate() accepts just one of the two.
    return userSettings.isStoreUserSettingsCommandRequired(detectorIdentity.softwareVersion,
                                                           firmwareInfo.detectorVersion);
}

QString TessalKbuDetectorUpdater::stateToString(KbuUpdateStates value)
{
    return enumerator_name(value, QStringLiteral("?INVALID_STATE?"));
}

void TessalKbuDetectorUpdater::onTimerTimeout()
{
    // poll() can release the connection, by locating the unit or by finishing, so the pointer is
    // tested after it and not before.
    poll();
    if (connection)
        connection->poll();
}

template <typename Cmd>
void TessalKbuDetectorUpdater::issue(std::unique_ptr<Cmd> const &request, KbuUpdateStates wait,
                                     std::optional<quint64> key)
{
    // The time-out follows from the waiting state. A new state that waits for a restart must be
    // listed in awaitedIn(), or its request gets RESPONSE_TIMEOUT_MS and is treated as an ordinary
    // one.
    machine.issue(controlCentre, request, wait,
                  awaitedIn(wait) == Awaiting::RESTART ? RESTART_TIMEOUT_MS : RESPONSE_TIMEOUT_MS, key);
    // Looked at only while a reply is awaited.
    relocation.watchPresence();
}

// Serves the requests that carry nothing but a mode. Those with content, such as a chunk or a
// user-settings record, are built by their callers and go through the other overload.
template <typename Cmd>
void TessalKbuDetectorUpdater::issue(char const *message, KbuUpdateStates wait, Mode mode)
{
    qDebug() << message;
    issue(std::make_unique<Cmd>(mode), wait);
}

void TessalKbuDetectorUpdater::poll()
{
    // While a reply is awaited outside a restart, the unit has gone when it is no longer on the bus.
    // Once the whole image is written, a connection whose transport failed is not waited on: the unit
    // is looked for again, as after its restart (within the restart's window the time-out does that).
    if (awaitedIn(machine.state) == Awaiting::REPLY && connection) {
        // Read before noticeLeaving(), as in handleUserlogin(), so that it tells of the time
        // before that look at the bus.
        bool const failedNow = relocation.failedSinceLastSeen(*connection);
        // unitLeft() has moved the state on, to locating or to the error, so the switch below must
        // not act on it in the same tick.
        if (relocation.noticeLeaving(*connection)) {
            unitLeft(awaitedRequestText());
            return;
        }
        // All three conditions are needed before the search is tried: with part of the image still
        // to send, or within the window of a restart, a failed connection alone changes nothing
        // here and the reply wait runs on.
        if (failedNow && transfer.written() && !relocation.restartWait().inProgress()
            && lookAgainAfterSilence(awaitedRequestText(), QStringLiteral("its connection failed")))
            return;
    }
    switch (machine.state) {
    // A tick has nothing to do in these states. The wait for the login, for one, ends through
    // handleUserlogin().
    case S::IDLE:
    case S::WAITING_USER_LOGIN:
    case S::ISSUE_GET_COMPONENT_VERSION_BY_ID:
    case S::WAIT_INF_COMPONENT_VERSION_BY_ID:
    case S::ISSUE_GET_COMPONENT_NAME_BY_ID:
    case S::WAIT_INF_COMPONENT_NAME_BY_ID:
        break;
    case S::ISSUE_GET_PRODUCT_TYPE:
        issue<control::ProductTypeCommand>("ISSUE_GET_PRODUCT_TYPE", S::WAITING_INF_PRODUCT_TYPE, Mode::GET);
        break;
    case S::ISSUE_RESET_TO_BOOTLOADER:
        issue<control::SoftwareResetToBootloaderCommand>("ISSUE_RESET_TO_BOOTLOADER",
                                                         S::WAITING_INF_RESET_TO_BOOTLOADER, Mode::SET);
        break;
    case S::START_USER_LOGIN:
        startUserLogin();
        break;
    // The GET asks where the unit's transfer stands. Its answer goes to takeOffset() as the first
    // offset, and the first chunk is sent only after that.
    case S::ISSUE_GET_FILE_PUT_LPD: {
        auto request = std::make_unique<FilePutLpdCommand>(Mode::GET);
        request->fileId = ImageTransfer::IMAGE_FILE_ID;
        issue(request, S::WAITING_INF_GET_FILE_PUT_LPD);
        break;
    }
    case S::ISSUE_SET_FILE_PUT_LPD:
        sendNextChunk();
        break;
    case S::ISSUE_RESET_TO_APPLICATION:
        issue<control::SoftwareResetCommand>("ISSUE_RESET_TO_APPLICATION", S::WAITING_INF_RESET_TO_APPLICATION,
                                             Mode::SET);
        break;
    case S::ISSUE_GET_SOFTWARE_VERSION:
        issue<control::SoftwareVersionCommand>("ISSUE_GET_SOFTWARE_VERSION", S::WAITING_INF_SOFTWARE_VERSION,
                                               Mode::GET);
        break;
    case S::WAITING_INF_SET_FILE_PUT_LPD:
        // A reply naming the chunk's own offset, with no other answer behind it: asked for again.
        if (machine.takeHeldAnswer())
            takeOffset(uint32_t(transfer.offset()));
        else if (machine.overdue())
            replyTimedOut();
        break;
    case S::WAITING_INF_PRODUCT_TYPE:
    case S::WAITING_INF_GET_FILE_PUT_LPD:
    case S::WAITING_INF_SOFTWARE_VERSION:
    case S::WAITING_INF_STORE_USER_SETTINGS:
        if (machine.overdue())
            replyTimedOut();
        break;
    case S::WAITING_INF_RESET_TO_BOOTLOADER:
    case S::WAITING_INF_RESET_TO_APPLICATION:
        if (machine.overdue())
            restartTimedOut();
        break;
    case S::ISSUE_GET_STORE_USER_SETTINGS:
        issueGetStoreUserSettings();
        break;
    case S::ISSUE_SET_STORE_USER_SETTINGS:
        issueSetStoreUserSettings();
        break;
    // Not a final state: the record is optional for the update, so the workflow rejoins the usual
    // path at the reset into the boot loader.
    case S::STORE_USER_SETTINGS_ERROR:
        qDebug() << "STORE_USER_SETTINGS_ERROR";
        qWarning() << "User-settings record for software version" << version_to_string(userSettingsStep.version())
                   << "not stored:" << qPrintable(userSettingsStep.problem()) << "- the update goes on without it";
        machine.moveTo(S::ISSUE_RESET_TO_BOOTLOADER);
        break;
    case S::LOCATING_DETECTOR:
        locateDetector();
        break;
    case S::UPDATE_COMPLETE:
        finish(UpdaterStatus::Complete);
        break;
    case S::UPDATE_INCOMPLETE:
        finish(UpdaterStatus::Incomplete);
        break;
    case S::ERROR:
        qDebug() << "Update failed. Stopping process and emitting finish";
        finish(UpdaterStatus::Failed);
        break;
    }
}

void TessalKbuDetectorUpdater::finish(UpdaterStatus status)
{
    releaseConnection();
    transfer.releaseImage();
    // Stopped before the signal for two reasons: the final state is not polled a second time, and
    // a receiver that starts the next update from its slot gets a timer that keeps running.
    timer.stop();
    // Nothing may touch the state after this: a receiver may start the next update at once.
    emit finished(status);
}

// The ways out are tried from the mildest to the hardest: a last look for the reply, a new search
// within a restart's window, sending the request again, going on without the user-settings record,
// a new search for a silent unit, and only then the error.
void TessalKbuDetectorUpdater::replyTimedOut()
{
    if (machine.takeLastLook())
        return;
    // A product type left unanswered soon after a restart suggests a unit that is still
    // restarting. Asking again on the same connection would use up the attempts, so the unit is
    // located afresh for as long as the window lasts.
    if (machine.state == S::WAITING_INF_PRODUCT_TYPE && relocation.restartWait().lookAgainWithinWindow()) {
        qDebug() << "The product type request after the restart went unanswered";
        machine.moveTo(S::LOCATING_DETECTOR);
        return;
    }
    // Copied before reissue(), which can change the state, so that the messages below name the
    // wait that timed out.
    KbuUpdateStates const waiting = machine.state;
    // Refused each time it was sent, or last time, the request was answered: it was refused.
    CommandFailure const failure = machine.failureOfAwaited(MAX_REISSUES + 1);
    // MAX_REISSUES counts the repeats and not the first send, hence the "+ 1" above: if it were 3,
    // a request would go out up to 4 times before the update gives up on it.
    if (machine.reissue(MAX_REISSUES)) {
        qDebug() << "Did not receive response within" << RESPONSE_TIMEOUT_MS << "ms in state"
                 << qPrintable(stateToString(waiting)) << "- issuing attempt" << machine.attempts + 1;
        // For a chunk the log also tells a refusal from silence, since both end up here: a refused
        // chunk is sent again by this same time-out.
        if (waiting == S::WAITING_INF_SET_FILE_PUT_LPD)
            qInfo().noquote() << QStringLiteral("Sending the chunk at offset %1 again: %2")
                                     .arg(transfer.offset())
                                     .arg(failure.kind == CommandFailure::REFUSED
                                              ? failure.text()
                                              : QStringLiteral("no answer within %1 ms").arg(RESPONSE_TIMEOUT_MS));
        return;
    }
    // The problem must be set before the move, because poll() prints it in the error state on a
    // later tick.
    if (machine.state == S::WAITING_INF_STORE_USER_SETTINGS) {
        userSettingsStep.setProblem(failure.text());
        machine.moveTo(S::STORE_USER_SETTINGS_ERROR);
        return;
    }
    // Only silence can mean that the unit has gone. A unit that refused the request was there to
    // answer, so a refusal goes straight on to the failure below.
    if (failure.kind == CommandFailure::NO_ANSWER && lookAgainAfterSilence(awaitedRequestText(), failure.text()))
        return;
    qDebug() << "Update process FAILED because" << MAX_REISSUES << "responses in state"
             << qPrintable(stateToString(machine.state)) << "were not received";
    qWarning().noquote() << update_failed_text(failure, progressText());
    machine.moveTo(S::ERROR);
}

// Ends the update for a unit that is gone. The text in `during` names what was awaited, and `tail`
// follows the progress directly, so it has to bring its own separator, as in " - it was not back
// on the bus within ...".
void TessalKbuDetectorUpdater::failDisconnected(QString const &during, QString const &tail)
{
    qWarning() << "Detector disconnected during the update, while waiting for" << qPrintable(during) << "-"
               << qPrintable(progressText() + tail);
    if (!relocation.strangerAtLocation().isEmpty())
        qWarning().noquote() << QStringLiteral("In its place %1 is now at").arg(relocation.strangerAtLocation())
                             << log_line(relocation.strangerLocation()) << "- nothing more was sent to it";
    machine.moveTo(S::ERROR);
}

void TessalKbuDetectorUpdater::unitLeft(QString const &during)
{
    // Still on the bus, but what is at its location could not be identified.
    bool const unidentified = !relocation.strangerAtLocation().isEmpty();
    // The relocation is told whether the whole image is written and decides if a search is worth
    // starting. On false the update ends here; on true `during` is kept with the search, and
    // locateDetector() gets it back with a verdict that the unit did not return.
    if (!relocation.lookAgainAfterLeaving(during, transfer.written())) {
        failDisconnected(during);
        return;
    }
    if (unidentified)
        qInfo() << "Detector not identified at its location after its connection failed, once the whole image was "
                   "written, while waiting for"
                << qPrintable(during) << "- looking for it again for up to" << RESTART_TIMEOUT_MS << "ms";
    else
        qInfo() << "Detector left the bus after the whole image was written, while waiting for" << qPrintable(during)
                << "- looking for it again for up to" << RESTART_TIMEOUT_MS << "ms";
    machine.moveTo(S::LOCATING_DETECTOR);
}

// On false the state is untouched and the caller goes on to report its own failure. On true the
// update is already locating the unit, so the caller must return without moving the state again.
bool TessalKbuDetectorUpdater::lookAgainAfterSilence(QString const &during, QString const &why)
{
    if (!relocation.lookAgainAfterLeaving(during, transfer.written()))
        return false;
    qInfo() << "Detector silent after the whole image was written, while waiting for" << qPrintable(during) << "-"
            << qPrintable(why) << "- looking for it again for up to" << RESTART_TIMEOUT_MS << "ms";
    machine.moveTo(S::LOCATING_DETECTOR);
    return true;
}

// Built from the machine's present command and state, so it has to be called before the state
// moves on. During a transfer it reads, for example, "the reply to the ... request for the chunk
// at offset 4096".
QString TessalKbuDetectorUpdater::awaitedRequestText() const
{
    QString text = QStringLiteral("the reply to the %1 request").arg(command_name(machine.command()));
    if (machine.state == S::WAITING_INF_SET_FILE_PUT_LPD)
        text += QStringLiteral(" for the chunk at offset %1").arg(transfer.offset());
    return text;
}

QString TessalKbuDetectorUpdater::progressText() const
{
    return transfer.progressText();
}

// Only an ERR reply has its status reported. A reply in GET or SET mode is no answer to a request
// either, and is named by its mode instead.
void TessalKbuDetectorUpdater::failOnReply(uint16_t command, control::CommandHeader const &reply)
{
    if (reply.mode == Mode::ERR)
        qWarning().noquote() << update_failed_text(CommandFailure::refused(command, reply.errorStatus), progressText());
    else
        qWarning() << "Update failed because the detector answered the" << qPrintable(command_name(command))
                   << "request in" << mode_name(reply.mode) << "mode, not with an INF reply";
    machine.moveTo(S::ERROR);
}

void TessalKbuDetectorUpdater::restartTimedOut()
{
    // The restart is stamped now, at the time-out, and not when the reset was sent, so the window
    // of 10000 ms begins here. The mode is taken from the waiting state, which is why this comes
    // before the move. Without a reply there is no refusal to pass on.
    relocation.restartWait().restarted(machine.state == S::WAITING_INF_RESET_TO_BOOTLOADER
                                           ? RestartWait::Mode::BOOTLOADER
                                           : RestartWait::Mode::APPLICATION,
                                       std::nullopt);
    qDebug() << "Timed out waiting for response to" << qPrintable(stateToString(machine.state))
             << "- Assuming reset was successful. Advancing to locating detector";
    machine.moveTo(S::LOCATING_DETECTOR);
}

void TessalKbuDetectorUpdater::startUserLogin()
{
    qDebug() << "START_USER_LOGIN";
    // Looked up afresh for each login, by the product type just reported, because the boot loader
    // and the application report different types and may each have a password of their own.
    if (!find_operator_password(reportedProductType, operatorPassword)) {
        qWarning().noquote() << log_line("Update failed because there is no operator password for product type",
                                         tvsw::tessal::product_type_id_name(reportedProductType))
                                    + " in the provisioning file" + provisioning_file_text();
        machine.moveTo(S::ERROR);
        return;
    }
    // Cleared here and not in startLogin(), so that each round of login allows one new attempt
    // from a new session and no more.
    loginStartedAgain = false;
    startLogin();
    // The login agent has time-outs of its own.
    machine.enterWaitState(S::WAITING_USER_LOGIN);
}

void TessalKbuDetectorUpdater::startLogin()
{
    start_operator_login(loginAgent, operatorPassword, [this](bool success) { handleUserlogin(success); });
}

void TessalKbuDetectorUpdater::handleUserlogin(bool success)
{
    // Error is the preset outcome: the branches below that only log a warning end the update, and
    // just two of them replace it.
    KbuUpdateStates next = S::ERROR;
    if (!success) {
        qDebug() << "Failed to log in.";
        // Away from the bus during the login, for all its connection tells.
        bool const wasAway = connection && relocation.failedSinceLastSeen(*connection);
        // The presence check of a reply wait: gone from the bus, or another unit in its place.
        if (connection && relocation.noticeLeavingNow(*connection)) {
            unitLeft(QStringLiteral("its login"));
            return;
        }
        CommandFailure const failure = loginAgent.failure();
        if (failure.refusedPassword() && wasAway && !loginStartedAgain) {
            // Back from a moment off the bus, the unit may hold a new session: the login refused was
            // for the one before.
            loginStartedAgain = true;
            qInfo().noquote() << log_line("Detector at", relocation.location(), "refused its login after its connection "
                                                                                 "failed - logging in again from a new "
                                                                                 "session");
            // The state stays WAITING_USER_LOGIN, so the result of this second login comes back to
            // this method. With loginStartedAgain now set, another refused password ends the
            // update.
            loginAgent.startFromSession();
            return;
        }
        // As in replyTimedOut(), a refusal is an answer and does not count as silence. A
        // connection that failed during the login is given as the reason ahead of the agent's own
        // text.
        if (failure.kind != CommandFailure::REFUSED
            && lookAgainAfterSilence(QStringLiteral("its login"),
                                     wasAway ? QStringLiteral("its connection failed") : failure.text()))
            return;
        if (failure.refusedPassword())
            qWarning().noquote() << "Update failed because the detector "
                                        + refused_password_text(failure, Provisioning::instance().filePath());
        else
            qWarning() << "Update failed because the login failed:" << qPrintable(failure.text());
    } else {
        qDebug() << "Log in complete";
        // Whatever failed of the connection before, the unit answered on it since.
        if (connection)
            relocation.seeFailures(*connection);
        // The order matters: the third test is reached for a boot loader only when the image is
        // already written. In a usual update the application leads to the version request, the
        // boot loader to the transfer, and the application again to the final version request. A
        // unit found in its boot loader at the start goes straight to the transfer, without the
        // user-settings step or the first reset.
        if (reportedProductType == bootloaderProductType && !transfer.written())
            next = S::ISSUE_GET_FILE_PUT_LPD;
        else if (reportedProductType == applicationProductType)
            next = S::ISSUE_GET_SOFTWARE_VERSION;
        else if (reportedProductType == bootloaderProductType)
            qWarning() << "Update failed because the detector still runs its boot loader after the image was written";
        else
            qWarning() << "Update failed because the detector reports product type"
                       << tvsw::tessal::product_type_id_name(reportedProductType)
                       << "- neither its boot loader's nor its application's";
    }
    machine.moveTo(next);
}

void TessalKbuDetectorUpdater::sendNextChunk()
{
    // Asked before each send, because a chunk sent again comes through here just like a new one.
    // When the transfer no longer gets on, the update ends instead of sending on.
    if (!transfer.makesHeadway()) {
        qWarning().noquote() << transfer.noHeadwayText();
        machine.moveTo(S::ERROR);
        return;
    }
    // Taken before nextChunk(), so that the key is the offset this chunk starts at, whatever
    // building the chunk does to the transfer.
    qint64 const offset = transfer.offset();
    issue(transfer.nextChunk(), S::WAITING_INF_SET_FILE_PUT_LPD, quint64(offset));
}

void TessalKbuDetectorUpdater::issueGetStoreUserSettings()
{
    // Comes between the version reply and the reset into the boot loader, so the record is handled
    // while the application still runs. If none is required, the reset follows on the next tick.
    if (!isStoreUserSettingsCommandRequired()) {
        qDebug() << "Skipping ISSUE_GET_STORE_USER_SETTINGS";
        machine.moveTo(S::ISSUE_RESET_TO_BOOTLOADER);
        return;
    }
    auto const request = userSettingsStep.get(firmwareInfo.detectorVersion);
    qDebug() << "ISSUE_GET_STORE_USER_SETTINGS: software version " << version_to_string(userSettingsStep.version());
    issue(request, S::WAITING_INF_STORE_USER_SETTINGS);
}

void TessalKbuDetectorUpdater::issueSetStoreUserSettings()
{
    // No version is passed: the step keeps the one given to get(), so the record written is for
    // the version that was asked about.
    auto const request = userSettingsStep.set();
    qDebug() << "ISSUE_SET_STORE_USER_SETTINGS: software version " << version_to_string(userSettingsStep.version());
    issue(request, S::WAITING_INF_STORE_USER_SETTINGS);
}

// Can be called with no connection. The control centre is detached first, so that nothing the
// connection does while it goes away can reach the reply handlers.
void TessalKbuDetectorUpdater::releaseConnection()
{
    if (connection)
        connection->setControlCentre(nullptr);
    connection.reset();
}

// The re-location's verdict: connect, look again on a later tick, or end the update saying why.
void TessalKbuDetectorUpdater::locateDetector()
{
    using Kind = UnitRelocation::Verdict::Kind;
    // The state is polled on each tick until a verdict other than LOOK_AGAIN comes; the first pass
    // drops the old connection and later ones find none to drop.
    releaseConnection();
    // Until the unit answers again this is still the product type from before the restart, which
    // is how the relocation can tell the mode it was reset out of.
    UnitRelocation::Verdict const found = relocation.locate(reportedProductType);
    switch (found.kind) {
    case Kind::LOOK_AGAIN:
        return;
    case Kind::SAME_UNIT:
        connectToUnit(found.location);
        return;
    case Kind::NO_UNIT:
        qWarning() << "Can't locate a detector to update: no detector is on the bus";
        break;
    // Two waits end in this verdict. With a text in `during` the unit had vanished while that was
    // awaited; with none, it did not return from a reset the update asked for.
    case Kind::NOT_BACK:
        if (!found.during.isEmpty()) {
            failDisconnected(found.during,
                             QStringLiteral(" - it was not back on the bus within %1 ms").arg(RESTART_TIMEOUT_MS));
            return;
        }
        qWarning().noquote() << "Can't locate a detector to update: it was not back on the bus within"
                             << RESTART_TIMEOUT_MS << "ms of its restart into its"
                             << tvsw::tessal::device_mode_name(
                                    relocation.restartWait().lastRestartInto() == RestartWait::Mode::BOOTLOADER
                                        ? DeviceMode::BOOTLOADER
                                        : DeviceMode::APPLICATION)
                             << "- last seen running"
                             << log_line(qPrintable(found.seen), "at", relocation.location());
        break;
    case Kind::NOT_FOUND_AGAIN:
        failDisconnected(found.during, QStringLiteral(" - it was not found again within %1 ms: %2")
                                           .arg(RESTART_TIMEOUT_MS)
                                           .arg(found.seen));
        return;
    case Kind::LOGIN_REFUSED:
        qWarning() << "Update failed because the detector at" << found.location
                   << "refused its login:" << qPrintable(found.seen);
        break;
    case Kind::LEFT:
        // Stored before unitLeft(), since the search that may follow hands this type to locate()
        // again.
        reportedProductType = found.reported;
        unitLeft(found.during);
        return;
    case Kind::NOT_ONE_UNIT:
        qWarning().noquote() << QStringLiteral("Invalid number of detectors found: ") + found.seen;
        break;
    case Kind::ANOTHER_UNIT:
        qWarning() << "We intended to update unit with S/N" << detectorIdentity.serialNumber
                   << "but now we can only find" << found.unit.serialNumber;
        break;
    case Kind::ANOTHER_TYPE:
        // Recorded although no connection is made, so the place of the unit that was found is
        // still known after the update has ended.
        unitFoundAt = found.location;
        qWarning() << "Looking for" << qPrintable(detector_type_to_string(detectorIdentity.detectorType))
                   << "but found" << qPrintable(detector_type_to_string(found.unit.detectorType));
        // A type the unit did not report itself (a guess, or the record's for a unit in its boot
        // loader) was never sure: the workflow goes on with the type found, and the image of it.
        if (detectorIdentity.speculative || detectorIdentity.typeFromRecord) {
            qDebug() << "Looks like the previous update was a speculative update, entering"
                     << qPrintable(stateToString(S::UPDATE_INCOMPLETE));
            machine.moveTo(S::UPDATE_INCOMPLETE);
            return;
        }
        break;
    }
    // The verdicts that break out of the switch have logged their reason and fail here together;
    // those that chose another state have returned.
    machine.moveTo(S::ERROR);
}

void TessalKbuDetectorUpdater::connectToUnit(QString const &location)
{
    connection = TessalConnection::establishConnection(location);
    if (!connection) {
        qWarning() << "Could not create TESSAL connection for" << location;
        machine.moveTo(S::ERROR);
        return;
    }
    connection->setControlCentre(&controlCentre);
    // Requests sent over the previous connection belong to the past, so the machine's record of
    // them is dropped before the first request goes out on this one.
    machine.forgetSends();
    relocation.connectedAt(location);
    unitFoundAt = location;
    // The product type is asked again on each new connection, because only the unit's own reply
    // tells whether it now runs its boot loader or its application.
    machine.moveTo(S::ISSUE_GET_PRODUCT_TYPE);
}

// The one place that says what a state waits for; issue() takes its time-out from it, poll() its
// check for a vanished unit, and nextDeadline() its deadline. A waiting state left out counts as
// NOTHING and gets neither the check nor a deadline.
TessalKbuDetectorUpdater::Awaiting TessalKbuDetectorUpdater::awaitedIn(KbuUpdateStates value)
{
    switch (value) {
    case S::WAITING_INF_PRODUCT_TYPE:
    case S::WAITING_INF_GET_FILE_PUT_LPD:
    case S::WAITING_INF_SET_FILE_PUT_LPD:
    case S::WAITING_INF_SOFTWARE_VERSION:
    case S::WAITING_INF_STORE_USER_SETTINGS: return Awaiting::REPLY;
    case S::WAITING_INF_RESET_TO_BOOTLOADER:
    case S::WAITING_INF_RESET_TO_APPLICATION: return Awaiting::RESTART;
    case S::WAITING_USER_LOGIN: return Awaiting::LOGIN;
    case S::LOCATING_DETECTOR: return Awaiting::UNIT;
    default: return Awaiting::NOTHING;
    }
}

// The next time something falls due in the present state, or none when no such time is known, as
// in the issuing states, which act on the next tick anyway.
std::optional<qint64> TessalKbuDetectorUpdater::nextDeadline() const
{
    switch (awaitedIn(machine.state)) {
    case Awaiting::REPLY: {
        // The look at the bus for the unit comes first, outside a restart.
        std::optional<qint64> const reply = machine.deadline();
        qint64 const presenceCheck = relocation.presenceCheckDueMs();
        // With the reply due at 1500 ms and the look at the bus at 1200 ms, this gives 1200.
        // During a restart, or with no connection, it gives 1500.
        if (connection && !relocation.restartWait().inProgress() && (!reply || presenceCheck < *reply))
            return presenceCheck;
        return reply;
    }
    case Awaiting::RESTART:
        return machine.deadline();
    case Awaiting::LOGIN:
        return loginAgent.nextDeadline();
    case Awaiting::UNIT:
        // Looking again for a restarting unit, at its pace; otherwise it looks at its next tick.
        return relocation.restartWait().nextLookAt();
    case Awaiting::NOTHING:
        break;
    }
    return std::nullopt;
}

// A request re-issued after its time-out can be answered twice, and a unit may repeat a reply: only
// the answer to the request awaited acts (the kit decides which that is), so that nothing late moves
// the update on again (even into a second transfer) or replaces a final state.
template <typename Cmd>
ReplyRole TessalKbuDetectorUpdater::takeReply(Cmd const &reply, std::optional<quint64> key)
{
    // Callers must check the role before they use the reply. Late and unasked replies are logged
    // here; refusals and failures are left to the handlers, which know what to say about them.
    ReplyRole const role = machine.take(reply, key);
    if (role == ReplyRole::LATE || role == ReplyRole::UNASKED)
        qDebug() << "Ignoring reply to command" << Cmd::COMMAND_ID << "in state"
                 << qPrintable(stateToString(machine.state))
                 << (role == ReplyRole::LATE ? "- a late answer to a request answered or sent again"
                                             : "- no request of it is waiting for an answer");
    return role;
}

void TessalKbuDetectorUpdater::handleProductTypeCommand(std::unique_ptr<control::ProductTypeCommand> &&reply)
{
    // A refused product type is declared as a failure, so it arrives as FAILED and must be let
    // through to be reported below.
    ReplyRole const role = takeReply(*reply);
    if (role != ReplyRole::ANSWER && role != ReplyRole::FAILED)
        return;
    if (reply->mode != Mode::INF) {
        failOnReply(control::ProductTypeCommand::COMMAND_ID, *reply);
        return;
    }
    reportedProductType = reply->productTypeId;
    // After a reset into the boot loader at 0 ms, a reply at 3000 ms that still names the
    // application sends the update back to locating. The same reply at 10000 ms is past the
    // window, and the login follows.
    machine.moveTo(relocation.restartWait().endIfBack(reportedProductType) ? S::START_USER_LOGIN : S::LOCATING_DETECTOR);
}

void TessalKbuDetectorUpdater::handleResetToBootloaderCommand(
    std::unique_ptr<control::SoftwareResetToBootloaderCommand> &&reply)
{
    uint16_t const command = control::SoftwareResetToBootloaderCommand::COMMAND_ID;
    if (machine.state != S::WAITING_INF_RESET_TO_BOOTLOADER)
        qDebug() << "BUG !";
    if (takeReply(*reply) != ReplyRole::ANSWER)
        return;
    std::optional<uint8_t> const refusal =
        reply->mode == Mode::ERR ? std::optional<uint8_t>(reply->errorStatus) : std::nullopt;
    // The mode of the last restart outlives its wait, which stops the update from going round in
    // circles. A unit still in its application after the window is logged in to and reset once
    // more, and the reply to that second reset ends the update here. A unit found in its boot
    // loader at the start has no restart behind it, so one reset to begin a new transfer is still
    // allowed.
    if (relocation.restartWait().lastRestartInto() == RestartWait::Mode::BOOTLOADER) {
        if (refusal)
            qWarning().noquote() << refused_again_text(CommandFailure::refused(command, *refusal));
        else
            qWarning() << "Update failed because the detector was reset into its boot loader a second time, with no "
                          "restart into its application in between";
        machine.moveTo(S::ERROR);
        return;
    }
    qDebug() << "Received response to reset to bootloader command";
    // Any reply counts as the reset: the unit is looked for in its boot loader all the same.
    if (refusal)
        qWarning().noquote() << refused_reset_text(CommandFailure::refused(command, *refusal),
                                                   QStringLiteral("boot loader"));
    // The refusal is kept with the restart, so that endIfBack() can name it if the unit is still
    // in its old mode when the window has passed.
    relocation.restartWait().restarted(RestartWait::Mode::BOOTLOADER, refusal);
    machine.moveTo(S::LOCATING_DETECTOR);
}

void TessalKbuDetectorUpdater::handleSoftwareResetCommand(std::unique_ptr<control::SoftwareResetCommand> &&reply)
{
    uint16_t const command = control::SoftwareResetCommand::COMMAND_ID;
    if (machine.state != S::WAITING_INF_RESET_TO_APPLICATION)
        qWarning() << "Bug!";
    if (takeReply(*reply) != ReplyRole::ANSWER)
        return;
    std::optional<uint8_t> const refusal =
        reply->mode == Mode::ERR ? std::optional<uint8_t>(reply->errorStatus) : std::nullopt;
    // Normally the last restart was into the boot loader, or there was none because the unit was
    // found in it at the start. A restart into the application already made means this one would
    // repeat it.
    if (relocation.restartWait().lastRestartInto() == RestartWait::Mode::APPLICATION) {
        qWarning() << "Second time we're handling software reset command?";
        if (refusal)
            qWarning().noquote() << refused_again_text(CommandFailure::refused(command, *refusal));
        machine.moveTo(S::ERROR);
        return;
    }
    qDebug() << "Handling software reset for the first time. Need to locate detectors next";
    if (refusal)
        qWarning().noquote() << refused_reset_text(CommandFailure::refused(command, *refusal),
                                                   QStringLiteral("application"));
    relocation.restartWait().restarted(RestartWait::Mode::APPLICATION, refusal);
    machine.moveTo(S::LOCATING_DETECTOR);
}

// A chunk's answer names where the next chunk starts. One that names the chunk's own offset is either
// the unit asking for that chunk again, or a copy (a unit, hub or cable may repeat a report) of the
// answer the chunk was sent for: the kit holds it for the quiet, and another answer behind it shows
// that it was a copy. Taken for an answer, a copy would send the chunk again, and the answers to the
// repeats would keep the transfer one step behind for good.
void TessalKbuDetectorUpdater::handleFilePutLpdCommand(std::unique_ptr<FilePutLpdCommand> &&reply)
{
    // Bytes no chunk has carried yet cannot have been taken: such a reply answers nothing, and the
    // chunk's own answer is still awaited.
    if (reply->mode == Mode::INF && machine.awaitedIn() == S::WAITING_INF_SET_FILE_PUT_LPD
        && transfer.namesUnsentBytes(reply->offset)) {
        // Only chunks are checked like this. The answer to the first GET may name any offset,
        // because the unit can hold a transfer this update did not begin. After 2048 bytes sent, a
        // reply naming 4096 is set aside, and the state and deadline stay as they were.
        qInfo().noquote() << QStringLiteral("Setting aside a file put reply naming offset %1, beyond the %2 bytes sent "
                                            "so far - %3")
                                 .arg(reply->offset)
                                 .arg(transfer.bytesSent())
                                 .arg(progressText());
        return;
    }
    // Only an INF reply names an offset that can serve as a key; a refusal is matched without one.
    ReplyRole const role =
        takeReply(*reply, reply->mode == Mode::INF ? std::optional<quint64>(reply->offset) : std::nullopt);
    if (machine.passedOverCopy())
        qDebug() << "Ignoring file put reply with offset" << transfer.offset()
                 << "- a copy of the answer the chunk was sent for, ahead of the chunk's own answer";
    switch (role) {
    case ReplyRole::REFUSED:
        // The reply time-out re-issues the request that was refused, and says so.
        if (machine.state == S::WAITING_INF_GET_FILE_PUT_LPD)
            machine.keepWaitingIn(S::WAITING_INF_SET_FILE_PUT_LPD);
        return;
    case ReplyRole::ANSWER:
        if (reply->mode == Mode::INF)
            takeOffset(reply->offset);
        else
            failOnReply(FilePutLpdCommand::COMMAND_ID, *reply);
        return;
    default:
        return;
    }
}

// Reached from the reply handler and, for an answer that was held back, from poll(). The transfer
// judges the offset, and this method turns its verdict into the next state.
void TessalKbuDetectorUpdater::takeOffset(uint32_t offset)
{
    // The request answered: the first one, or a chunk (the state may already be about to send it again).
    bool const first = machine.awaitedIn() == S::WAITING_INF_GET_FILE_PUT_LPD;
    switch (transfer.take(offset, first)) {
    case ImageTransfer::Step::ELSEWHERE:
        // A transfer of something else is under way: a restart into the boot loader begins a new one.
        qInfo() << "Detector's boot loader holds a transfer at offset" << offset
                << "- resetting it into its boot loader to begin a new one";
        // If this update has already reset the unit into its boot loader, the reply to this
        // further reset ends the update in handleResetToBootloaderCommand().
        machine.moveTo(S::ISSUE_RESET_TO_BOOTLOADER);
        return;
    case ImageTransfer::Step::BEYOND_END:
        qWarning() << "Detector reports offset" << offset << "beyond the end of the" << transfer.imageSize()
                   << "byte firmware file";
        machine.moveTo(S::ERROR);
        return;
    case ImageTransfer::Step::WRITTEN:
        qDebug() << "Finished writing firmware to device. Resetting to app.";
        qInfo() << "Firmware image written:" << transfer.imageSize() << "bytes in" << transfer.chunksConfirmed()
                << "chunks," << qPrintable(QString::number(transfer.secondsSinceStart(), 'f', 1)) << "s";
        // The restart and the version check that follow have no percentage, so -1 goes out with
        // false, where a chunk step sends true with its percent.
        emit updateProgress(false, -1);
        machine.moveTo(S::ISSUE_RESET_TO_APPLICATION);
        return;
    case ImageTransfer::Step::ASKED_AGAIN:
        qInfo() << "Detector asks for the chunk at offset" << transfer.offset() << "again - sending it again";
        break;
    case ImageTransfer::Step::CHUNK:
        break;
    }
    // A new chunk and a repeated one both end here: what is sent next depends only on the offset
    // the transfer now holds.
    machine.moveTo(S::ISSUE_SET_FILE_PUT_LPD);
    emit updateProgress(true, transfer.percent());
}

void TessalKbuDetectorUpdater::handleSoftwareVersionCommand(std::unique_ptr<control::SoftwareVersionCommand> &&reply)
{
    ReplyRole const role = takeReply(*reply);
    if (role != ReplyRole::ANSWER && role != ReplyRole::FAILED)
        return;
    if (reply->mode != Mode::INF) {
        failOnReply(control::SoftwareVersionCommand::COMMAND_ID, *reply);
        return;
    }
    KbuUpdateStates next = S::ISSUE_GET_STORE_USER_SETTINGS;
    // The version is read twice in a usual update. Before the transfer the reply only leads on to
    // the user settings; after it, the reply decides the result.
    if (transfer.written()) {
        Version const reported{reply->major, reply->minor, reply->patch};
        // All three parts must match: with 2.1.0 wanted, a unit reporting 2.0.9 fails the update,
        // and so does one reporting 2.1.1.
        if (reported == targetVersion) {
            qInfo() << "Firmware update completed successfully";
            next = S::UPDATE_COMPLETE;
        } else {
            qWarning() << "Firmware update failed. Wanted to update to" << version_to_string(targetVersion)
                       << "but detector now has" << version_to_string(reported);
            next = S::ERROR;
        }
    }
    // Cleared only now because the test above needs it; before the transfer it is not set and this
    // changes nothing.
    transfer.clearWritten();
    machine.moveTo(next);
}

void TessalKbuDetectorUpdater::handleStoreUserSettingsRecordCommand(
    std::unique_ptr<control::StoreUserSettingsRecordCommand> &&reply)
{
    if (machine.state != S::WAITING_INF_STORE_USER_SETTINGS)
        qDebug() << "Shouldn't be here!!";
    ReplyRole const role = takeReply(*reply);
    // A refusal is handed to the step as well, because it is the step that decides whether to
    // write the record, ask again or give up.
    if (role != ReplyRole::ANSWER && role != ReplyRole::REFUSED)
        return;
    switch (userSettingsStep.take(*reply)) {
    // The state stays in the wait, so unless another reply settles it, the reply time-out sends
    // the request again or gives the record up.
    case UserSettingsRecordStep::Next::NONE:
        return;
    case UserSettingsRecordStep::Next::SET:
        machine.moveTo(S::ISSUE_SET_STORE_USER_SETTINGS);
        return;
    case UserSettingsRecordStep::Next::GET:
        // The record is asked for again.
        machine.moveTo(S::ISSUE_GET_STORE_USER_SETTINGS);
        return;
    case UserSettingsRecordStep::Next::WRITTEN:
        machine.moveTo(S::ISSUE_RESET_TO_BOOTLOADER);
        return;
    case UserSettingsRecordStep::Next::FAILED:
        // This gives up the record and not the update, which goes on from that state to the reset
        // into the boot loader.
        machine.moveTo(S::STORE_USER_SETTINGS_ERROR);
        return;
    }
}

} // namespace fwup
