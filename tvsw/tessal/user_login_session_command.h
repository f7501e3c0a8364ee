#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Opens a login session; the INF reply carries the session id and its challenge.
template <typename Vector>
struct UserLoginSessionCommand : SymmetricCommand<UserLoginSessionCommand<Vector>>
{
    static constexpr uint16_t COMMAND_ID = 0x0051;

    explicit UserLoginSessionCommand(Mode m = Mode::GET)
        : SymmetricCommand<UserLoginSessionCommand>(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::GET):
            io(self.hashAlgorithm);
            break;
        case static_cast<unsigned>(Mode::INF):
            io(self.hashAlgorithm, self.sessionId, self.data);
            break;
        default:
            break;
        }
    }

    uint8_t hashAlgorithm = 0;
    uint8_t sessionId = 0;
    Vector data;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
