#pragma once

#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/version.h"
#include "fwup/firmware/firmware_version_checker.h"

namespace fwup {

// Keeps the program from offering firmware whose detector software is newer than this build knows.
class MdSoftwareFirmwareVersionChecker : public FirmwareVersionChecker
{
public:
    MdSoftwareFirmwareVersionChecker(DetectorType detectorType, Version const &highestSupportedVersion);

    int checkSupport(DetectorType const &type, AvailableFirmware const &firmware) override;

private:
    DetectorType detectorType;
    Version highestSupportedVersion;
};

} // namespace fwup
