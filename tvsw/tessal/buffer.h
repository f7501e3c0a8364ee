#pragma once

#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace tessal {

class Notifier;

// A byte buffer of the device stack. Producers reserve n bytes, write at most n into the returned area
// and commit the number actually written; consumers read data() and consume what they used.
class Buffer
{
public:
    virtual ~Buffer() = default;

    virtual size_t size() const = 0;
    virtual uint8_t *data() = 0;
    virtual void consume(Notifier &notifier, size_t n) = 0;
    virtual void clear() = 0;
    virtual size_t freeSpace() const = 0;
    // A writable area of at least n bytes behind the valid bytes, or null when the buffer cannot
    // provide it. Does not change size().
    virtual uint8_t *reserve(Notifier &notifier, size_t n) = 0;
    virtual void commit(Notifier &notifier, size_t n) = 0;
};

} // namespace tessal
} // namespace tvsw
