#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Writes one piece of a file on the device at offset; an INF reply reports the device's position.
template <typename Vector>
struct FilePutLpdCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x004E;

    explicit FilePutLpdCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::GET):
            extractor.readU16(fileId);
            break;
        case static_cast<unsigned>(Mode::SET):
        case static_cast<unsigned>(Mode::INF):
            extractor.readU16(fileId);
            extractor.readU32(offset);
            extractor.readLpd(data);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::GET):
            inserter.writeU16(fileId);
            break;
        case static_cast<unsigned>(Mode::SET):
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU16(fileId);
            inserter.writeU32(offset);
            inserter.writeLpd(data);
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
