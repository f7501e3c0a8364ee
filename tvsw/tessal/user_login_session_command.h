#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Opens a login session; the INF reply carries the session id and its challenge.
template <typename Vector>
struct UserLoginSessionCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0051;

    explicit UserLoginSessionCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::GET):
            extractor.readU8(hashAlgorithm);
            break;
        case static_cast<unsigned>(Mode::INF):
            extractor.readU8(hashAlgorithm);
            extractor.readU8(sessionId);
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
            inserter.writeU8(hashAlgorithm);
            break;
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU8(hashAlgorithm);
            inserter.writeU8(sessionId);
            inserter.writeLpd(data);
            break;
        default:
            break;
        }
    }

    uint8_t hashAlgorithm = 0;
    uint8_t sessionId = 0;
    Vector data;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
