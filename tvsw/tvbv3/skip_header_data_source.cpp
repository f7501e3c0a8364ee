/*
 * Wraps another data source so that reading starts after its first count_ bytes: beginReadData
 * starts the inner source and consumes them, and the other calls pass straight through. Without an
 * inner source it acts as an empty one.
 */
#include "tvsw/tvbv3/skip_header_data_source.h"

#include <limits>
#include <stdexcept>
#include <vector>

namespace tvsw {
namespace tvbv3 {

SkipHeaderDataSource::SkipHeaderDataSource(std::size_t const &count, std::shared_ptr<TvbBlock::DataSource> inner)
    : count_(count), inner_(std::move(inner))
{
}

void SkipHeaderDataSource::beginReadData()
{
    if (!inner_)
        return;
    inner_->beginReadData();
    if (count_ == 0)
        return;
    // The read below takes a 32-bit length, so a larger count would be cut by the cast.
    if (count_ > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("Insufficient data to skip metadata header.");
    std::vector<uint8_t> scratch(count_, 0);
    // The end of the data or the fifth empty read stops this short.
    if (TvbBlock::read_n_bytes_from_data_source(inner_, scratch.data(), uint32_t(count_), 5) < count_)
        throw std::runtime_error("Insufficient data to skip metadata header.");
}

void SkipHeaderDataSource::endReadData()
{
    if (inner_)
        inner_->endReadData();
}

uint32_t SkipHeaderDataSource::readChunk(uint8_t *buffer, uint32_t max)
{
    return inner_ ? inner_->readChunk(buffer, max) : 0;
}

uint32_t SkipHeaderDataSource::chunkSizeHint() const
{
    return inner_ ? inner_->chunkSizeHint() : 0;
}

bool SkipHeaderDataSource::endOfData() const
{
    return !inner_ || inner_->endOfData();
}

} // namespace tvbv3
} // namespace tvsw
