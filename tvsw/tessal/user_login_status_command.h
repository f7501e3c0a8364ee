#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Login state: hashAlgorithm 1 is SHA-256; loggedInUsers is a bit set of users.
struct UserLoginStatusCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0052;

    explicit UserLoginStatusCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            extractor.readU8(hashAlgorithm);
            extractor.readU8(loggedInUsers);
            extractor.readU8(valueA);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU8(hashAlgorithm);
            inserter.writeU8(loggedInUsers);
            inserter.writeU8(valueA);
            break;
        default:
            break;
        }
    }

    uint8_t hashAlgorithm = 0;
    uint8_t loggedInUsers = 0;
    uint8_t valueA = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
