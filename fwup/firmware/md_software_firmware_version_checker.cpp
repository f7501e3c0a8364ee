/*
 * Judges a firmware record by the detector software version it carries, through the function that
 * also judges detectors, so both kinds of checker apply the limit alike.
 */
#include "fwup/firmware/md_software_firmware_version_checker.h"

#include "fwup/firmware/md_software_detector_version_checker.h"

namespace fwup {

MdSoftwareFirmwareVersionChecker::MdSoftwareFirmwareVersionChecker(DetectorType type, Version const &highest)
    : detectorType(type)
    , highestSupportedVersion(highest)
{
}

int MdSoftwareFirmwareVersionChecker::checkSupport(DetectorType const &type, AvailableFirmware const &firmware)
{
    return md_software_support(detectorType, highestSupportedVersion, type, firmware.detectorVersion);
}

} // namespace fwup
