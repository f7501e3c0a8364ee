/*
 * Carries one byte in a SET payload and two in an INF payload, with the mode choosing the field
 * list for both reading and writing.
 */
#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Logout notice; valueA and valueB are carried, not interpreted.
struct UserLogoutCommand : SymmetricCommand<UserLogoutCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0053;

    explicit UserLogoutCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        switch (payloadMode) {
        // valueB is left untouched here, so on a fresh command it stays 0 until an INF payload
        // fills it.
        case static_cast<unsigned>(Mode::SET):
            io(self.valueA);
            break;
        case static_cast<unsigned>(Mode::INF):
            io(self.valueA, self.valueB);
            break;
        // GET lands here and transfers nothing.
        default:
            break;
        }
    }

    uint8_t valueA = 0;
    uint8_t valueB = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
