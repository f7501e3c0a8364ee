/*
 * Carries a device serial number as 16 raw bytes in an INF payload, with one field list for both
 * reading and writing.
 */
#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <array>
#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The device's 16-byte serial number.
struct SerialNumberCommand : SymmetricCommand<SerialNumberCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0011;

    explicit SerialNumberCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        // Other payload modes carry no fields, so reading one leaves serialNumber as it was.
        if (payloadMode == static_cast<unsigned>(Mode::INF))
            io(self.serialNumber);
    }

    std::array<uint8_t, 16> serialNumber{};
};

} // namespace control
} // namespace tessal
} // namespace tvsw
