#pragma once

#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Writes one piece of a file on the device at offset; an INF reply reports the device's position.
template <typename Vector>
struct FilePutLpdCommand : SymmetricCommand<FilePutLpdCommand<Vector>>
{
    static constexpr uint16_t COMMAND_ID = 0x004E;

    explicit FilePutLpdCommand(Mode m = Mode::GET)
        : SymmetricCommand<FilePutLpdCommand>(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::GET):
            io(self.fileId);
            break;
        case static_cast<unsigned>(Mode::SET):
        case static_cast<unsigned>(Mode::INF):
            io(self.fileId, self.offset, self.data);
            break;
        default:
            break;
        }
    }

    uint16_t fileId = 0;
    uint32_t offset = 0;
    Vector data;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
