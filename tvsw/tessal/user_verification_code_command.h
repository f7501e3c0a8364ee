/*
 * Carries a single 32-bit code under its own command id, with one payload routine that hands the
 * field to whatever Io object is passed.
 */
#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The user verification code.
struct UserVerificationCodeCommand : SymmetricCommand<UserVerificationCodeCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0038;

    explicit UserVerificationCodeCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        // In modes other than INF the payload is empty: io is not called and code keeps its value.
        if (payloadMode == static_cast<unsigned>(Mode::INF))
            io(self.code);
    }

    uint32_t code = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
