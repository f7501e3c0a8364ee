#pragma once

#include "fwup/firmware/firmware_info.h"

#include <QByteArray>
#include <QString>

namespace fwup {

// Writes the plain image of a record to outputPath (created or truncated). False when the record
// is not one this extractor handles or the image cannot be produced, so the next one may be asked.
class FirmwareImageExtractor
{
public:
    virtual ~FirmwareImageExtractor() = default;
    virtual bool extractImage(FirmwareInfo const &firmware, QString const &outputPath) = 0;
    // The same from the bytes of the record's package, read once by the caller (its digest checked
    // on them); the record's filePath only says where they came from.
    virtual bool extractImage(FirmwareInfo const &firmware, QByteArray const &package, QString const &outputPath) = 0;
};

} // namespace fwup
