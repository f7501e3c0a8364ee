/*
 * Serves a file's size, position and bytes as 32-bit values through a binary std::ifstream.
 */
#include "tvsw/tvbv3/std_ifstream_source.h"

#include <limits>
#include <stdexcept>

namespace tvsw {
namespace tvbv3 {

StdIfstreamSource::StdIfstreamSource(char const *path)
{
    if (path)
        stream_.open(path, std::ios::in | std::ios::binary);
    if (!stream_.is_open())
        throw std::runtime_error("Could not open file");
    // Set only after the open check, so a missing file gives the error above; from here on a read
    // that meets the end early throws.
    stream_.exceptions(std::ios::failbit | std::ios::badbit);
}

int32_t StdIfstreamSource::size()
{
    if (size_ < 0) {
        // Measured once, on the first call, which leaves the stream at its end: seek before
        // reading. A 3 GiB file reports 2147483647.
        stream_.seekg(0, std::ios::end);
        std::streamoff const end = stream_.tellg();
        size_ = end > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(end);
    }
    return size_;
}

void StdIfstreamSource::seekForward(int32_t n)
{
    stream_.seekg(n, std::ios::cur);
}

void StdIfstreamSource::seekTo(int32_t position)
{
    stream_.seekg(position, std::ios::beg);
}

int32_t StdIfstreamSource::position()
{
    std::streamoff const pos = stream_.tellg();
    return pos > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(pos);
}

int32_t StdIfstreamSource::read(uint8_t *buffer, int32_t n)
{
    if (n <= 0)
        return 0;
    stream_.read(reinterpret_cast<char *>(buffer), n);
    return int32_t(stream_.gcount());
}

} // namespace tvbv3
} // namespace tvsw
