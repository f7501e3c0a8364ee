#pragma once

#include "tvsw/tessal/endian_extractor.h"
#include "tvsw/tessal/lpd_vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tvsw {
namespace tessal {
namespace control {

// Reads payload fields in order, each by its own type: the write side is PayloadWriter, so that a
// command lists its fields once for both.
class PayloadReader
{
public:
    explicit PayloadReader(EndianExtractor<> &extractor)
        : extractor_(extractor)
    {
    }

    template <typename... Fields>
    void operator()(Fields &...fields)
    {
        (field(fields), ...);
    }

private:
    void field(uint8_t &value) { extractor_.readU8(value); }
    void field(bool &value) { extractor_.readBool(value); }
    void field(uint16_t &value) { extractor_.readU16(value); }
    void field(uint32_t &value) { extractor_.readU32(value); }

    template <size_t N>
    void field(std::array<uint8_t, N> &bytes)
    {
        extractor_.readBytes(bytes.data(), N);
    }

    template <typename Prefix>
    void field(LpdVector<Prefix> &vector)
    {
        extractor_.readLpd(vector);
    }

    // An enum travels as its underlying integer and keeps its value when the read fails.
    template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
    void field(Enum &value)
    {
        auto raw = static_cast<std::underlying_type_t<Enum>>(value);
        field(raw);
        value = static_cast<Enum>(raw);
    }

    EndianExtractor<> &extractor_;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
