/*
 * Serves an owned byte vector in chunks; beginReadData() rewinds it for another pass.
 */
#include "tools/package-builder/bytes_data_source.h"

#include <algorithm>
#include <cstring>

namespace package_builder {

BytesDataSource::BytesDataSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

void BytesDataSource::beginReadData()
{
    position_ = 0;
}

void BytesDataSource::endReadData() {}

uint32_t BytesDataSource::readChunk(uint8_t *buffer, uint32_t max)
{
    // position_ never exceeds the size, so this can't wrap: 10 bytes with max 4 give 4, 4, 2, then
    // 0.
    size_t const n = std::min<size_t>(max, bytes_.size() - position_);
    if (n)
        std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return uint32_t(n);
}

uint32_t BytesDataSource::chunkSizeHint() const
{
    return 0;
}

bool BytesDataSource::endOfData() const
{
    return position_ >= bytes_.size();
}

} // namespace package_builder
