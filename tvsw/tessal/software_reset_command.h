#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Restarts the device in its application.
struct SoftwareResetCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0005;

    explicit SoftwareResetCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &, unsigned) {}
    void writePayload(EndianInserter &, unsigned) const {}
};

} // namespace control
} // namespace tessal
} // namespace tvsw
