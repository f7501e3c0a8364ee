/*
 * Holds one list of shared plug-in objects per kind, each as a static inside its accessor
 * function. The accessors hand out a reference to that one list, so what is registered through one
 * call is seen by later calls.
 */
#include "fwup/firmware/firmware_registries.h"

namespace fwup {

QVector<QSharedPointer<RemoteFirmwareLocator>> &global_remote_firmware_locator_registry()
{
    // Built on the first call, so code in another source file can register here without depending
    // on the order in which static objects are initialised.
    static QVector<QSharedPointer<RemoteFirmwareLocator>> registry;
    return registry;
}

QVector<QSharedPointer<DetectorUpdater>> &global_detector_updater_registry()
{
    static QVector<QSharedPointer<DetectorUpdater>> registry;
    return registry;
}

QVector<QSharedPointer<DetectorVersionChecker>> &global_detector_version_checker_registry()
{
    static QVector<QSharedPointer<DetectorVersionChecker>> registry;
    return registry;
}

QVector<QSharedPointer<FirmwareVersionChecker>> &global_firmware_version_checker_registry()
{
    static QVector<QSharedPointer<FirmwareVersionChecker>> registry;
    return registry;
}

QVector<QSharedPointer<FirmwareFileParser>> &global_firmware_file_parser_registry()
{
    static QVector<QSharedPointer<FirmwareFileParser>> registry;
    return registry;
}

QVector<QSharedPointer<FirmwareImageExtractor>> &global_firmware_image_extractor_registry()
{
    static QVector<QSharedPointer<FirmwareImageExtractor>> registry;
    return registry;
}

QVector<QSharedPointer<DetectorUpgradeReadinessChecker>> &global_detector_upgrade_status_checker_registry()
{
    static QVector<QSharedPointer<DetectorUpgradeReadinessChecker>> registry;
    return registry;
}

} // namespace fwup
