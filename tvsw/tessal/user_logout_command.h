#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Logout notice; valueA and valueB are carried, not interpreted.
struct UserLogoutCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0053;

    explicit UserLogoutCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::SET):
            extractor.readU8(valueA);
            break;
        case static_cast<unsigned>(Mode::INF):
            extractor.readU8(valueA);
            extractor.readU8(valueB);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::SET):
            inserter.writeU8(valueA);
            break;
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU8(valueA);
            inserter.writeU8(valueB);
            break;
        default:
            break;
        }
    }

    uint8_t valueA = 0;
    uint8_t valueB = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
