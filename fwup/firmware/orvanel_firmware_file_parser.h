#pragma once

#include "fwup/firmware/firmware_file_parser.h"

#include <array>
#include <cstdint>

namespace fwup {

// Reads the metadata header of every block of its id in a TVBv3 package and makes one record per
// block and compatible hardware version. Keeps why it refused the last file it was given.
class OrvanelFirmwareFileParser : public FirmwareFileParser
{
public:
    OrvanelFirmwareFileParser(DetectorType detectorType, std::array<uint8_t, 8> const &blockId,
                              std::array<uint8_t, 32> const &blockKey);

    QVector<FirmwareInfo> parseFile(QString const &path) override;
    QString lastRefusal() const override { return m_lastRefusal; }
    Fault lastFault() const override { return m_lastFault; }

private:
    DetectorType const m_detectorType;
    std::array<uint8_t, 8> const m_blockId;
    std::array<uint8_t, 32> const m_blockKey;
    QString m_lastRefusal;
    Fault m_lastFault = Fault::None;
};

} // namespace fwup
