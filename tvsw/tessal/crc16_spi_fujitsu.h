/*
 * Computes a 16-bit checksum one byte at a time from a table built at compile time. Passing an
 * earlier result as the start value continues it, so data held in separate pieces gives the same
 * result as one contiguous run.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace tessal {

namespace detail {

constexpr std::array<uint16_t, 256> makeCrc16SpiFujitsuTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // The index starts in the top byte because bits leave from the left. For i = 1, seven
        // shifts give 0x8000 and the eighth applies the polynomial, so entry 1 is 0x1021.
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) & 0xFFFFu : (crc << 1) & 0xFFFFu;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

inline constexpr std::array<uint16_t, 256> kCrc16SpiFujitsuTable = makeCrc16SpiFujitsuTable();

} // namespace detail

constexpr uint16_t kCrc16SpiFujitsuInit = 0x1D0F;

// CRC-16/SPI-FUJITSU (polynomial 0x1021, not reflected, no final XOR); continues from crc.
inline uint16_t crc16_spi_fujitsu(const uint8_t *data, size_t length, uint16_t crc = kCrc16SpiFujitsuInit)
{
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ detail::kCrc16SpiFujitsuTable[((crc >> 8) ^ data[i]) & 0xFFu]);
    return crc;
}

} // namespace tessal
} // namespace tvsw
