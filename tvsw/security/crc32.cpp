#include "tvsw/security/crc32.h"

#include <array>

namespace {

std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        table[i] = r;
    }
    return table;
}

} // namespace

extern "C" uint32_t CRYcrc32_CalcCrc32(void const *data, int32_t length, uint32_t start)
{
    static std::array<uint32_t, 256> const table = make_table();
    uint32_t crc = start;
    auto const *bytes = static_cast<uint8_t const *>(data);
    for (int32_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFFu];
    return crc;
}

extern "C" uint32_t CRYcrc32_Reflect(uint32_t value, uint8_t bitCount)
{
    uint32_t result = 0;
    for (unsigned i = 0; i < bitCount && i < 32; ++i) {
        unsigned const target = bitCount - 1u - i;
        if ((value & (1u << i)) && target < 32)
            result |= 1u << target;
    }
    return result;
}
