/*
 * Keeps a running byte count and CRC over the chunks a raw block source delivers and compares both
 * with header values copied at construction.
 */
#include "tvsw/tvbv3/crc_checked_block_data_source.h"

#include "tvsw/security/crc32.h"

#include <stdexcept>

namespace tvsw {
namespace tvbv3 {

CrcCheckedBlockDataSource::CrcCheckedBlockDataSource(std::shared_ptr<TvbBlock> const &block)
    : RawBlockDataSource(block)
    , expectedSize_(block ? block->header().dataSize() : 0)
    , expectedCrc_(block ? block->header().dataCrc() : 0)
{
}

void CrcCheckedBlockDataSource::beginReadData()
{
    RawBlockDataSource::beginReadData();
    count_ = 0;
    crc_ = 0;
}

uint32_t CrcCheckedBlockDataSource::readChunk(uint8_t *buffer, uint32_t max)
{
    uint32_t const n = RawBlockDataSource::readChunk(buffer, max);
    crc_ = CRYcrc32_CalcCrc32(buffer, int32_t(n), crc_);
    count_ += n;
    // The comparison waits for the end of the data, so a caller must read that far before relying
    // on earlier chunks.
    if (endOfData() && (count_ != expectedSize_ || crc_ != expectedCrc_))
        throw std::runtime_error("Block data CRC invalid.");
    return n;
}

} // namespace tvbv3
} // namespace tvsw
