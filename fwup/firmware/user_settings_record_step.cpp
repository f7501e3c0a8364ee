/*
 * Drives the exchange in which a unit stores its user-settings record for one software version.
 * The caller sends the command made by get() or set() and hands the answer to take(), whose result
 * names the next request or ends the step. m_version, m_attempts and m_setIssued carry the state
 * between replies, so get() has to come before set(), which reuses its version.
 */
#include "fwup/firmware/user_settings_record_step.h"

#include <QDebug>
#include <QLatin1String>

namespace fwup {

namespace {

using tvsw::tessal::control::Mode;

constexpr uint8_t WRITTEN = 2;
constexpr uint8_t FAILED = 3;
constexpr uint8_t SERIALISE_ERROR = 4;
constexpr uint8_t BLOCK_WRITE_ERROR = 5;

} // namespace

void UserSettingsRecordStep::clear()
{
    m_attempts = 0;
    m_setIssued = false;
    m_problem.clear();
}

std::unique_ptr<UserSettingsRecordStep::Command> UserSettingsRecordStep::get(Version const &softwareVersion)
{
    m_version = softwareVersion;
    ++m_attempts;
    return request(Mode::GET);
}

std::unique_ptr<UserSettingsRecordStep::Command> UserSettingsRecordStep::set()
{
    m_setIssued = true;
    return request(Mode::SET);
}

std::unique_ptr<UserSettingsRecordStep::Command> UserSettingsRecordStep::request(Mode mode) const
{
    auto command = std::make_unique<Command>(mode);
    command->major = m_version.major;
    command->minor = m_version.minor;
    command->patch = m_version.patch;
    return command;
}

// Leaves m_problem alone, unlike clear(), so the reason for a failure can still be read once the
// step is over.
void UserSettingsRecordStep::end()
{
    m_attempts = 0;
    m_setIssued = false;
}

UserSettingsRecordStep::Next UserSettingsRecordStep::take(Command const &reply)
{
    switch (reply.mode) {
    case Mode::GET:
        qDebug() << "StoreUserSettingsRecordCommand Mode::GET (unexpected - ignoring)";
        return Next::NONE;
    case Mode::SET:
        qDebug() << "StoreUserSettingsRecordCommand Mode::SET (unexpected - ignoring)";
        return Next::NONE;
    case Mode::ERR:
        // The reply time-out re-issues it, and says so when it gives up.
        qDebug() << "StoreUserSettingsRecordCommand Mode::ERR (error)";
        return Next::NONE;
    case Mode::INF:
        break;
    }
    // An answer about another version must not move this step, so it is dropped before its flag
    // and status are read.
    if (Version{reply.major, reply.minor, reply.patch} != m_version) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: software version mismatch (ignoring)";
        return Next::NONE;
    }
    if (!reply.isSupported) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: 'isSupported' flag is false (unexpected)";
        m_problem = QStringLiteral("the detector answered that it does not support the record ('isSupported' false)");
        return Next::FAILED;
    }
    uint8_t const status = reply.status;
    if (status == FAILED || status == SERIALISE_ERROR || status == BLOCK_WRITE_ERROR) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: status FAILED, SERIALISE_ERROR or BLOCK_WRITE_ERROR (error)";
        char const *const name = status == FAILED ? "FAILED" : status == SERIALISE_ERROR ? "SERIALISE_ERROR"
                                                                                         : "BLOCK_WRITE_ERROR";
        m_problem = QStringLiteral("the detector answered with status %1 (%2)").arg(int(status)).arg(QLatin1String(name));
        end();
        return Next::FAILED;
    }
    // Tested before m_setIssued, so a record already written at the first GET ends the step
    // without a SET.
    if (status == WRITTEN) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: status WRITTEN (success)";
        end();
        return Next::WRITTEN;
    }
    if (!m_setIssued) {
        // The count restarts here so that only GETs made after the SET use up MAX_ATTEMPTS.
        m_attempts = 0;
        return Next::SET;
    }
    // The SET's own reply finds the count at 0 and leads to the first GET. Without repeats, the
    // reply to the tenth GET finds 10 and gives up; the text then says 11 requests, the SET and
    // ten GETs.
    if (m_attempts >= MAX_ATTEMPTS) {
        qDebug() << "StoreUserSettingsRecordCommand retry#" << m_attempts + 1 << "- giving up";
        m_problem = QStringLiteral("the detector still answered status %1 (not written) after %2 requests")
                        .arg(int(status))
                        .arg(m_attempts + 1);
        end();
        return Next::FAILED;
    }
    return Next::GET;
}

} // namespace fwup
