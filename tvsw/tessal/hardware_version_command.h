/*
 * Defines a command that carries a one-byte version, and only in an INF payload.
 */
#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The device's hardware version.
struct HardwareVersionCommand : SymmetricCommand<HardwareVersionCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0023;

    // A default-constructed command is a GET, for which transferPayload passes no field to io, so
    // hardwareVersion plays no part in it.
    explicit HardwareVersionCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        if (payloadMode == static_cast<unsigned>(Mode::INF))
            io(self.hardwareVersion);
    }

    uint8_t hardwareVersion = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
