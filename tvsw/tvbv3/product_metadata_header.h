#pragma once

#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace tvbv3 {
namespace v1 {

// No fields between the hardware compatibility and the checksum.
struct EmptyExtendedHeaderFields
{
    static constexpr std::size_t SERIALISED_LENGTH = 0;
};

// A block's product metadata header as host numbers; the serialised form is big-endian, ending in a
// CRC-32 of the bytes before it.
template <typename ExtendedFields>
struct ProductMetadataHeader
{
    static constexpr std::size_t METADATA_SERIALISED_LENGTH = 4 + 3 + 4 + ExtendedFields::SERIALISED_LENGTH + 4;

    uint32_t headerVersion = 0;
    uint8_t softwareMajor = 0;
    uint8_t softwareMinor = 0;
    uint8_t softwarePatch = 0;
    uint32_t hardwareCompatibility = 0;
    ExtendedFields extended;
};

} // namespace v1
} // namespace tvbv3
} // namespace tvsw
