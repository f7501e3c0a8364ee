#pragma once

#include "tvsw/tessal/command_header.h"

#include <array>
#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The device's 16-byte serial number.
struct SerialNumberCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0011;

    explicit SerialNumberCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            extractor.readBytes(serialNumber.data(), serialNumber.size());
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            inserter.writeBytes(serialNumber.data(), serialNumber.size());
            break;
        default:
            break;
        }
    }

    std::array<uint8_t, 16> serialNumber{};
};

} // namespace control
} // namespace tessal
} // namespace tvsw
