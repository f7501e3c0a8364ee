#pragma once

#include "fwup/firmware/firmware_catalog.h"

#include <QDir>
#include <QSharedPointer>
#include <QVector>

#include <functional>
#include <memory>

namespace fwup {

class FirmwareFileParser;

// Copies of firmware packages, named by the MD5 digest of their content, beside the JSON manifest
// "firmware_file_catalog.json" that lists per detector type which versions each copy holds.
// The manifest and the copies are replaced atomically, so a crash keeps the previous state, never
// through a link or a second name put in their place (that is left as it is), and the manifest is
// rewritten only when the catalogue changed. Only entries that name a stored copy (a
// regular file of the folder whose content has the digest it is named after) are kept; a manifest
// that cannot be read, or is no regular file, and a copy whose content changed are moved aside under
// names of their own instead of being replaced. A package that cannot be stored is offered for the
// run from its own file and never written to the manifest. GUI thread only.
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
    bool verifyFirmwareFile(FirmwareInfo const &firmware, QByteArray *package = nullptr) override;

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
