#pragma once

#include "tvsw/tessal/lpd_vector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvsw {

// Most significant byte first.
struct BigEndianExtract
{
    template <typename T, typename Iterator>
    static T assemble(Iterator from, size_t width)
    {
        T value = 0;
        for (size_t i = 0; i < width; ++i, ++from)
            value = static_cast<T>((value << 8) | static_cast<uint8_t>(*from));
        return value;
    }
};

// A failed read only marks the extractor exhausted.
struct NoopOnExhaustion
{
    static void exhausted() {}
};

// A bounded reader of fixed-width values. A read that finds the extractor exhausted, or fewer bytes
// left than it needs, marks it exhausted, consumes nothing and leaves its target unchanged.
template <typename Iterator = const uint8_t *, typename ByteOrder = BigEndianExtract,
          typename Exhaustion = NoopOnExhaustion>
class EndianExtractor
{
public:
    EndianExtractor(Iterator begin, size_t size)
        : cursor_(begin)
        , size_(size)
        , remaining_(size)
    {
    }
    // A reader over a range of size bytes whose cursor already stands remaining bytes before its end.
    EndianExtractor(Iterator cursor, size_t size, size_t remaining)
        : cursor_(cursor)
        , size_(size)
        , remaining_(remaining)
    {
    }

    void readU8(uint8_t &value) { value = read<uint8_t>(1, value); }
    void readBool(bool &value)
    {
        uint8_t byte = value ? 1 : 0;
        readU8(byte);
        value = byte != 0;
    }
    void readU16(uint16_t &value) { value = read<uint16_t>(2, value); }
    void readU32(uint32_t &value) { value = read<uint32_t>(4, value); }

    void readBytes(uint8_t *target, size_t n)
    {
        if (!take(n))
            return;
        for (size_t i = 0; i < n; ++i, ++cursor_)
            target[i] = static_cast<uint8_t>(*cursor_);
    }

    template <typename Prefix>
    void readLpd(tessal::control::LpdVector<Prefix> &vector)
    {
        if (!take(sizeof(Prefix))) {
            vector.clear();
            return;
        }
        const Prefix length = ByteOrder::template assemble<Prefix>(cursor_, sizeof(Prefix));
        advance(sizeof(Prefix));
        vector.assign(length, 0);
        readBytes(vector.data(), length);
    }

    bool exhausted() const { return exhausted_; }
    size_t size() const { return size_; }
    size_t remaining() const { return remaining_; }

private:
    template <typename T>
    T read(size_t width, T current)
    {
        if (!take(width))
            return current;
        const T value = ByteOrder::template assemble<T>(cursor_, width);
        advance(width);
        return value;
    }

    // Checks that n bytes remain and books them; the caller then advances the cursor over them.
    bool take(size_t n)
    {
        if (exhausted_ || remaining_ < n) {
            exhausted_ = true;
            Exhaustion::exhausted();
            return false;
        }
        remaining_ -= n;
        return true;
    }

    void advance(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            ++cursor_;
    }

    Iterator cursor_;
    size_t size_;
    size_t remaining_;
    bool exhausted_ = false;
};

} // namespace tvsw
