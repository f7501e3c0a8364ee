/*
 * Carries a version triple and a build number in an INF payload, through one field list used for
 * both reading and writing.
 */
#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The software version major.minor.patch and a build number.
struct SoftwareVersionCommand : SymmetricCommand<SoftwareVersionCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0003;

    explicit SoftwareVersionCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        // The field types choose the widths: three 8-bit values, then a 16-bit build. Reordering
        // the arguments or retyping a field changes the wire format.
        if (payloadMode == static_cast<unsigned>(Mode::INF))
            io(self.major, self.minor, self.patch, self.build);
    }

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint16_t build = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
