#pragma once

#include "tvsw/tvbv3/block_header.h"

#include <cstdint>
#include <memory>

namespace tvsw {
namespace tvbv3 {

class TvbBlock;

// Per-field checks of a block header; the data checks need the block and answer false without one.
class BlockHeaderValidator
{
public:
    explicit BlockHeaderValidator(std::shared_ptr<TvbBlock> block);
    explicit BlockHeaderValidator(BlockHeader const &header);

    bool magicNumberIsValid() const;
    bool headerCrcIsValid() const;
    bool dataSizeIsValid() const;
    bool dataCrcIsValid() const;

    struct DataChecks
    {
        bool sizeValid;
        bool crcValid;
    };
    // The answers of dataSizeIsValid and dataCrcIsValid from one read of a good block's data.
    DataChecks dataChecks() const;
    // The same for the data as a reader that passed it found it: how many bytes it could read, and
    // their CRC.
    DataChecks dataChecksOf(uint64_t lengthRead, uint32_t crcRead) const;

private:
    std::shared_ptr<TvbBlock> block_;
    BlockHeader const &header_;
};

} // namespace tvbv3
} // namespace tvsw
