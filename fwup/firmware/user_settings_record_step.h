#pragma once

#include "fwup/device/records/version.h"

#include "tvsw/tessal/store_user_settings_record_command.h"

#include <QString>

#include <memory>

namespace fwup {

// The unit storing its user-settings record for the image's software before the image goes in: one
// GET, one SET, then GETs until the record is written, fails or has been asked for too often. The
// updater issues the requests and moves its states on what the replies lead to.
class UserSettingsRecordStep
{
public:
    using Command = tvsw::tessal::control::StoreUserSettingsRecordCommand;

    // GETs answered with the record not written yet, after the SET, before the step gives up.
    static constexpr int MAX_ATTEMPTS = 10;

    // What a reply leads to. NONE: nothing, the reply is ignored or left to the reply time-out.
    enum class Next { NONE, SET, GET, WRITTEN, FAILED };

    // A new update: nothing asked yet.
    void clear();

    // The requests for the record of `softwareVersion`, and again of the same version.
    std::unique_ptr<Command> get(Version const &softwareVersion);
    std::unique_ptr<Command> set();
    // What the reply to the request leads to; it is logged.
    Next take(Command const &reply);
    // The step ended without an answer that says why: the reply time-out's failure.
    void setProblem(QString const &problem) { m_problem = problem; }

    // The software version of the record asked for.
    Version version() const { return m_version; }
    // Why the step ended without the record stored.
    QString problem() const { return m_problem; }

private:
    std::unique_ptr<Command> request(tvsw::tessal::control::Mode mode) const;
    void end();

    Version m_version;
    int m_attempts = 0;
    bool m_setIssued = false;
    QString m_problem;
};

} // namespace fwup
