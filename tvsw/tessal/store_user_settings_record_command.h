#pragma once

#include "tvsw/tessal/command_header.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// Asks the device to store the user-settings record of a software version; status 2 means written.
struct StoreUserSettingsRecordCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0069;

    explicit StoreUserSettingsRecordCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::GET):
        case static_cast<unsigned>(Mode::SET):
            extractor.readU8(major);
            extractor.readU8(minor);
            extractor.readU8(patch);
            break;
        case static_cast<unsigned>(Mode::INF):
            extractor.readU8(major);
            extractor.readU8(minor);
            extractor.readU8(patch);
            extractor.readBool(isSupported);
            extractor.readU8(status);
            break;
        default:
            break;
        }
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::GET):
        case static_cast<unsigned>(Mode::SET):
            inserter.writeU8(major);
            inserter.writeU8(minor);
            inserter.writeU8(patch);
            break;
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU8(major);
            inserter.writeU8(minor);
            inserter.writeU8(patch);
            inserter.writeBool(isSupported);
            inserter.writeU8(status);
            break;
        default:
            break;
        }
    }

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    bool isSupported = false;
    uint8_t status = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
