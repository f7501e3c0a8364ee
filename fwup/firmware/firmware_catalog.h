#pragma once

#include "fwup/firmware/firmware_info.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace fwup {

class FirmwareCatalog
{
public:
    virtual ~FirmwareCatalog() = default;

    virtual bool addOrUpdateFirmware(FirmwareInfo const &firmware) = 0;
    // The records a package file gave its parsers, added at once: each file is read and stored once and
    // the manifest written once. True when every record was stored and the manifest saved. `known`,
    // when given, says whether the catalogue held every record already, from the same content.
    virtual bool addFirmwarePackage(QVector<FirmwareInfo> const &records, bool *known = nullptr) = 0;
    // The hardware versions come GPR first and the detector's own last.
    virtual QVector<FirmwareInfo> firmwareForDetector(DetectorType type, uint8_t gprHardwareVersion,
                                                      uint8_t podHardwareVersion,
                                                      uint8_t hardwareVersion) = 0;
    // Every record of the type, whatever hardware it is for.
    virtual QVector<FirmwareInfo> firmwareForType(DetectorType type) = 0;
    // Asked right before an image is extracted from a record this catalogue returned: false when the
    // record's file no longer holds what was catalogued, and the catalogue then stops offering it.
    // The file is read once: `package`, when given, receives the bytes that were checked, the only
    // ones to extract the image from (left null when the file could not be read).
    virtual bool verifyFirmwareFile(FirmwareInfo const &firmware, QByteArray *package = nullptr) = 0;
};

} // namespace fwup
