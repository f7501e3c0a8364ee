#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Login state: hashAlgorithm 1 is SHA-256; loggedInUsers is a bit set of users.
struct UserLoginStatusCommand : SymmetricCommand<UserLoginStatusCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0052;

    explicit UserLoginStatusCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        if (payloadMode == static_cast<unsigned>(Mode::INF))
            io(self.hashAlgorithm, self.loggedInUsers, self.valueA);
    }

    uint8_t hashAlgorithm = 0;
    uint8_t loggedInUsers = 0;
    uint8_t valueA = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
