#pragma once

#include <cstdint>

namespace tvsw {
namespace tvbv3 {
namespace tarnwick {
namespace v1 {

// The 15-byte big-endian header at the start of a firmware block's plaintext, as host numbers.
struct KbuMetadataHeader
{
    uint32_t headerVersion = 0;
    uint8_t softwareMajor = 0;
    uint8_t softwareMinor = 0;
    uint8_t softwarePatch = 0;
    // Bit n set: suits hardware version n.
    uint32_t hardwareCompatibility = 0;
    uint32_t checksum = 0;
};

} // namespace v1
} // namespace tarnwick
} // namespace tvbv3
} // namespace tvsw
