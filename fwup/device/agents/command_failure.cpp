/*
 * Records why a command to the detector failed and puts it into words. noAnswer(), refused() and
 * other() each set the kind and the fields that go with it, text() picks its sentence by that
 * kind, and the free functions at the end wrap text() into longer messages. Request names come
 * from command_name(), which maps the IDs of the command classes.
 */
#include "fwup/device/agents/command_failure.h"

#include "tvsw/tessal/feature_unlocks_command.h"
#include "tvsw/tessal/file_put_lpd_command.h"
#include "tvsw/tessal/hardware_version_command.h"
#include "tvsw/tessal/lpd_vector.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/serial_number_command.h"
#include "tvsw/tessal/software_reset_command.h"
#include "tvsw/tessal/software_reset_to_bootloader_command.h"
#include "tvsw/tessal/software_version_command.h"
#include "tvsw/tessal/store_user_settings_record_command.h"
#include "tvsw/tessal/user_login_command.h"
#include "tvsw/tessal/user_login_session_command.h"
#include "tvsw/tessal/user_login_status_command.h"
#include "tvsw/tessal/user_verification_code_command.h"

namespace fwup {

namespace {

namespace control = tvsw::tessal::control;
using Bytes = control::LpdVector<uint8_t>;

} // namespace

// sends is the total, the first send included, since text() prints it as it is: 3 gives "sent 3
// times".
CommandFailure CommandFailure::noAnswer(uint16_t command, int sends)
{
    CommandFailure failure;
    failure.kind = NO_ANSWER;
    failure.command = command;
    failure.sends = sends;
    return failure;
}

CommandFailure CommandFailure::refused(uint16_t command, uint8_t status)
{
    CommandFailure failure;
    failure.kind = REFUSED;
    failure.command = command;
    failure.status = status;
    return failure;
}

// text() shows what alone, without the request's name or number, so the caller has to name the
// command in it if the reader needs to know.
CommandFailure CommandFailure::other(uint16_t command, QString const &what)
{
    CommandFailure failure;
    failure.kind = OTHER;
    failure.command = command;
    failure.what = what;
    return failure;
}

QString CommandFailure::text() const
{
    QString const request = QStringLiteral("the %1 request (command %2)").arg(command_name(command)).arg(command);
    QString said;
    switch (kind) {
    // Returns before the addition about late answers, so a record without a failure gives an empty
    // text even with lateAnswers set.
    case NONE:
        return QString();
    case NO_ANSWER:
        // Chained arg() calls also replace markers inside text already put in, so the names from
        // command_name() must not contain any such as "%2".
        said = QStringLiteral("no answer to %1, sent %2 times").arg(request).arg(sends);
        break;
    case REFUSED:
        said = QStringLiteral("the detector refused %1 with ERR status %2").arg(request).arg(int(status));
        break;
    case OTHER:
        said = what;
        break;
    }
    // None of the three functions above sets lateAnswers; it is up to whoever holds the record to
    // set it before asking for the text.
    if (lateAnswers)
        said += QStringLiteral("; the detector answers some requests later than the program waits for them");
    return said;
}

bool CommandFailure::refusedPassword() const
{
    // Any ERR status to the login request counts. An unanswered login does not, nor does a refused
    // login session or login status request.
    return kind == REFUSED && command == control::UserLoginCommand<Bytes>::COMMAND_ID;
}

QString command_name(uint16_t command)
{
    // A new command needs its own case here to be named in messages; two commands sharing an ID
    // would not compile.
    switch (command) {
    case control::SoftwareVersionCommand::COMMAND_ID: return QStringLiteral("software version");
    case control::SoftwareResetCommand::COMMAND_ID: return QStringLiteral("reset into the application");
    case control::SerialNumberCommand::COMMAND_ID: return QStringLiteral("serial number");
    case control::SoftwareResetToBootloaderCommand::COMMAND_ID: return QStringLiteral("reset into the boot loader");
    case control::ProductTypeCommand::COMMAND_ID: return QStringLiteral("product type");
    case control::HardwareVersionCommand::COMMAND_ID: return QStringLiteral("hardware version");
    case control::UserVerificationCodeCommand::COMMAND_ID: return QStringLiteral("user verification code");
    case control::FeatureUnlocksCommand::COMMAND_ID: return QStringLiteral("feature unlocks");
    // The vector type is given only because the class is a template; the constant is read and no
    // command is built.
    case control::FilePutLpdCommand<control::LpdVector<uint16_t>>::COMMAND_ID: return QStringLiteral("file put");
    case control::UserLoginCommand<Bytes>::COMMAND_ID: return QStringLiteral("login");
    case control::UserLoginSessionCommand<Bytes>::COMMAND_ID: return QStringLiteral("login session");
    case control::UserLoginStatusCommand::COMMAND_ID: return QStringLiteral("login status");
    case control::StoreUserSettingsRecordCommand::COMMAND_ID: return QStringLiteral("store user-settings record");
    }
    return QStringLiteral("command %1").arg(command);
}

// Expects a real failure: with kind NONE the text is empty and nothing would stand between
// "because" and the dash.
QString update_failed_text(CommandFailure const &failure, QString const &progress)
{
    QString const because = failure.kind == CommandFailure::NO_ANSWER
                                ? QStringLiteral("Update failed because response to command was not received after "
                                                 "retries: ")
                                : QStringLiteral("Update failed because ");
    // Joined with + and not arg(), so a percent sign in the failure or the progress stays as it
    // is.
    return because + failure.text() + QStringLiteral(" - ") + progress;
}

QString refused_again_text(CommandFailure const &failure)
{
    return QStringLiteral("Update failed because %1 again").arg(failure.text());
}

QString refused_reset_text(CommandFailure const &failure, QString const &into)
{
    // The two-argument arg() fills both markers in one pass, so a "%1" within the failure's text
    // is left alone. With into as "boot loader", both places of %1 read "its boot loader".
    return QStringLiteral("Detector refused the reset into its %1: %2 - taken as a restart all the same, and looked "
                          "for in its %1")
        .arg(into, failure.text());
}

} // namespace fwup
