/*
 * Defines a command that carries two 32-bit masks, and only in an INF payload.
 */
#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Two feature bit sets.
struct FeatureUnlocksCommand : SymmetricCommand<FeatureUnlocksCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x004B;

    explicit FeatureUnlocksCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        // Any other payload mode passes no field to io, so the masks keep their values. The
        // argument order puts maskA before maskB.
        if (payloadMode == static_cast<unsigned>(Mode::INF))
            io(self.maskA, self.maskB);
    }

    uint32_t maskA = 0;
    uint32_t maskB = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
