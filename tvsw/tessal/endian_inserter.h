#pragma once

#include "tvsw/tessal/lpd_vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvsw {

// Appends big-endian values to a byte vector it does not own, within a byte budget. A write that finds
// the overflow flag set or too small a budget sets the flag and writes nothing.
class EndianInserter
{
public:
    static constexpr size_t kUnlimited = 0x7FFFFFFFFFFFFFFF;

    explicit EndianInserter(std::vector<uint8_t> &target, size_t limit = kUnlimited)
        : target_(target)
        , limit_(limit)
        , remaining_(limit)
    {
    }

    void writeU8(uint8_t value) { writeBigEndian(value, 1); }
    void writeBool(bool value) { writeU8(value ? 1 : 0); }
    void writeU16(uint16_t value) { writeBigEndian(value, 2); }
    void writeU32(uint32_t value) { writeBigEndian(value, 4); }

    // Byte by byte: as many bytes as the budget covers are written.
    void writeBytes(const uint8_t *bytes, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            writeU8(bytes[i]);
    }

    // The length truncated to the prefix width, then the bytes only if the budget covers all of them.
    template <typename Prefix>
    void writeLpd(const tessal::control::LpdVector<Prefix> &vector)
    {
        const Prefix length = static_cast<Prefix>(vector.size());
        writeBigEndian(length, sizeof(Prefix));
        if (!book(length))
            return;
        target_.insert(target_.end(), vector.begin(), vector.begin() + length);
    }

    bool overflow() const { return overflow_; }
    size_t limit() const { return limit_; }
    size_t remaining() const { return remaining_; }

private:
    void writeBigEndian(uint32_t value, size_t width)
    {
        if (!book(width))
            return;
        for (size_t i = width; i > 0; --i)
            target_.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
    }

    bool book(size_t n)
    {
        if (overflow_ || remaining_ < n) {
            overflow_ = true;
            return false;
        }
        remaining_ -= n;
        return true;
    }

    std::vector<uint8_t> &target_;
    size_t limit_;
    size_t remaining_;
    bool overflow_ = false;
};

} // namespace tvsw
