#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Logs a user in to a session with a digest in data.
template <typename Vector>
struct UserLoginCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0050;

    explicit UserLoginCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::SET):
        case static_cast<unsigned>(Mode::INF):
            extractor.readU8(sessionId);
            extractor.readU8(userId);
            extractor.readLpd(data);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::SET):
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU8(sessionId);
            inserter.writeU8(userId);
            inserter.writeLpd(data);
            break;
        default:
            break;
        }
    }

    uint8_t sessionId = 0;
    uint8_t userId = 0;
    Vector data;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
