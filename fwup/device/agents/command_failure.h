#pragma once

#include <QString>

#include <cstdint>

namespace fwup {

// Why a device agent gave up on a request: the unit left it unanswered, refused it with an ERR
// reply, or something else went wrong. text() says it in the words of a log line, naming the
// command; it never holds a password, key, challenge or digest.
struct CommandFailure
{
    enum Kind { NONE, NO_ANSWER, REFUSED, OTHER };

    static CommandFailure noAnswer(uint16_t command, int sends);
    static CommandFailure refused(uint16_t command, uint8_t status);
    static CommandFailure other(uint16_t command, QString const &what);

    // "no answer to the product type request (command 20), sent 3 times", "the detector refused the
    // login request (command 80) with ERR status 1", or what went wrong; with late answers, a word
    // that the unit answers later than the program waits.
    QString text() const;
    // The unit refused the login itself: the digest of the operator password.
    bool refusedPassword() const;

    Kind kind = NONE;
    uint16_t command = 0;
    uint8_t status = 0; // REFUSED: the ERR status
    int sends = 0;      // NO_ANSWER
    QString what;       // OTHER
    // Some of the unit's answers came after the wait for them had ended.
    bool lateAnswers = false;
};

// The request a command id stands for, as a log line names it ("product type", "file put").
QString command_name(uint16_t command);

// The warning that ends an update on `failure`, with how far the update had got (`progress`).
QString update_failed_text(CommandFailure const &failure, QString const &progress);
// The warning that ends an update on a request refused once already.
QString refused_again_text(CommandFailure const &failure);
// The warning for a refused reset that is taken as a restart all the same; `into`: "boot loader" or
// "application".
QString refused_reset_text(CommandFailure const &failure, QString const &into);

} // namespace fwup
