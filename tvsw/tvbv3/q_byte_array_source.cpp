/*
 * Serves bytes held in memory through the file source interface, with a 64-bit position that seeks
 * set and reads advance.
 */
#include "tvsw/tvbv3/q_byte_array_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tvsw {
namespace tvbv3 {

QByteArraySource::QByteArraySource(QByteArray bytes) : bytes_(std::move(bytes))
{
}

int32_t QByteArraySource::size()
{
    return int32_t(std::min<int64_t>(bytes_.size(), std::numeric_limits<int32_t>::max()));
}

// As a file's position may, it goes past the end; reads there give nothing.
void QByteArraySource::seekForward(int32_t n)
{
    // The sum is made in 64 bits, so it does not wrap at the int32_t limit. A negative n moves
    // back, at most to 0.
    if (position_ + n < 0)
        throw std::runtime_error("Failed to seek forward");
    position_ += n;
}

void QByteArraySource::seekTo(int32_t position)
{
    if (position < 0)
        throw std::runtime_error("Failed to seek to exact position");
    position_ = position;
}

int32_t QByteArraySource::position()
{
    return int32_t(std::min<int64_t>(position_, std::numeric_limits<int32_t>::max()));
}

int32_t QByteArraySource::read(uint8_t *buffer, int32_t n)
{
    // Leaving here when the position is at or past the end keeps the length below positive. With
    // 10 bytes, position 8 and n 5, it is 2.
    if (n <= 0 || position_ >= bytes_.size())
        return 0;
    int64_t const got = std::min<int64_t>(n, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.constData() + position_, std::size_t(got));
    position_ += got;
    return int32_t(got);
}

} // namespace tvbv3
} // namespace tvsw
