#pragma once

#include "fwup/firmware/firmware_image_extractor.h"

#include "tvsw/tvbv3/product_metadata_header.h"

#include <QFile>
#include <QString>

#include <array>
#include <cstdint>

namespace fwup {

// Writes the deciphered image of one block, without its metadata header, for a record that describes
// that block of a detector type it serves; anything else leaves an empty output file and false.
template <typename ExtendedHeaderFields>
class KbuFirmwareImageExtractor : public FirmwareImageExtractor
{
public:
    KbuFirmwareImageExtractor(DetectorType detectorType, std::array<uint8_t, 8> const &blockId,
                              std::array<uint8_t, 32> const &blockKey);

    bool extractImage(FirmwareInfo const &firmware, QString const &outputPath) override;
    bool extractImage(FirmwareInfo const &firmware, PackageReading &package, QString const &outputPath) override;
    QString outputFailure() const override { return m_outputFailure; }

private:
    void warnIfItNamesOwnBlock(FirmwareInfo const &firmware, PackageReading &package) const;
    bool failedWrite(QFile &output, QString const &outputPath, QString const &why);

    DetectorType const m_detectorType;
    std::array<uint8_t, 8> const m_blockId;
    std::array<uint8_t, 32> const m_blockKey;
    QString m_outputFailure;
};

extern template class KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields>;

} // namespace fwup
