/*
 * Serialises a command's fields into an inserter, picking the write call from each field's C++
 * type by overload resolution. SymmetricCommand creates one per writePayload call and hands it to
 * transferPayload, so the field list that PayloadReader fills is also the one written here.
 */
#pragma once

#include "tvsw/tessal/endian_inserter.h"
#include "tvsw/tessal/lpd_vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tvsw {
namespace tessal {
namespace control {

// Writes payload fields in order, each by its own type; the mirror of PayloadReader.
class PayloadWriter
{
public:
    explicit PayloadWriter(EndianInserter &inserter)
        : inserter_(inserter)
    {
    }

    // The comma fold runs left to right, so argument order is the order of the fields on the wire.
    template <typename... Fields>
    void operator()(const Fields &...fields)
    {
        (field(fields), ...);
    }

private:
    void field(const uint8_t &value) { inserter_.writeU8(value); }
    void field(const bool &value) { inserter_.writeBool(value); }
    void field(const uint16_t &value) { inserter_.writeU16(value); }
    void field(const uint32_t &value) { inserter_.writeU32(value); }

    template <size_t N>
    void field(const std::array<uint8_t, N> &bytes)
    {
        inserter_.writeBytes(bytes.data(), N);
    }

    template <typename Prefix>
    void field(const LpdVector<Prefix> &vector)
    {
        inserter_.writeLpd(vector);
    }

    // The cast re-enters the overload set, so an enum over uint16_t goes out through writeU16.
    template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
    void field(const Enum &value)
    {
        field(static_cast<std::underlying_type_t<Enum>>(value));
    }

    EndianInserter &inserter_;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
