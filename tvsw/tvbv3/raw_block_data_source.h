#pragma once

#include "tvsw/tvbv3/tvb_block.h"

#include <memory>

namespace tvsw {
namespace tvbv3 {

// A block's stored bytes as they are in the file. The source a block owns itself must not keep the
// block alive, so it may be made non-owning.
class RawBlockDataSource : public TvbBlock::DataSource
{
public:
    explicit RawBlockDataSource(std::shared_ptr<TvbBlock> const &block, bool keepBlockAlive = true);

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t *buffer, uint32_t max) override;
    uint32_t chunkSizeHint() const override;
    bool endOfData() const override;

private:
    std::shared_ptr<TvbBlock> block() const;

    std::shared_ptr<TvbBlock> ownedBlock_;
    std::weak_ptr<TvbBlock> weakBlock_;
    uint32_t position_ = 0;
};

} // namespace tvbv3
} // namespace tvsw
