#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Logs a user in to a session with a digest in data.
template <typename Vector>
struct UserLoginCommand : SymmetricCommand<UserLoginCommand<Vector>>
{
    static constexpr uint16_t COMMAND_ID = 0x0050;

    explicit UserLoginCommand(Mode m = Mode::GET)
        : SymmetricCommand<UserLoginCommand>(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::SET):
        case static_cast<unsigned>(Mode::INF):
            io(self.sessionId, self.userId, self.data);
            break;
        default:
            break;
        }
    }

    uint8_t sessionId = 0;
    uint8_t userId = 0;
    Vector data;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
