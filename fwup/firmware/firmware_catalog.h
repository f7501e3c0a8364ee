#pragma once

#include "fwup/firmware/firmware_info.h"

#include <QByteArray>
#include <QFile>
#include <QVector>

#include <cstdint>
#include <functional>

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
    // Reads the file of a record this catalogue returned, right before its image is extracted: `read` is
    // given the file opened at its start, reads it once, front to back, and gives back the MD5 digest of
    // all it read (empty when it could not read it whole). False when the file does not hold what was
    // catalogued or cannot be read, said in the log; the catalogue then stops offering it. A copy found
    // changed or gone is stored again where it can be and read anew, so `read` may be called twice.
    // A file the catalogue does not hold is not judged: it is given to `read` when it can be opened.
    using PackageReader = std::function<QByteArray(QFile &package)>;
    virtual bool readFirmwareFile(FirmwareInfo const &firmware, PackageReader const &read) = 0;
};

} // namespace fwup
