#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The device's hardware version.
struct HardwareVersionCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0023;

    explicit HardwareVersionCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            extractor.readU8(hardwareVersion);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU8(hardwareVersion);
            break;
        default:
            break;
        }
    }

    uint8_t hardwareVersion = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
