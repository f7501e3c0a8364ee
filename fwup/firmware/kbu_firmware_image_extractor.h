#pragma once

#include "fwup/firmware/firmware_image_extractor.h"

#include "tvsw/tvbv3/product_metadata_header.h"

#include <array>
#include <cstdint>

namespace fwup {

// Writes the deciphered image of one block of its id, without the block's metadata header, for a
// record of the detector type that its blocks serve; a record of any other type is refused, whatever
// block it names, and so is a record that does not describe its block (another software version, a
// hardware version the block is not for). An image that cannot be read to its end, or whose bytes
// are not those the container was checked with, leaves an empty output file and the result false.
template <typename ExtendedHeaderFields>
class KbuFirmwareImageExtractor : public FirmwareImageExtractor
{
public:
    KbuFirmwareImageExtractor(DetectorType detectorType, std::array<uint8_t, 8> const &blockId,
                              std::array<uint8_t, 32> const &blockKey);

    // Reads the record's package once and extracts from those bytes.
    bool extractImage(FirmwareInfo const &firmware, QString const &outputPath) override;
    bool extractImage(FirmwareInfo const &firmware, QByteArray const &package, QString const &outputPath) override;

private:
    void warnIfItNamesOwnBlock(FirmwareInfo const &firmware, QByteArray const &package) const;

    DetectorType const m_detectorType;
    std::array<uint8_t, 8> const m_blockId;
    std::array<uint8_t, 32> const m_blockKey;
};

extern template class KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

} // namespace fwup
