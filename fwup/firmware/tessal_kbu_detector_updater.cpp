#include "fwup/firmware/tessal_kbu_detector_updater.h"

#include "fwup/device/command_failure.h"
#include "fwup/device/detector_identifier.h"
#include "fwup/device/detector_locator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/log_line.h"
#include "fwup/device/operator_password_lookup.h"
#include "fwup/device/provisioning.h"
#include "fwup/device/tessal_connection.h"

#include <QDebug>
#include <QFile>

namespace fwup {

namespace {

namespace control = tvsw::tessal::control;
using control::Mode;
using S = KbuUpdateStates;

constexpr uint8_t STORE_USER_SETTINGS_MAX_ATTEMPTS = 10;
constexpr uint8_t USER_SETTINGS_WRITTEN = 2;
constexpr uint8_t USER_SETTINGS_FAILED = 3;
constexpr uint8_t USER_SETTINGS_SERIALISE_ERROR = 4;
constexpr uint8_t USER_SETTINGS_BLOCK_WRITE_ERROR = 5;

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
    QString const path = Provisioning::instance().filePath();
    return path.isEmpty() ? QString() : QLatin1Char(' ') + log_line(path);
}

} // namespace

TessalKbuDetectorUpdater::TessalKbuDetectorUpdater(DetectorType type, tvsw::tessal::ProductTypeId bootloader,
                                                   tvsw::tessal::ProductTypeId application,
                                                   VersionRangeList const &ranges, Clock clock_)
    : detectorType(type)
    , bootloaderProductType(bootloader)
    , applicationProductType(application)
    , clock(clock_or_steady(std::move(clock_)))
    , pending(clock)
    , loginAgent(controlCentre, clock)
{
    controlCentre.setHandler<control::ProductTypeCommand>(
        [this](std::unique_ptr<control::ProductTypeCommand> &&reply) { handleProductTypeCommand(std::move(reply)); });
    controlCentre.setHandler<control::SoftwareResetToBootloaderCommand>(
        [this](std::unique_ptr<control::SoftwareResetToBootloaderCommand> &&reply) {
            handleResetToBootloaderCommand(std::move(reply));
        });
    controlCentre.setHandler<FilePutLpdCommand>(
        [this](std::unique_ptr<FilePutLpdCommand> &&reply) { handleFilePutLpdCommand(std::move(reply)); });
    controlCentre.setHandler<control::SoftwareResetCommand>(
        [this](std::unique_ptr<control::SoftwareResetCommand> &&reply) { handleSoftwareResetCommand(std::move(reply)); });
    controlCentre.setHandler<control::SoftwareVersionCommand>(
        [this](std::unique_ptr<control::SoftwareVersionCommand> &&reply) {
            handleSoftwareVersionCommand(std::move(reply));
        });
    controlCentre.setHandler<control::StoreUserSettingsRecordCommand>(
        [this](std::unique_ptr<control::StoreUserSettingsRecordCommand> &&reply) {
            handleStoreUserSettingsRecordCommand(std::move(reply));
        });

    if (!modifySwVerRangeToUserSettingsVerList(ranges))
        qDebug() << "Software Version list is empty or erroneous";

    timer.setInterval(TICK_MS);
    QObject::connect(&timer, &QTimer::timeout, this, &TessalKbuDetectorUpdater::onTimerTimeout);
}

TessalKbuDetectorUpdater::~TessalKbuDetectorUpdater()
{
    if (connection)
        connection->setControlCentre(nullptr);
}

bool TessalKbuDetectorUpdater::startUpdate(DetectorIdentity const &identity, QString const &location,
                                           FirmwareInfo const &firmware)
{
    if (identity.detectorType != detectorType)
        return false;
    if (!QFile::exists(firmware.filePath)) {
        qWarning() << "Caught request to perform update with non-existant firmware:" << firmware.filePath;
        return false;
    }
    firmwareImage.clear();
    if (!readImage(firmware.filePath))
        return false;
    if (connection)
        connection->setControlCentre(nullptr);
    connection = TessalConnection::establishConnection(location);
    if (!connection) {
        qWarning() << "Could not create TESSAL connection for" << location;
        firmwareImage.clear();
        return false;
    }
    connection->setControlCentre(&controlCentre);

    Version const none;
    bool const podSet = firmware.podVersion != none;
    bool const detectorSet = firmware.detectorVersion != none;
    if (podSet == detectorSet) {
        qWarning() << "Either both Software versions are invalid or present which is not acceptable";
        firmwareImage.clear();
        return false;
    }
    targetVersion = podSet ? firmware.podVersion : firmware.detectorVersion;

    detectorIdentity = identity;
    firmwareInfo = firmware;
    timer.start();
    // A user-settings step cut short in an earlier update must not change how this one asks.
    storeUserSettingsAttempts = 0;
    storeUserSettingsSetIssued = false;
    start();
    return true;
}

// Read whole, once: a file changed in the middle of the transfer would otherwise send a mix.
bool TessalKbuDetectorUpdater::readImage(QString const &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open" << path << "for reading:" << file.errorString();
        return false;
    }
    qint64 const size = file.size();
    if (size > MAX_IMAGE_SIZE) {
        qWarning() << "Refusing firmware image" << path << "of" << size << "bytes: a detector image is at most"
                   << MAX_IMAGE_SIZE << "bytes";
        return false;
    }
    QByteArray image(int(size), Qt::Uninitialized);
    if (size > 0 && file.read(image.data(), size) != size) {
        qWarning() << "Failed to read firmware file" << path << "-" << file.errorString();
        return false;
    }
    firmwareImage = image;
    return true;
}

void TessalKbuDetectorUpdater::start()
{
    fileOffset = 0;
    pending.settle();
    resetToBootloaderSeen = false;
    resetToApplicationSeen = false;
    firmwareWritten = false;
    restartedAtMs = -1;
    lookingAgain = false;
    resetRefusal.reset();
    userSettingsProblem.clear();
    transferStarted = false;
    chunksWritten = 0;
    nextState = S::IDLE;
    state = S::LOCATING_DETECTOR;
}

bool TessalKbuDetectorUpdater::isRunning() const
{
    qint32 const value = static_cast<qint32>(state);
    if (value < 0 || value > static_cast<qint32>(S::ERROR))
        qFatal("Out of bounds value forced into KbuUpdateStates enum");
    return (value >= 1 && value <= 17) || (value >= 19 && value <= 23);
}

bool TessalKbuDetectorUpdater::isStoreUserSettingsCommandRequired() const
{
    return userSettings.isStoreUserSettingsCommandRequired(detectorIdentity.softwareVersion,
                                                           firmwareInfo.detectorVersion);
}

QString TessalKbuDetectorUpdater::stateToString(KbuUpdateStates value)
{
    switch (value) {
    case S::IDLE: return QStringLiteral("IDLE");
    case S::ISSUE_GET_PRODUCT_TYPE: return QStringLiteral("ISSUE_GET_PRODUCT_TYPE");
    case S::WAITING_INF_PRODUCT_TYPE: return QStringLiteral("WAITING_INF_PRODUCT_TYPE");
    case S::ISSUE_RESET_TO_BOOTLOADER: return QStringLiteral("ISSUE_RESET_TO_BOOTLOADER");
    case S::WAITING_INF_RESET_TO_BOOTLOADER: return QStringLiteral("WAITING_INF_RESET_TO_BOOTLOADER");
    case S::START_USER_LOGIN: return QStringLiteral("START_USER_LOGIN");
    case S::WAITING_USER_LOGIN: return QStringLiteral("WAITING_USER_LOGIN");
    case S::ISSUE_GET_FILE_PUT_LPD: return QStringLiteral("ISSUE_GET_FILE_PUT_LPD");
    case S::WAITING_INF_GET_FILE_PUT_LPD: return QStringLiteral("WAITING_INF_GET_FILE_PUT_LPD");
    case S::ISSUE_SET_FILE_PUT_LPD: return QStringLiteral("ISSUE_SET_FILE_PUT_LPD");
    case S::WAITING_INF_SET_FILE_PUT_LPD: return QStringLiteral("WAITING_INF_SET_FILE_PUT_LPD");
    case S::ISSUE_RESET_TO_APPLICATION: return QStringLiteral("ISSUE_RESET_TO_APPLICATION");
    case S::WAITING_INF_RESET_TO_APPLICATION: return QStringLiteral("WAITING_INF_RESET_TO_APPLICATION");
    case S::ISSUE_GET_SOFTWARE_VERSION: return QStringLiteral("ISSUE_GET_SOFTWARE_VERSION");
    case S::WAITING_INF_SOFTWARE_VERSION: return QStringLiteral("WAITING_INF_SOFTWARE_VERSION");
    case S::ISSUE_GET_STORE_USER_SETTINGS: return QStringLiteral("ISSUE_GET_STORE_USER_SETTINGS");
    case S::ISSUE_SET_STORE_USER_SETTINGS: return QStringLiteral("ISSUE_SET_STORE_USER_SETTINGS");
    case S::WAITING_INF_STORE_USER_SETTINGS: return QStringLiteral("WAITING_INF_STORE_USER_SETTINGS");
    case S::STORE_USER_SETTINGS_ERROR: return QStringLiteral("STORE_USER_SETTINGS_ERROR");
    case S::ISSUE_GET_COMPONENT_VERSION_BY_ID: return QStringLiteral("ISSUE_GET_COMPONENT_VERSION_BY_ID");
    case S::WAIT_INF_COMPONENT_VERSION_BY_ID: return QStringLiteral("WAIT_INF_COMPONENT_VERSION_BY_ID");
    case S::ISSUE_GET_COMPONENT_NAME_BY_ID: return QStringLiteral("ISSUE_GET_COMPONENT_NAME_BY_ID");
    case S::WAIT_INF_COMPONENT_NAME_BY_ID: return QStringLiteral("WAIT_INF_COMPONENT_NAME_BY_ID");
    case S::LOCATING_DETECTOR: return QStringLiteral("LOCATING_DETECTOR");
    case S::UPDATE_COMPLETE: return QStringLiteral("UPDATE_COMPLETE");
    case S::UPDATE_INCOMPLETE: return QStringLiteral("UPDATE_INCOMPLETE");
    case S::ERROR: return QStringLiteral("ERROR");
    }
    return QStringLiteral("?INVALID_STATE?");
}

void TessalKbuDetectorUpdater::onTimerTimeout()
{
    poll();
    if (connection)
        connection->poll();
}

void TessalKbuDetectorUpdater::enterWaitState(KbuUpdateStates wait)
{
    pending.await(state, wait, commandAwaitedIn(wait), waitLimitIn(wait));
    presenceCheckDueMs = clock() + PRESENCE_CHECK_MS;
}

void TessalKbuDetectorUpdater::goToNextState()
{
    state = nextState;
    nextState = S::IDLE;
    pending.settle();
}

void TessalKbuDetectorUpdater::moveTo(KbuUpdateStates next)
{
    state = next;
    pending.settle();
}

void TessalKbuDetectorUpdater::applyReply(KbuUpdateStates next)
{
    nextState = next;
    goToNextState();
}

template <typename Cmd>
void TessalKbuDetectorUpdater::issue(char const *message, KbuUpdateStates wait, Mode mode)
{
    qDebug() << message;
    controlCentre.queueCommand(std::make_unique<Cmd>(mode), COMMAND_QUEUE_PRIORITY);
    enterWaitState(wait);
}

void TessalKbuDetectorUpdater::poll()
{
    if (unitLeftTheBus()) {
        failDisconnected(awaitedRequestText());
        return;
    }
    switch (state) {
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
    case S::ISSUE_GET_FILE_PUT_LPD: {
        auto request = std::make_unique<FilePutLpdCommand>(Mode::GET);
        request->fileId = IMAGE_FILE_ID;
        controlCentre.queueCommand(request, COMMAND_QUEUE_PRIORITY);
        enterWaitState(S::WAITING_INF_GET_FILE_PUT_LPD);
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
    case S::WAITING_INF_PRODUCT_TYPE:
    case S::WAITING_INF_GET_FILE_PUT_LPD:
    case S::WAITING_INF_SET_FILE_PUT_LPD:
    case S::WAITING_INF_SOFTWARE_VERSION:
    case S::WAITING_INF_STORE_USER_SETTINGS:
        replyTimeout();
        break;
    case S::WAITING_INF_RESET_TO_BOOTLOADER:
    case S::WAITING_INF_RESET_TO_APPLICATION:
        restartTimeout();
        break;
    case S::ISSUE_GET_STORE_USER_SETTINGS:
        issueGetStoreUserSettings();
        break;
    case S::ISSUE_SET_STORE_USER_SETTINGS:
        issueSetStoreUserSettings();
        break;
    case S::STORE_USER_SETTINGS_ERROR:
        qDebug() << "STORE_USER_SETTINGS_ERROR";
        qWarning() << "User-settings record for software version" << version_to_string(userSettingsVersion)
                   << "not stored:" << qPrintable(userSettingsProblem) << "- the update goes on without it";
        moveTo(S::ISSUE_RESET_TO_BOOTLOADER);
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
    if (connection)
        connection->setControlCentre(nullptr);
    connection.reset();
    firmwareImage.clear();
    timer.stop();
    // Nothing may touch the state after this: a receiver may start the next update at once.
    emit finished(status);
}

void TessalKbuDetectorUpdater::replyTimeout()
{
    if (!pending.overdue())
        return;
    if (state == S::WAITING_INF_PRODUCT_TYPE && awaitingRestartedUnit()) {
        qDebug() << "The product type request after the restart went unanswered";
        moveTo(S::LOCATING_DETECTOR);
        return;
    }
    KbuUpdateStates const waiting = state;
    uint16_t const command = commandAwaitedIn(waiting);
    std::optional<uint8_t> const refusal = pending.refusal;
    if (pending.reissue(state, MAX_REISSUES)) {
        qDebug() << "Did not receive response within" << RESPONSE_TIMEOUT_MS << "ms in state"
                 << qPrintable(stateToString(waiting)) << "- issuing attempt" << pending.attempts + 1;
        return;
    }
    // Refused each time it was sent, or last time, the request was answered: it was refused.
    CommandFailure const failure = refusal ? CommandFailure::refused(command, *refusal)
                                           : CommandFailure::noAnswer(command, MAX_REISSUES + 1);
    if (state == S::WAITING_INF_STORE_USER_SETTINGS) {
        userSettingsProblem = failure.text();
        moveTo(S::STORE_USER_SETTINGS_ERROR);
        return;
    }
    qDebug() << "Update process FAILED because" << MAX_REISSUES << "responses in state"
             << qPrintable(stateToString(state)) << "were not received";
    if (refusal)
        qWarning() << "Update failed because" << qPrintable(failure.text()) << "-" << qPrintable(transferProgressText());
    else
        qWarning() << "Update failed because response to command was not received after retries:"
                   << qPrintable(failure.text()) << "-" << qPrintable(transferProgressText());
    moveTo(S::ERROR);
}

// While a reply is awaited outside a restart, the unit has gone when it is no longer on the bus. The
// bus is looked at every PRESENCE_CHECK_MS, and at once when the connection's transport fails; a unit
// still on the bus then is left to the reply time-outs, as the transport opens it anew. A restarting
// unit leaves the bus as it should: the re-location looks for it.
bool TessalKbuDetectorUpdater::unitLeftTheBus()
{
    if (!awaitsReply(state) || !connection || restartedAtMs >= 0)
        return false;
    bool const failedNow = connection->endpointFailed() && !endpointFailureSeen;
    if (!failedNow && clock() < presenceCheckDueMs)
        return false;
    endpointFailureSeen = endpointFailureSeen || failedNow;
    presenceCheckDueMs = clock() + PRESENCE_CHECK_MS;
    return !connectedLocations().contains(unitLocation);
}

void TessalKbuDetectorUpdater::failDisconnected(QString const &during)
{
    qWarning() << "Detector disconnected during the update, while waiting for" << qPrintable(during) << "-"
               << qPrintable(transferProgressText());
    moveTo(S::ERROR);
}

QString TessalKbuDetectorUpdater::awaitedRequestText() const
{
    QString text = QStringLiteral("the reply to the %1 request").arg(command_name(commandAwaitedIn(state)));
    if (state == S::WAITING_INF_SET_FILE_PUT_LPD)
        text += QStringLiteral(" for the chunk at offset %1").arg(fileOffset);
    return text;
}

QString TessalKbuDetectorUpdater::transferProgressText() const
{
    qint64 const size = firmwareImage.size();
    if (firmwareWritten)
        return QStringLiteral("the whole image (%1 bytes) had been written").arg(size);
    if (!transferStarted)
        return QStringLiteral("no part of the image had been written yet");
    qint64 const percent = size > 0 ? furthestOffset * 100 / size : 100;
    return QStringLiteral("%1 of %2 bytes of the image (%3%) had been written, in %4 chunks")
        .arg(furthestOffset)
        .arg(size)
        .arg(percent)
        .arg(chunksWritten);
}

void TessalKbuDetectorUpdater::failOnReply(uint16_t command, control::CommandHeader const &reply)
{
    if (reply.mode == Mode::ERR)
        qWarning() << "Update failed because" << qPrintable(CommandFailure::refused(command, reply.errorStatus).text())
                   << "-" << qPrintable(transferProgressText());
    else
        qWarning() << "Update failed because the detector answered the" << qPrintable(command_name(command))
                   << "request in" << mode_name(reply.mode) << "mode, not with an INF reply";
    applyReply(S::ERROR);
}

QStringList TessalKbuDetectorUpdater::connectedLocations() const
{
    QStringList locations;
    auto const locators = global_detector_locator_registry();
    for (auto const &locator : locators)
        locations += locator->getConnectedDetectors();
    return locations;
}

void TessalKbuDetectorUpdater::restartTimeout()
{
    if (!pending.overdue())
        return;
    resetToBootloaderSeen = state == S::WAITING_INF_RESET_TO_BOOTLOADER;
    resetToApplicationSeen = state == S::WAITING_INF_RESET_TO_APPLICATION;
    qDebug() << "Timed out waiting for response to" << qPrintable(stateToString(state))
             << "- Assuming reset was successful. Advancing to locating detector";
    noteRestart();
    resetRefusal.reset();
    moveTo(S::LOCATING_DETECTOR);
}

void TessalKbuDetectorUpdater::startUserLogin()
{
    qDebug() << "START_USER_LOGIN";
    if (!get_operator_password_for_product(reportedProductType, operatorPassword)) {
        qDebug() << "No Password provided for product type" << tvsw::tessal::product_type_id_name(reportedProductType);
        qWarning().noquote() << log_line("Update failed because there is no operator password for product type",
                                         tvsw::tessal::product_type_id_name(reportedProductType))
                                    + " in the provisioning file" + provisioning_file_text();
        moveTo(S::ERROR);
        return;
    }
    startLogin();
    enterWaitState(S::WAITING_USER_LOGIN);
}

void TessalKbuDetectorUpdater::startLogin()
{
    loginAgent.setOperatorPassword(operatorPassword);
    loginAgent.setCompletionHandler([this](bool success) { handleUserlogin(success); });
    loginAgent.start();
}

void TessalKbuDetectorUpdater::handleUserlogin(bool success)
{
    KbuUpdateStates next = S::ERROR;
    if (!success) {
        qDebug() << "Failed to log in.";
        if (connection && connection->endpointFailed() && !connectedLocations().contains(unitLocation)) {
            failDisconnected(QStringLiteral("its login"));
            return;
        }
        CommandFailure const failure = loginAgent.failure();
        if (failure.refusedPassword())
            qWarning().noquote() << "Update failed because the detector refused the operator password of the "
                                    "provisioning file"
                                        + provisioning_file_text()
                                        + QStringLiteral(" (login request, command %1, ERR status %2)")
                                              .arg(failure.command)
                                              .arg(int(failure.status));
        else
            qWarning() << "Update failed because the login failed:" << qPrintable(failure.text());
    } else {
        qDebug() << "Log in complete";
        if (reportedProductType == bootloaderProductType && !firmwareWritten)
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
    applyReply(next);
}

void TessalKbuDetectorUpdater::sendNextChunk()
{
    // A unit that takes the transfer back is followed all the way back to its furthest offset.
    int64_t const allowance = MAX_CHUNK_WRITES_WITHOUT_HEADWAY + (furthestOffset + CHUNK_SIZE - 1) / CHUNK_SIZE;
    if (chunkWritesWithoutHeadway >= allowance) {
        qWarning() << "Firmware transfer makes no headway:" << chunkWritesWithoutHeadway
                   << "chunks written without the detector reporting an offset beyond" << furthestOffset;
        moveTo(S::ERROR);
        return;
    }
    ++chunkWritesWithoutHeadway;
    ++chunksWritten;
    auto chunk = std::make_unique<FilePutLpdCommand>(Mode::SET);
    chunk->fileId = IMAGE_FILE_ID;
    chunk->offset = static_cast<uint32_t>(fileOffset);
    // The reply handler sends a chunk only from an offset short of the image's end.
    qint64 const length = qMin<qint64>(CHUNK_SIZE, firmwareImage.size() - fileOffset);
    auto const *bytes = reinterpret_cast<uint8_t const *>(firmwareImage.constData() + fileOffset);
    chunk->data.assign(bytes, bytes + length);
    controlCentre.queueCommand(chunk, COMMAND_QUEUE_PRIORITY);
    enterWaitState(S::WAITING_INF_SET_FILE_PUT_LPD);
}

void TessalKbuDetectorUpdater::issueGetStoreUserSettings()
{
    if (!isStoreUserSettingsCommandRequired()) {
        qDebug() << "Skipping ISSUE_GET_STORE_USER_SETTINGS";
        moveTo(S::ISSUE_RESET_TO_BOOTLOADER);
        return;
    }
    userSettingsVersion = firmwareInfo.detectorVersion;
    qDebug() << "ISSUE_GET_STORE_USER_SETTINGS: software version " << version_to_string(userSettingsVersion);
    queueStoreUserSettings(Mode::GET);
    ++storeUserSettingsAttempts;
    enterWaitState(S::WAITING_INF_STORE_USER_SETTINGS);
}

void TessalKbuDetectorUpdater::issueSetStoreUserSettings()
{
    storeUserSettingsSetIssued = true;
    qDebug() << "ISSUE_SET_STORE_USER_SETTINGS: software version " << version_to_string(userSettingsVersion);
    queueStoreUserSettings(Mode::SET);
    enterWaitState(S::WAITING_INF_STORE_USER_SETTINGS);
}

void TessalKbuDetectorUpdater::queueStoreUserSettings(Mode mode)
{
    auto request = std::make_unique<control::StoreUserSettingsRecordCommand>(mode);
    request->major = userSettingsVersion.major;
    request->minor = userSettingsVersion.minor;
    request->patch = userSettingsVersion.patch;
    controlCentre.queueCommand(request, COMMAND_QUEUE_PRIORITY);
}

void TessalKbuDetectorUpdater::locateDetector()
{
    if (connection)
        connection->setControlCentre(nullptr);
    connection.reset();
    // Each look enumerates the bus, which walks every HID device of the system.
    if (lookingAgain && clock() - lastLookAtMs < LOOK_AGAIN_MS)
        return;
    lastLookAtMs = clock();
    if (!lookingAgain)
        qDebug() << "LOCATING_DETECTOR";

    QStringList const locations = connectedLocations();
    if (locations.isEmpty()) {
        if (awaitingRestartedUnit())
            return;
        qWarning() << "Can't locate a detector to update";
        moveTo(S::ERROR);
        return;
    }
    // The host notices a reset unit gone only a moment after its reply. Seen at once where it was
    // before a restart that changes its mode (a HID location names the mode's USB product id), it is
    // the unit in its old mode about to leave, and identifying it would only time out.
    if (!lookingAgain && productTypeIsModeResetOutOf() && locations.contains(unitLocation)
        && awaitingRestartedUnit()) {
        qDebug() << "Detector still at" << unitLocation << "where it was before the restart";
        return;
    }

    QVector<DetectorIdentity> found;
    QStringList foundAt; // each in double quotes
    QString foundLocation;
    // Why each location gave no identity, and the first whose unit refused its login.
    QStringList failures;
    QString refusedAt;
    QString refusal;
    auto const identifiers = global_detector_identifier_registry();
    for (QString const &location : locations) {
        for (auto const &identifier : identifiers) {
            DetectorIdentity identity;
            if (identifier->identifyDetector(location, identity)) {
                found.append(identity);
                foundAt.append(log_line(location));
                foundLocation = location;
                continue;
            }
            IdentificationFailure const failure = identifier->lastFailure();
            if (!failure.reason.isEmpty())
                failures << log_line("at", location, "-", qPrintable(failure.reason));
            if (failure.loginRefused && refusedAt.isEmpty()) {
                refusedAt = location;
                refusal = failure.reason;
            }
        }
    }
    // A unit that answers and refuses the login is back from any restart, and refuses again if asked.
    if (found.isEmpty() && !refusedAt.isEmpty()) {
        lookingAgain = false;
        restartedAtMs = -1;
        qWarning() << "Update failed because the detector at" << refusedAt << "refused its login:" << qPrintable(refusal);
        moveTo(S::ERROR);
        return;
    }
    if (found.isEmpty() && awaitingRestartedUnit())
        return;
    lookingAgain = false;
    if (found.size() != 1) {
        QString line = QStringLiteral("Invalid number of detectors found: ");
        if (found.isEmpty())
            line += QStringLiteral("none identified") + (failures.isEmpty() ? QString() : ", " + failures.join("; "));
        else
            line += QString::number(found.size()) + " identified, at " + foundAt.join(QStringLiteral(", "));
        qWarning().noquote() << line;
        moveTo(S::ERROR);
        return;
    }
    DetectorIdentity const &unit = found.first();
    if (unit.serialNumber != detectorIdentity.serialNumber) {
        qWarning() << "We intended to update unit with S/N" << detectorIdentity.serialNumber
                   << "but now we can only find" << unit.serialNumber;
        moveTo(S::ERROR);
        return;
    }
    if (unit.detectorType != detectorIdentity.detectorType) {
        qWarning() << "Looking for" << qPrintable(detector_type_to_string(detectorIdentity.detectorType))
                   << "but found" << qPrintable(detector_type_to_string(unit.detectorType));
        // A type the unit did not report itself (a guess, or the record's for a unit in its boot
        // loader) was never sure: the workflow goes on with the type found, and the image of it.
        if (detectorIdentity.speculative || detectorIdentity.typeFromRecord) {
            qDebug() << "Looks like the previous update was a speculative update, entering"
                     << qPrintable(stateToString(S::UPDATE_INCOMPLETE));
            moveTo(S::UPDATE_INCOMPLETE);
        } else {
            moveTo(S::ERROR);
        }
        return;
    }
    connection = TessalConnection::establishConnection(foundLocation);
    if (!connection) {
        qWarning() << "Could not create TESSAL connection for" << foundLocation;
        moveTo(S::ERROR);
        return;
    }
    connection->setControlCentre(&controlCentre);
    unitLocation = foundLocation;
    endpointFailureSeen = false;
    moveTo(S::ISSUE_GET_PRODUCT_TYPE);
}

// A unit leaves the bus while it restarts (it enumerates again and its boot loader or application
// starts), so after a restart a unit that cannot be found or identified yet is looked for again,
// every LOOK_AGAIN_MS. The re-location after startUpdate follows no restart and does not wait.
bool TessalKbuDetectorUpdater::awaitingRestartedUnit()
{
    if (restartedAtMs < 0 || clock() - restartedAtMs >= RESTART_TIMEOUT_MS) {
        restartedAtMs = -1;
        lookingAgain = false;
        return false;
    }
    if (!lookingAgain)
        qDebug() << "No detector back from its restart yet, looking again for up to" << RESTART_TIMEOUT_MS
                 << "ms after it";
    lookingAgain = true;
    return true;
}

// A real unit stays on the bus for a moment after its reset reply, in the mode it had and maybe still
// answering: found in the mode it was reset out of, it has not restarted yet and is looked for again
// until RESTART_TIMEOUT_MS have passed since the restart. From then on what is found is the news, as
// a unit found in its boot loader at the start is.
bool TessalKbuDetectorUpdater::unitHasRestarted()
{
    if (restartedAtMs < 0)
        return true;
    if (!productTypeIsModeResetOutOf()) {
        restartedAtMs = -1;
        return true;
    }
    bool const application = reportedProductType == applicationProductType;
    char const *const found = application ? "application" : "boot loader";
    char const *const wanted = application ? "boot loader" : "application";
    if (clock() - restartedAtMs < RESTART_TIMEOUT_MS) {
        qDebug() << "Detector found running its" << found << "after the reset into its" << wanted
                 << "- not restarted yet, looking again";
        lookingAgain = true;
        return false;
    }
    if (resetRefusal)
        qWarning() << qPrintable(QStringLiteral("Detector refused the reset into its %1 (ERR status %2) and still runs its "
                                                "%3 %4 ms later")
                                     .arg(QLatin1String(wanted))
                                     .arg(int(*resetRefusal))
                                     .arg(QLatin1String(found))
                                     .arg(RESTART_TIMEOUT_MS));
    else
        qWarning() << "Detector found running its" << found << "more than" << RESTART_TIMEOUT_MS
                   << "ms after the reset into its" << wanted;
    restartedAtMs = -1;
    return true;
}

// Until the first product-type reply after a restart, whether the restart changes the unit's mode;
// from then on, whether the unit is still in the mode it was reset out of.
bool TessalKbuDetectorUpdater::productTypeIsModeResetOutOf() const
{
    return (resetToBootloaderSeen && reportedProductType == applicationProductType)
           || (resetToApplicationSeen && reportedProductType == bootloaderProductType);
}

void TessalKbuDetectorUpdater::noteRestart()
{
    restartedAtMs = clock();
    lookingAgain = false;
}

uint16_t TessalKbuDetectorUpdater::commandAwaitedIn(KbuUpdateStates value)
{
    switch (value) {
    case S::WAITING_INF_PRODUCT_TYPE: return control::ProductTypeCommand::COMMAND_ID;
    case S::WAITING_INF_RESET_TO_BOOTLOADER: return control::SoftwareResetToBootloaderCommand::COMMAND_ID;
    case S::WAITING_INF_GET_FILE_PUT_LPD:
    case S::WAITING_INF_SET_FILE_PUT_LPD: return FilePutLpdCommand::COMMAND_ID;
    case S::WAITING_INF_RESET_TO_APPLICATION: return control::SoftwareResetCommand::COMMAND_ID;
    case S::WAITING_INF_SOFTWARE_VERSION: return control::SoftwareVersionCommand::COMMAND_ID;
    case S::WAITING_INF_STORE_USER_SETTINGS: return control::StoreUserSettingsRecordCommand::COMMAND_ID;
    default: return 0;
    }
}

bool TessalKbuDetectorUpdater::awaitsReply(KbuUpdateStates value)
{
    switch (value) {
    case S::WAITING_INF_PRODUCT_TYPE:
    case S::WAITING_INF_GET_FILE_PUT_LPD:
    case S::WAITING_INF_SET_FILE_PUT_LPD:
    case S::WAITING_INF_SOFTWARE_VERSION:
    case S::WAITING_INF_STORE_USER_SETTINGS: return true;
    default: return false;
    }
}

qint64 TessalKbuDetectorUpdater::waitLimitIn(KbuUpdateStates value)
{
    switch (value) {
    case S::WAITING_INF_RESET_TO_BOOTLOADER:
    case S::WAITING_INF_RESET_TO_APPLICATION: return RESTART_TIMEOUT_MS;
    case S::WAITING_USER_LOGIN: return -1; // the login agent has time-outs of its own
    default: return RESPONSE_TIMEOUT_MS;
    }
}

std::optional<qint64> TessalKbuDetectorUpdater::nextDeadline() const
{
    switch (state) {
    case S::WAITING_INF_PRODUCT_TYPE:
    case S::WAITING_INF_GET_FILE_PUT_LPD:
    case S::WAITING_INF_SET_FILE_PUT_LPD:
    case S::WAITING_INF_SOFTWARE_VERSION:
    case S::WAITING_INF_STORE_USER_SETTINGS: {
        // The look at the bus for the unit comes first, outside a restart.
        std::optional<qint64> const reply = pending.deadline();
        if (connection && restartedAtMs < 0 && (!reply || presenceCheckDueMs < *reply))
            return presenceCheckDueMs;
        return reply;
    }
    case S::WAITING_INF_RESET_TO_BOOTLOADER:
    case S::WAITING_INF_RESET_TO_APPLICATION:
        return pending.deadline();
    case S::WAITING_USER_LOGIN:
        return loginAgent.nextDeadline();
    case S::LOCATING_DETECTOR:
        // Looking again for a restarting unit, at its pace; otherwise it looks at its next tick.
        if (lookingAgain)
            return lastLookAtMs + LOOK_AGAIN_MS;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// A request re-issued after its time-out can be answered twice, and a unit may repeat a reply: only
// the first reply in the wait for it acts, so that nothing late moves the update on again (even into
// a second transfer) or replaces a final state.
bool TessalKbuDetectorUpdater::takeReply(uint16_t commandId)
{
    if (pending.take(state, commandId))
        return true;
    qDebug() << "Ignoring reply to command" << commandId << "in state" << qPrintable(stateToString(state))
             << "- no request of it is waiting for an answer";
    return false;
}

void TessalKbuDetectorUpdater::handleProductTypeCommand(std::unique_ptr<control::ProductTypeCommand> &&reply)
{
    if (!takeReply(control::ProductTypeCommand::COMMAND_ID))
        return;
    if (reply->mode != Mode::INF) {
        failOnReply(control::ProductTypeCommand::COMMAND_ID, *reply);
        return;
    }
    reportedProductType = reply->productTypeId;
    applyReply(unitHasRestarted() ? S::START_USER_LOGIN : S::LOCATING_DETECTOR);
}

void TessalKbuDetectorUpdater::handleResetToBootloaderCommand(
    std::unique_ptr<control::SoftwareResetToBootloaderCommand> &&reply)
{
    uint16_t const command = control::SoftwareResetToBootloaderCommand::COMMAND_ID;
    if (state != S::WAITING_INF_RESET_TO_BOOTLOADER)
        qDebug() << "BUG !";
    if (!takeReply(command))
        return;
    std::optional<uint8_t> const refusal =
        reply->mode == Mode::ERR ? std::optional<uint8_t>(reply->errorStatus) : std::nullopt;
    if (resetToBootloaderSeen) {
        if (refusal)
            qWarning() << "Update failed because" << qPrintable(CommandFailure::refused(command, *refusal).text())
                       << "again";
        else
            qWarning() << "Update failed because the detector was reset into its boot loader a second time, with no "
                          "restart into its application in between";
        applyReply(S::ERROR);
        return;
    }
    qDebug() << "Received response to reset to bootloader command";
    // Any reply counts as the reset: the unit is looked for in its boot loader all the same.
    if (refusal)
        qWarning() << "Detector refused the reset into its boot loader:"
                   << qPrintable(CommandFailure::refused(command, *refusal).text())
                   << "- taken as a restart all the same, and looked for in its boot loader";
    resetToBootloaderSeen = true;
    resetToApplicationSeen = false;
    noteRestart();
    resetRefusal = refusal;
    applyReply(S::LOCATING_DETECTOR);
}

void TessalKbuDetectorUpdater::handleSoftwareResetCommand(std::unique_ptr<control::SoftwareResetCommand> &&reply)
{
    uint16_t const command = control::SoftwareResetCommand::COMMAND_ID;
    if (state != S::WAITING_INF_RESET_TO_APPLICATION)
        qWarning() << "Bug!";
    if (!takeReply(command))
        return;
    std::optional<uint8_t> const refusal =
        reply->mode == Mode::ERR ? std::optional<uint8_t>(reply->errorStatus) : std::nullopt;
    if (resetToApplicationSeen) {
        qWarning() << "Second time we're handling software reset command?";
        if (refusal)
            qWarning() << "Update failed because" << qPrintable(CommandFailure::refused(command, *refusal).text())
                       << "again";
        applyReply(S::ERROR);
        return;
    }
    qDebug() << "Handling software reset for the first time. Need to locate detectors next";
    if (refusal)
        qWarning() << "Detector refused the reset into its application:"
                   << qPrintable(CommandFailure::refused(command, *refusal).text())
                   << "- taken as a restart all the same, and looked for in its application";
    resetToBootloaderSeen = false;
    resetToApplicationSeen = true;
    noteRestart();
    resetRefusal = refusal;
    applyReply(S::LOCATING_DETECTOR);
}

// A unit, hub or cable may repeat a reply. A copy of the answer that the chunk in flight was sent
// for names that chunk's own offset; taken as its answer, it would send the chunk again, and the
// answers to the repeats would keep the transfer one step behind for good.
bool TessalKbuDetectorUpdater::isCopyOfAnsweredChunkReply(FilePutLpdCommand const &reply) const
{
    return state == S::WAITING_INF_SET_FILE_PUT_LPD && !pending.answered() && reply.mode == Mode::INF
           && reply.offset == fileOffset;
}

void TessalKbuDetectorUpdater::handleFilePutLpdCommand(std::unique_ptr<FilePutLpdCommand> &&reply)
{
    if (isCopyOfAnsweredChunkReply(*reply)) {
        qDebug() << "Ignoring file put reply with offset" << reply->offset
                 << "- the chunk sent from there awaits its own answer";
        return;
    }
    if (!takeReply(FilePutLpdCommand::COMMAND_ID))
        return;
    switch (reply->mode) {
    case Mode::GET:
    case Mode::SET:
        failOnReply(FilePutLpdCommand::COMMAND_ID, *reply);
        return;
    case Mode::ERR:
        // The reply time-out re-issues the request that was refused, and says so when it gives up.
        pending.refusal = reply->errorStatus;
        state = S::WAITING_INF_SET_FILE_PUT_LPD;
        return;
    case Mode::INF:
        break;
    }
    uint32_t const offset = reply->offset;
    qint64 const size = firmwareImage.size();
    if (state == S::WAITING_INF_GET_FILE_PUT_LPD && offset != 0) {
        // A transfer of something else is under way: a restart into the boot loader begins a new one.
        qInfo() << "Detector's boot loader holds a transfer at offset" << offset
                << "- resetting it into its boot loader to begin a new one";
        applyReply(S::ISSUE_RESET_TO_BOOTLOADER);
        return;
    }
    if (offset > size) {
        qWarning() << "Detector reports offset" << offset << "beyond the end of the" << size << "byte firmware file";
        applyReply(S::ERROR);
        return;
    }
    if (state == S::WAITING_INF_GET_FILE_PUT_LPD) {
        transferStarted = true;
        transferStartedAtMs = clock();
        chunksWritten = 0;
    }
    if (state == S::WAITING_INF_GET_FILE_PUT_LPD || offset > furthestOffset) {
        furthestOffset = offset;
        chunkWritesWithoutHeadway = 0;
    }
    if (offset == size) {
        qDebug() << "Finished writing firmware to device. Resetting to app.";
        double const seconds = double(clock() - transferStartedAtMs) / 1000.0;
        qInfo() << "Firmware image written:" << size << "bytes in" << chunksWritten << "chunks,"
                << qPrintable(QString::number(seconds, 'f', 1)) << "s";
        emit updateProgress(false, -1);
        firmwareWritten = true;
        applyReply(S::ISSUE_RESET_TO_APPLICATION);
        return;
    }
    fileOffset = offset;
    applyReply(S::ISSUE_SET_FILE_PUT_LPD);
    float const share = float(offset) / float(size) * 100.0f;
    emit updateProgress(true, int(share));
}

void TessalKbuDetectorUpdater::handleSoftwareVersionCommand(std::unique_ptr<control::SoftwareVersionCommand> &&reply)
{
    if (!takeReply(control::SoftwareVersionCommand::COMMAND_ID))
        return;
    if (reply->mode != Mode::INF) {
        failOnReply(control::SoftwareVersionCommand::COMMAND_ID, *reply);
        return;
    }
    KbuUpdateStates next = S::ISSUE_GET_STORE_USER_SETTINGS;
    if (firmwareWritten) {
        Version const reported{reply->major, reply->minor, reply->patch};
        if (reported == targetVersion) {
            qInfo() << "Firmware update completed successfully";
            next = S::UPDATE_COMPLETE;
        } else {
            qWarning() << "Firmware update failed. Wanted to update to" << version_to_string(targetVersion)
                       << "but detector now has" << version_to_string(reported);
            next = S::ERROR;
        }
    }
    firmwareWritten = false;
    applyReply(next);
}

void TessalKbuDetectorUpdater::handleStoreUserSettingsRecordCommand(
    std::unique_ptr<control::StoreUserSettingsRecordCommand> &&reply)
{
    if (state != S::WAITING_INF_STORE_USER_SETTINGS)
        qDebug() << "Shouldn't be here!!";
    if (!takeReply(control::StoreUserSettingsRecordCommand::COMMAND_ID))
        return;
    switch (reply->mode) {
    case Mode::GET:
        qDebug() << "StoreUserSettingsRecordCommand Mode::GET (unexpected - ignoring)";
        return;
    case Mode::SET:
        qDebug() << "StoreUserSettingsRecordCommand Mode::SET (unexpected - ignoring)";
        return;
    case Mode::ERR:
        qDebug() << "StoreUserSettingsRecordCommand Mode::ERR (error)";
        // The reply time-out re-issues it, and says so when it gives up.
        pending.refusal = reply->errorStatus;
        return;
    case Mode::INF:
        break;
    }
    if (Version{reply->major, reply->minor, reply->patch} != userSettingsVersion) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: software version mismatch (ignoring)";
        return;
    }
    if (!reply->isSupported) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: 'isSupported' flag is false (unexpected)";
        userSettingsProblem = QStringLiteral("the detector answered that it does not support the record "
                                             "('isSupported' false)");
        applyReply(S::STORE_USER_SETTINGS_ERROR);
        return;
    }
    uint8_t const status = reply->status;
    if (status == USER_SETTINGS_FAILED || status == USER_SETTINGS_SERIALISE_ERROR
        || status == USER_SETTINGS_BLOCK_WRITE_ERROR) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: status FAILED, SERIALISE_ERROR or BLOCK_WRITE_ERROR (error)";
        char const *const name = status == USER_SETTINGS_FAILED           ? "FAILED"
                                 : status == USER_SETTINGS_SERIALISE_ERROR ? "SERIALISE_ERROR"
                                                                           : "BLOCK_WRITE_ERROR";
        userSettingsProblem = QStringLiteral("the detector answered with status %1 (%2)").arg(int(status)).arg(QLatin1String(name));
        storeUserSettingsAttempts = 0;
        storeUserSettingsSetIssued = false;
        applyReply(S::STORE_USER_SETTINGS_ERROR);
        return;
    }
    if (status == USER_SETTINGS_WRITTEN) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: status WRITTEN (success)";
        storeUserSettingsAttempts = 0;
        storeUserSettingsSetIssued = false;
        applyReply(S::ISSUE_RESET_TO_BOOTLOADER);
        return;
    }
    if (!storeUserSettingsSetIssued) {
        storeUserSettingsAttempts = 0;
        applyReply(S::ISSUE_SET_STORE_USER_SETTINGS);
        return;
    }
    if (storeUserSettingsAttempts >= STORE_USER_SETTINGS_MAX_ATTEMPTS) {
        qDebug() << "StoreUserSettingsRecordCommand retry#" << storeUserSettingsAttempts + 1 << "- giving up";
        userSettingsProblem = QStringLiteral("the detector still answered status %1 (not written) after %2 requests")
                                  .arg(int(status))
                                  .arg(storeUserSettingsAttempts + 1);
        storeUserSettingsAttempts = 0;
        storeUserSettingsSetIssued = false;
        applyReply(S::STORE_USER_SETTINGS_ERROR);
        return;
    }
    applyReply(S::ISSUE_GET_STORE_USER_SETTINGS);
}

} // namespace fwup
