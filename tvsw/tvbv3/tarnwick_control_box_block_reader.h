#pragma once

#include "tvsw/tvbv3/auth_response_generator.h"
#include "tvsw/tvbv3/kbu_metadata_header.h"
#include "tvsw/tvbv3/tvb_block.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tvsw {
namespace tvbv3 {

class DecryptDataSource;

// Deciphers a block and answers questions about its metadata header with true or false. Every query
// restarts deciphering; exceptions of the deciphering source pass through, and reading the image to
// its end checks the block's data CRC over the bytes deciphered.
class TarnwickControlBoxBlockReader
{
public:
    TarnwickControlBoxBlockReader(std::shared_ptr<TvbBlock> block,
                                  std::shared_ptr<AuthResponseGenerator> const &generator,
                                  std::array<uint8_t, 32> const &key);

    bool readHeaderFromBlock();
    bool isValid();
    bool kbuMetadata(tarnwick::v1::KbuMetadataHeader &header);
    bool softwareVersion(uint8_t &major, uint8_t &minor, uint8_t &patch);
    bool isCompatibleWithHardwareVersion(uint8_t hardwareVersion);
    // The plaintext after the header; shares the reader's deciphering source. Empty on a bad header.
    std::shared_ptr<TvbBlock::DataSource> createKbuDataSource();

private:
    std::shared_ptr<TvbBlock> block_;
    tarnwick::v1::KbuMetadataHeader header_;
    std::shared_ptr<DecryptDataSource> dataSource_;
};

} // namespace tvbv3
} // namespace tvsw
