#pragma once

#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/auth_response_generator.h"
#include "tvsw/tvbv3/crc_checked_block_data_source.h"
#include "tvsw/tvbv3/decrypt_data_source.h"
#include "tvsw/tvbv3/product_metadata_header.h"
#include "tvsw/tvbv3/tvb_block.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tvsw {
namespace tvbv3 {
namespace v1 {

namespace detail {
// Debug line through the application log for a header version other than 1.
void report_mismatched_header_version();
}

// Deciphers a block and reads its metadata header on construction; raises when it cannot be read.
// The plaintext after the header is a SkipHeaderDataSource of METADATA_SERIALISED_LENGTH over dataSource;
// reading it to its end checks the block's data CRC over the bytes deciphered.
template <typename ExtendedFields>
class ProductMetadataBlockReader
{
public:
    using Header = ProductMetadataHeader<ExtendedFields>;

    ProductMetadataBlockReader(std::shared_ptr<TvbBlock> block, std::shared_ptr<AuthResponseGenerator> const &generator,
                               std::array<uint8_t, 32> const &key)
        : block(std::move(block))
    {
        auto decrypt = std::make_shared<DecryptDataSource>(std::make_shared<CrcCheckedBlockDataSource>(this->block));
        decrypt->setSecret(key);
        decrypt->registerAuthGenerator(generator);
        dataSource = decrypt;
        readHeaderFromBlock();
    }

    void readHeaderFromBlock()
    {
        constexpr std::size_t LENGTH = Header::METADATA_SERIALISED_LENGTH;
        if (!block)
            throw std::runtime_error("Invalid block provided to the block reader.");
        dataSource->beginReadData();
        uint8_t bytes[LENGTH] = {};
        if (TvbBlock::read_n_bytes_from_data_source(dataSource, bytes, uint32_t(LENGTH), 5) < LENGTH)
            throw std::runtime_error("Bytes read does not match the expected metadata header length.");

        std::size_t pos = 0;
        bool error = false;
        auto next = [&](std::size_t width) {
            uint32_t value = 0;
            if (LENGTH - pos < width) {
                error = true;
                return value;
            }
            for (std::size_t i = 0; i < width; ++i)
                value = value << 8 | bytes[pos++];
            return value;
        };
        header.headerVersion = next(4);
        if (header.headerVersion != 1)
            detail::report_mismatched_header_version();
        header.softwareMajor = uint8_t(next(1));
        header.softwareMinor = uint8_t(next(1));
        header.softwarePatch = uint8_t(next(1));
        header.hardwareCompatibility = next(4);
        pos += ExtendedFields::SERIALISED_LENGTH;
        if (!error && LENGTH - pos >= 4) {
            std::size_t const covered = pos;
            checksum = next(4);
            if (checksum != CRYcrc32_CalcCrc32(bytes, int32_t(covered), 0))
                throw std::runtime_error("Header checksum mis-matched.");
            valid = true;
            return;
        }
        throw std::runtime_error("Ran out of data when reading KBU metadata header");
    }

    std::shared_ptr<TvbBlock> block;
    std::shared_ptr<DecryptDataSource> dataSource;
    Header header;
    uint32_t checksum = 0;
    bool valid = false;
};

} // namespace v1
} // namespace tvbv3
} // namespace tvsw
