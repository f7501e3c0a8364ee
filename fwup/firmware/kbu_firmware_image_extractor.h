#pragma once

#include "fwup/firmware/firmware_image_extractor.h"

#include "tvsw/tvbv3/product_metadata_header.h"

#include <array>
#include <cstdint>

namespace fwup {

// Writes the deciphered image of one block of its id, without the block's metadata header.
// An image that cannot be read to its end leaves an empty output file and the result false.
template <typename ExtendedHeaderFields>
class KbuFirmwareImageExtractor : public FirmwareImageExtractor
{
public:
    KbuFirmwareImageExtractor(std::array<uint8_t, 8> const &blockId,
                              std::array<uint8_t, 32> const &blockKey);

    bool extractImage(FirmwareInfo const &firmware, QString const &outputPath) override;

private:
    std::array<uint8_t, 8> const m_blockId;
    std::array<uint8_t, 32> const m_blockKey;
};

extern template class KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

} // namespace fwup
