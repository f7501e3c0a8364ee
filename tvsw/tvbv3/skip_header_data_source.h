#pragma once

#include "tvsw/tvbv3/tvb_block.h"

#include <cstddef>
#include <memory>

namespace tvsw {
namespace tvbv3 {

// Drops the first n bytes of another source at every start.
class SkipHeaderDataSource : public TvbBlock::DataSource
{
public:
    SkipHeaderDataSource(std::size_t const &count, std::shared_ptr<TvbBlock::DataSource> inner);

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t *buffer, uint32_t max) override;
    uint32_t chunkSizeHint() const override;
    bool endOfData() const override;

private:
    std::size_t count_;
    std::shared_ptr<TvbBlock::DataSource> inner_;
};

} // namespace tvbv3
} // namespace tvsw
