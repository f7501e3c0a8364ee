#pragma once

#include "tvsw/tvbv3/raw_block_data_source.h"

#include <cstdint>
#include <memory>

namespace tvsw {
namespace tvbv3 {

// A block's stored bytes, checked as they pass against the data size and CRC of its header: the read
// that ends the data raises when they differ, so that bytes changed since the container's load was
// checked are never taken for the block's.
class CrcCheckedBlockDataSource : public RawBlockDataSource
{
public:
    explicit CrcCheckedBlockDataSource(std::shared_ptr<TvbBlock> const &block);

    void beginReadData() override;
    uint32_t readChunk(uint8_t *buffer, uint32_t max) override;

private:
    uint32_t expectedSize_ = 0;
    uint32_t expectedCrc_ = 0;
    uint64_t count_ = 0;
    uint32_t crc_ = 0;
};

} // namespace tvbv3
} // namespace tvsw
