#pragma once

#include <cstdint>

// CRC-32 (reflected polynomial 0xEDB88320) with the caller's start value and no final inversion;
// chaining a piece from the CRC of the previous one gives the CRC of the whole.
extern "C" {
uint32_t CRYcrc32_CalcCrc32(void const *data, int32_t length, uint32_t start);
uint32_t CRYcrc32_Reflect(uint32_t value, uint8_t bitCount);
}
