#pragma once

#include "tvsw/tessal/endian_extractor.h"
#include "tvsw/tessal/endian_inserter.h"
#include "tvsw/tessal/mode.h"

#include <array>
#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

using CommandExtractor = EndianExtractor<>;

// The fields every command carries. Byte 0 on the wire is mode << 6 | messageClass, then the
// command id; an error reply adds errorStatus, errorMode and errorInfo before its payload.
struct CommandHeader
{
    static constexpr uint8_t MESSAGE_CLASS = 2;
    static constexpr uint8_t NOT_AN_ERROR = 3;

    CommandHeader(uint16_t id, Mode m)
        : mode(m)
        , commandId(id)
    {
    }

    // The mode whose payload the command carries: errorMode for an error reply, else the mode.
    unsigned effectiveMode() const
    {
        return mode == Mode::ERR ? errorMode : static_cast<unsigned>(mode);
    }

    // Reads errorStatus, errorMode and errorInfo; false when any of the six bytes is missing.
    bool readErrorBlock(CommandExtractor &extractor)
    {
        extractor.readU8(errorStatus);
        extractor.readU8(errorMode);
        uint32_t info = 0;
        extractor.readU32(info);
        if (extractor.exhausted())
            return false;
        errorInfo = {static_cast<uint8_t>(info >> 24), static_cast<uint8_t>(info >> 16),
                     static_cast<uint8_t>(info >> 8), static_cast<uint8_t>(info)};
        return true;
    }

    void writeHeader(EndianInserter &inserter) const
    {
        inserter.writeU8(static_cast<uint8_t>((static_cast<unsigned>(mode) << 6) | (messageClass & 0x3Fu)));
        inserter.writeU16(commandId);
        if (mode != Mode::ERR)
            return;
        inserter.writeU8(errorStatus);
        inserter.writeU8(errorMode);
        inserter.writeU32(static_cast<uint32_t>(errorInfo[0]) << 24 | static_cast<uint32_t>(errorInfo[1]) << 16 |
                          static_cast<uint32_t>(errorInfo[2]) << 8 | errorInfo[3]);
    }

    Mode mode;
    uint8_t messageClass = MESSAGE_CLASS;
    uint16_t commandId;
    uint8_t errorStatus = 0;
    uint8_t errorMode = NOT_AN_ERROR;
    std::array<uint8_t, 4> errorInfo{};
};

// Writes a whole command: header, then the payload of its effective mode.
template <typename Cmd>
void write_command(EndianInserter &inserter, const Cmd &command)
{
    command.writeHeader(inserter);
    command.writePayload(inserter, command.effectiveMode());
}

} // namespace control
} // namespace tessal
} // namespace tvsw
