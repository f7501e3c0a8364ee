#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace tessal {

namespace detail {

constexpr std::array<uint8_t, 256> makeCrc8MaximTable()
{
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0x8Cu : crc >> 1;
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> kCrc8MaximTable = makeCrc8MaximTable();

} // namespace detail

// CRC-8/MAXIM (reflected polynomial 0x31, initial value 0, no final XOR); continues from crc.
inline uint8_t crc8_maxim(const uint8_t *data, size_t length, uint8_t crc = 0)
{
    for (size_t i = 0; i < length; ++i)
        crc = detail::kCrc8MaximTable[crc ^ data[i]];
    return crc;
}

} // namespace tessal
} // namespace tvsw
