/*
 * Moves a block's bytes both ways: stored bytes are read through the owning file, while saving
 * pulls them from the block's data source. A save runs beginSaveData, outputChunk until it returns
 * 0, then endSaveData, which turns the running CRC and count into header fields.
 * RawBlockDataSource streams a block's stored bytes by position.
 */
#include "tvsw/tvbv3/tvb_block.h"

#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/raw_block_data_source.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <limits>

namespace tvsw {
namespace tvbv3 {

TvbBlock::TvbBlock(TvbFile &file) : file_(file) {}

uint32_t TvbBlock::readData(std::size_t offset, uint8_t *buffer, uint32_t length)
{
    // File offsets are 32-bit; without this test a larger one would wrap to a low offset.
    if (offset > std::numeric_limits<uint32_t>::max())
        return 0;
    return file_.readRawBlockData(file_.lookupBlockIndex(this), uint32_t(offset), buffer, length);
}

void TvbBlock::beginSaveData()
{
    saveCrc_ = 0;
    saveCount_ = 0;
    if (dataSource_)
        dataSource_->beginReadData();
}

uint32_t TvbBlock::chunkSizeHint() const
{
    return dataSource_ ? dataSource_->chunkSizeHint() : 0;
}

uint32_t TvbBlock::outputChunk(uint8_t *buffer, uint32_t max)
{
    if (!dataSource_)
        return 0;
    uint32_t const n = dataSource_->readChunk(buffer, max);
    saveCrc_ = CRYcrc32_CalcCrc32(buffer, int32_t(n), saveCrc_);
    saveCount_ += n;
    return n;
}

void TvbBlock::endSaveData()
{
    if (dataSource_)
        dataSource_->endReadData();
    header_.setDataCrc(saveCrc_);
    header_.setDataSize(saveCount_);
    // Calculated last, after the data CRC and size are in place.
    header_.setHeaderCrc(header_.calculateHeaderCrc());
}

uint32_t TvbBlock::read_n_bytes_from_data_source(std::shared_ptr<DataSource> const &source, uint8_t *buffer,
                                                 uint32_t n, uint32_t emptyReadLimit)
{
    if (n == 0 || !source)
        return 0;
    uint32_t total = 0;
    uint32_t empties = 0;
    while (total < n) {
        uint32_t const got = source->readChunk(buffer + total, n - total);
        total += got;
        if (got == 0) {
            if (source->endOfData())
                break;
            // Empty reads are counted over the whole call, not in a row.
            if (++empties >= emptyReadLimit)
                break;
        }
    }
    return total;
}

// Pass false when the block itself holds this source, otherwise the two would keep each other
// alive.
RawBlockDataSource::RawBlockDataSource(std::shared_ptr<TvbBlock> const &block, bool keepBlockAlive)
    : ownedBlock_(keepBlockAlive ? block : nullptr), weakBlock_(block)
{
}

std::shared_ptr<TvbBlock> RawBlockDataSource::block() const
{
    return ownedBlock_ ? ownedBlock_ : weakBlock_.lock();
}

void RawBlockDataSource::beginReadData()
{
    position_ = 0;
}

void RawBlockDataSource::endReadData() {}

uint32_t RawBlockDataSource::readChunk(uint8_t *buffer, uint32_t max)
{
    auto const b = block();
    if (!b)
        return 0;
    uint32_t const got = b->readData(position_, buffer, max);
    position_ += got;
    return got;
}

uint32_t RawBlockDataSource::chunkSizeHint() const
{
    return 0;
}

bool RawBlockDataSource::endOfData() const
{
    auto const b = block();
    // A block that is gone counts as ended, so readers stop instead of retrying.
    return !b || b->header().dataSize() <= position_;
}

} // namespace tvbv3
} // namespace tvsw
