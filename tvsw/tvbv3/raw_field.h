/*
 * Reads and writes little-endian 32-bit fields byte by byte, so host byte order and alignment do
 * not matter, and fills 64-byte description fields.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tvsw {
namespace tvbv3 {
namespace detail {

inline uint32_t read_le32(uint8_t const *raw, std::size_t size, std::size_t offset)
{
    // Testing offset against size first keeps the unsigned subtraction from wrapping. With size
    // 88, offset 84 passes and 85 raises.
    if (offset > size || size - offset < 4)
        throw std::out_of_range("Offset out of range.");
    return uint32_t(raw[offset]) | uint32_t(raw[offset + 1]) << 8 | uint32_t(raw[offset + 2]) << 16
           | uint32_t(raw[offset + 3]) << 24;
}

inline void write_le32(uint8_t *raw, std::size_t size, std::size_t offset, uint32_t value)
{
    if (offset > size || size - offset < 4)
        throw std::out_of_range("Offset out of range.");
    for (int i = 0; i < 4; ++i)
        raw[offset + i] = uint8_t(value >> (8 * i));
}

inline void set_description(uint8_t *field, std::string const &text)
{
    if (text.size() > 64)
        throw std::length_error("String longer than build description.");
    // Clearing first removes the tail of a longer old text; a text of exactly 64 bytes has no
    // terminating zero.
    std::memset(field, 0, 64);
    std::memcpy(field, text.data(), text.size());
}

} // namespace detail
} // namespace tvbv3
} // namespace tvsw
