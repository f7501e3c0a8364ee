#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The user verification code.
struct UserVerificationCodeCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0038;

    explicit UserVerificationCodeCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            extractor.readU32(code);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU32(code);
            break;
        default:
            break;
        }
    }

    uint32_t code = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
