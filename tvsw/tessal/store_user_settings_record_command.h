/*
 * Names a software version in the request and carries a version back in the INF reply with a
 * support flag and a status, the mode choosing the field list for both reading and writing.
 */
#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Asks the device to store the user-settings record of a software version; status 2 means written.
struct StoreUserSettingsRecordCommand : SymmetricCommand<StoreUserSettingsRecordCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0069;

    explicit StoreUserSettingsRecordCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        switch (payloadMode) {
        // GET and SET share one layout without isSupported and status, so reading a request leaves
        // those two as they were, false and 0 on a fresh command.
        case static_cast<unsigned>(Mode::GET):
        case static_cast<unsigned>(Mode::SET):
            io(self.major, self.minor, self.patch);
            break;
        case static_cast<unsigned>(Mode::INF):
            io(self.major, self.minor, self.patch, self.isSupported, self.status);
            break;
        default:
            break;
        }
    }

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    bool isSupported = false;
    uint8_t status = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
