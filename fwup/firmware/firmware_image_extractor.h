#pragma once

#include "fwup/firmware/firmware_info.h"

#include <QString>

namespace fwup {

class PackageReading;

// Writes the plain image of a record to outputPath (created or truncated). False when the record
// is not one this extractor handles or the image cannot be produced, so the next one may be asked.
class FirmwareImageExtractor
{
public:
    virtual ~FirmwareImageExtractor() = default;
    // Reads the record's package once.
    virtual bool extractImage(FirmwareInfo const &firmware, QString const &outputPath) = 0;
    // The same from the record's package as the caller reads it, once for every extractor asked (its
    // digest checked on what was read); the record's filePath only says where it comes from.
    virtual bool extractImage(FirmwareInfo const &firmware, PackageReading &package, QString const &outputPath) = 0;
    // Why the last extraction that took its record could not write the image, in the system's words
    // (a full disk); empty when it wrote it or did not take the record.
    virtual QString outputFailure() const { return QString(); }
};

} // namespace fwup
