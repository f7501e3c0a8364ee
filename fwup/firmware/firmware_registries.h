#pragma once

#include <QSharedPointer>
#include <QVector>

namespace fwup {

class RemoteFirmwareLocator;
class DetectorUpdater;
class DetectorVersionChecker;
class FirmwareVersionChecker;
class FirmwareFileParser;
class FirmwareImageExtractor;
class DetectorUpgradeReadinessChecker;

// Process-wide plug-in registries of the firmware side: filled once by the detector-support
// functions at start-up, never emptied, walked first to last (the earlier registration wins).
// Consumers iterate over a copy. GUI thread only.
QVector<QSharedPointer<RemoteFirmwareLocator>> &global_remote_firmware_locator_registry();
QVector<QSharedPointer<DetectorUpdater>> &global_detector_updater_registry();
QVector<QSharedPointer<DetectorVersionChecker>> &global_detector_version_checker_registry();
QVector<QSharedPointer<FirmwareVersionChecker>> &global_firmware_version_checker_registry();
QVector<QSharedPointer<FirmwareFileParser>> &global_firmware_file_parser_registry();
QVector<QSharedPointer<FirmwareImageExtractor>> &global_firmware_image_extractor_registry();
QVector<QSharedPointer<DetectorUpgradeReadinessChecker>> &global_detector_upgrade_status_checker_registry();

} // namespace fwup
