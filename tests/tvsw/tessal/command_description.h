/*
 * Turns each command type into one line of text through an overload of text(), so a failed
 * comparison shows which field differs. An overload starts with header(), which gives mode,
 * message class and command id, and then adds the fields of its own command. Byte data goes
 * through hexOf(). A field that is added to a command but not to its overload would go unnoticed
 * by tests that compare these texts.
 */
#pragma once

// Text forms of decoded commands, so that tests can compare every field at once.

#include "tvsw/tessal/feature_unlocks_command.h"
#include "tvsw/tessal/file_put_lpd_command.h"
#include "tvsw/tessal/hardware_version_command.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/serial_number_command.h"
#include "tvsw/tessal/software_reset_command.h"
#include "tvsw/tessal/software_reset_to_bootloader_command.h"
#include "tvsw/tessal/software_version_command.h"
#include "tvsw/tessal/store_user_settings_record_command.h"
#include "tvsw/tessal/user_login_command.h"
#include "tvsw/tessal/user_login_session_command.h"
#include "tvsw/tessal/user_login_status_command.h"
#include "tvsw/tessal/user_logout_command.h"
#include "tvsw/tessal/user_verification_code_command.h"

#include <QByteArray>
#include <QString>

namespace tessal_test {

using namespace tvsw::tessal::control;
using FilePut = FilePutLpdCommand<LpdVector<uint16_t>>;
using UserLogin = UserLoginCommand<LpdVector<uint8_t>>;
using UserLoginSession = UserLoginSessionCommand<LpdVector<uint8_t>>;

// Two lower-case digits for each byte, without separators: the bytes 10 and 255 give "0aff", and
// an empty vector gives an empty string.
inline QString hexOf(const std::vector<uint8_t> &v)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size())).toHex());
}

// The error part appears for mode ERR or when an error field differs from its resting value:
// status 0, mode 3 and four zero bytes. A plain GET of class 1, id 20 gives "GET 1/20"; with
// status 5 it becomes "GET 1/20 err=5,3,00000000", so stray error data shows up in commands of
// other modes as well.
inline QString header(const CommandHeader &c)
{
    // Indexed by the numeric value of Mode, so the order must match the enum and a value outside 0
    // to 3 must not get here.
    static const char *const modes[] = {"GET", "SET", "INF", "ERR"};
    QString text = QStringLiteral("%1 %2/%3").arg(QLatin1String(modes[static_cast<int>(c.mode)])).arg(c.messageClass).arg(c.commandId);
    if (c.mode == Mode::ERR || c.errorStatus != 0 || c.errorMode != 3 || c.errorInfo != std::array<uint8_t, 4>{})
        text += QStringLiteral(" err=%1,%2,%3").arg(c.errorStatus).arg(c.errorMode)
                    .arg(hexOf(std::vector<uint8_t>(c.errorInfo.begin(), c.errorInfo.end())));
    return text;
}

inline QString text(const SoftwareVersionCommand &c)
{
    return header(c) + QStringLiteral(" %1.%2.%3-%4").arg(c.major).arg(c.minor).arg(c.patch).arg(c.build);
}
// The two reset commands add no fields of their own, so the header is the whole text.
inline QString text(const SoftwareResetCommand &c) { return header(c); }
inline QString text(const SoftwareResetToBootloaderCommand &c) { return header(c); }
// The serial number is copied into a vector because hexOf() takes nothing else.
inline QString text(const SerialNumberCommand &c)
{
    return header(c) + QLatin1Char(' ') + hexOf(std::vector<uint8_t>(c.serialNumber.begin(), c.serialNumber.end()));
}
inline QString text(const ProductTypeCommand &c)
{
    // The product type is printed as a number, so the text does not depend on names in the enum.
    return header(c) + QStringLiteral(" type=%1 a=%2 b=%3").arg(static_cast<int>(c.productTypeId)).arg(c.wordA).arg(c.wordB);
}
inline QString text(const HardwareVersionCommand &c) { return header(c) + QStringLiteral(" hw=%1").arg(c.hardwareVersion); }
inline QString text(const UserVerificationCodeCommand &c) { return header(c) + QStringLiteral(" code=%1").arg(c.code); }
inline QString text(const FeatureUnlocksCommand &c)
{
    // Both masks are printed in base 16 without prefix or padding: 255 gives "ff" and 0 gives "0".
    return header(c) + QStringLiteral(" a=%1 b=%2").arg(c.maskA, 0, 16).arg(c.maskB, 0, 16);
}
// The data comes last, so an empty payload shows as a line ending in "data=".
inline QString text(const FilePut &c)
{
    return header(c) + QStringLiteral(" file=%1 offset=%2 data=%3").arg(c.fileId).arg(c.offset).arg(hexOf(c.data));
}
inline QString text(const UserLogin &c)
{
    return header(c) + QStringLiteral(" session=%1 user=%2 data=%3").arg(c.sessionId).arg(c.userId).arg(hexOf(c.data));
}
inline QString text(const UserLoginSession &c)
{
    return header(c) + QStringLiteral(" hash=%1 session=%2 data=%3").arg(c.hashAlgorithm).arg(c.sessionId).arg(hexOf(c.data));
}
inline QString text(const UserLoginStatusCommand &c)
{
    return header(c) + QStringLiteral(" hash=%1 users=%2 a=%3").arg(c.hashAlgorithm).arg(c.loggedInUsers).arg(c.valueA);
}
inline QString text(const UserLogoutCommand &c) { return header(c) + QStringLiteral(" a=%1 b=%2").arg(c.valueA).arg(c.valueB); }
inline QString text(const StoreUserSettingsRecordCommand &c)
{
    return header(c) + QStringLiteral(" %1.%2.%3 supported=%4 status=%5")
                           .arg(c.major).arg(c.minor).arg(c.patch).arg(c.isSupported).arg(c.status);
}

} // namespace tessal_test
