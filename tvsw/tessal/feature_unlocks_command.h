#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Two feature bit sets.
struct FeatureUnlocksCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x004B;

    explicit FeatureUnlocksCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            extractor.readU32(maskA);
            extractor.readU32(maskB);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU32(maskA);
            inserter.writeU32(maskB);
            break;
        default:
            break;
        }
    }

    uint32_t maskA = 0;
    uint32_t maskB = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
