#pragma once

#include "fwup/firmware/firmware_catalog.h"

#include <QDir>
#include <QSharedPointer>
#include <QVector>

#include <functional>
#include <memory>

namespace fwup {

class FirmwareFileParser;

// The firmware catalogue on disk: package copies named by their MD5 digest beside the manifest
// "firmware_file_catalog.json"; what it finds changed or in the way is kept aside, never written through.
class FilesystemFirmwareCatalog : public FirmwareCatalog
{
public:
    explicit FilesystemFirmwareCatalog(QDir const &directory);
    ~FilesystemFirmwareCatalog() override;

    FilesystemFirmwareCatalog(FilesystemFirmwareCatalog const &) = delete;
    FilesystemFirmwareCatalog &operator=(FilesystemFirmwareCatalog const &) = delete;

    bool addOrUpdateFirmware(FirmwareInfo const &firmware) override;
    bool addFirmwarePackage(QVector<FirmwareInfo> const &records, bool *known = nullptr) override;
    QVector<FirmwareInfo> firmwareForDetector(DetectorType type, uint8_t gprHardwareVersion,
                                              uint8_t podHardwareVersion,
                                              uint8_t hardwareVersion) override;
    QVector<FirmwareInfo> firmwareForType(DetectorType type) override;
    bool readFirmwareFile(FirmwareInfo const &firmware, PackageReader const &read) override;
    // The same check with nothing else read of the file: whether it still holds what was catalogued.
    bool verifyFirmwareFile(FirmwareInfo const &firmware);

    // Gives the stored copies that the manifest does not list (a manifest lost or cut short, a copy
    // stored just before a crash) to the parsers: what they find fills in what the manifest lacks, is
    // offered and written into the manifest. Called once the parsers exist, before anything is added.
    void offerUnlistedCopies(QVector<QSharedPointer<FirmwareFileParser>> const &parsers);

private:
    QVector<FirmwareInfo> firmwareOf(DetectorType type, std::function<bool(FirmwareInfo const &)> const &wanted);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace fwup
