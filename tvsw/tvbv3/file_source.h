#pragma once

#include <cstdint>

namespace tvsw {
namespace tvbv3 {

// A random-access, read-only byte source that a container is loaded from.
class FileSource
{
public:
    virtual ~FileSource() = default;
    virtual int32_t size() = 0;
    virtual void seekForward(int32_t n) = 0;
    virtual void seekTo(int32_t position) = 0;
    virtual int32_t position() = 0;
    // Reads up to n bytes at the position and moves past them; returns the count.
    virtual int32_t read(uint8_t *buffer, int32_t n) = 0;
};

} // namespace tvbv3
} // namespace tvsw
