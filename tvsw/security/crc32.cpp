/*
 * Computes a CRC-32 over a buffer and reverses the bit order of integers. Where compiler and CPU
 * allow it, input of 64 bytes or more is folded in 16-byte blocks by carry-less multiplication;
 * table look-ups handle the rest. Both paths take and return the same raw CRC, so one continues
 * where the other stops.
 */
#include "tvsw/security/crc32.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TUU_CRC32_CLMUL 1
#include <immintrin.h>
#else
#define TUU_CRC32_CLMUL 0
#endif

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the byte-at-a-time table; tables[k][b] is the CRC of byte b followed by k zero bytes,
// so that eight bytes fold in with eight independent look-ups (slicing-by-8).
constexpr Tables make_tables()
{
    Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        // The low bit leaves first: for i = 128, seven plain shifts bring the bit down to 1 and
        // the eighth step gives 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        tables[0][i] = r;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t const previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables s_tables = make_tables();

inline uint32_t load_le32(uint8_t const *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t crc_sliced(uint32_t crc, uint8_t const *bytes, uint32_t length)
{
    for (; length >= 8; length -= 8, bytes += 8) {
        // The running CRC overlaps the first four bytes only. The first byte has seven more after
        // it and so uses table 7, the last one table 0.
        uint32_t const low = crc ^ load_le32(bytes);
        uint32_t const high = load_le32(bytes + 4);
        crc = s_tables[7][low & 0xFFu] ^ s_tables[6][(low >> 8) & 0xFFu] ^ s_tables[5][(low >> 16) & 0xFFu]
              ^ s_tables[4][low >> 24] ^ s_tables[3][high & 0xFFu] ^ s_tables[2][(high >> 8) & 0xFFu]
              ^ s_tables[1][(high >> 16) & 0xFFu] ^ s_tables[0][high >> 24];
    }
    for (; length > 0; --length, ++bytes)
        crc = (crc >> 8) ^ s_tables[0][(crc ^ *bytes) & 0xFFu];
    return crc;
}

#if TUU_CRC32_CLMUL

bool has_clmul()
{
    static bool const supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return supported;
}

// Carries a lane forward by multiplying each 64-bit half with its own constant, then mixes in the
// data found there. The target attribute enables the instruction for this function alone, so
// has_clmul must be checked before getting here.
__attribute__((target("pclmul"))) inline __m128i fold(__m128i value, __m128i constants, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                                       _mm_clmulepi64_si128(value, constants, 0x11)),
                         next);
}

inline __m128i load16(uint8_t const *p)
{
    return _mm_loadu_si128(reinterpret_cast<__m128i const *>(p));
}

// Folds 16-byte lanes by carry-less multiplication with the constants x^k mod P of the reflected
// polynomial, then a Barrett reduction to 32 bits. length: a multiple of 16, at least 64.
__attribute__((target("pclmul"))) uint32_t crc_folded(uint32_t crc, uint8_t const *p, uint32_t length)
{
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load16(p + 16);
    __m128i x3 = load16(p + 32);
    __m128i x4 = load16(p + 48);
    p += 64;
    length -= 64;
    // These constants carry a lane 64 bytes ahead, so four lanes advance independently.
    __m128i k = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    for (; length >= 64; length -= 64, p += 64) {
        x1 = fold(x1, k, load16(p));
        x2 = fold(x2, k, load16(p + 16));
        x3 = fold(x3, k, load16(p + 32));
        x4 = fold(x4, k, load16(p + 48));
    }
    // From here the step is 16 bytes, the distance between neighbouring lanes, which lets the four
    // merge into one.
    k = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; length >= 16; length -= 16, p += 16)
        x1 = fold(x1, k, load16(p));

    __m128i const low32 = _mm_set_epi32(0, -1, 0, -1);
    // Folds the low 64 bits onto the rest, leaving 96 bits; the next fold leaves 64.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    __m128i const k5 = _mm_set_epi64x(0, 0x163cd6124);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));

    __m128i const poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    // The first product yields the quotient, the second the multiple of the polynomial that
    // cancels the low 32 bits, leaving the CRC in the 32 above.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x1, t), 4)));
}

#endif

} // namespace

extern "C" uint32_t CRYcrc32_CalcCrc32(void const *data, int32_t length, uint32_t start)
{
    // Returns before data is touched, so the pointer may be null here.
    if (length <= 0)
        return start;
    auto const *bytes = static_cast<uint8_t const *>(data);
    auto remaining = uint32_t(length);
    uint32_t crc = start;
#if TUU_CRC32_CLMUL
    if (remaining >= 64 && has_clmul()) {
        // Rounds down to whole 16-byte blocks: of 100 bytes, 96 are folded and 4 are left for the
        // tables.
        uint32_t const folded = remaining & ~15u;
        crc = crc_folded(crc, bytes, folded);
        bytes += folded;
        remaining -= folded;
    }
#endif
    return crc_sliced(crc, bytes, remaining);
}

extern "C" uint32_t CRYcrc32_Reflect(uint32_t value, uint8_t bitCount)
{
    uint32_t result = 0;
    for (unsigned i = 0; i < bitCount && i < 32; ++i) {
        // Value 3 with 8 bits gives 0xC0. With a bitCount above 32 the target can pass bit 31;
        // such bits are dropped, as shifting that far is undefined.
        unsigned const target = bitCount - 1u - i;
        if ((value & (1u << i)) && target < 32)
            result |= 1u << target;
    }
    return result;
}
