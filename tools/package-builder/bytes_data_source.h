#pragma once

#include "tvsw/tvbv3/tvb_block.h"

#include <vector>

namespace package_builder {

// Hands out a fixed byte string, for writing a block through TvbFile::saveToFile.
class BytesDataSource : public tvsw::tvbv3::TvbBlock::DataSource
{
public:
    explicit BytesDataSource(std::vector<uint8_t> bytes);

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t *buffer, uint32_t max) override;
    uint32_t chunkSizeHint() const override;
    bool endOfData() const override;

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

} // namespace package_builder
