#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The software version major.minor.patch and a build number.
struct SoftwareVersionCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0003;

    explicit SoftwareVersionCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            extractor.readU8(major);
            extractor.readU8(minor);
            extractor.readU8(patch);
            extractor.readU16(build);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU8(major);
            inserter.writeU8(minor);
            inserter.writeU8(patch);
            inserter.writeU16(build);
            break;
        default:
            break;
        }
    }

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint16_t build = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
