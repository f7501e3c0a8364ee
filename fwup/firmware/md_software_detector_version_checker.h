#pragma once

#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/version.h"
#include "fwup/firmware/detector_version_checker.h"

namespace fwup {

// The verdict of both software checkers: 0 when type is not the checker's, else 2 when version is at
// or below the highest supported one (0.0.0: no limit), else 1.
int md_software_support(DetectorType checkerType, Version const &highestSupported, DetectorType type,
                        Version const &version);

// Keeps the program from handling a detector whose software is newer than this build knows.
class MdSoftwareDetectorVersionChecker : public DetectorVersionChecker
{
public:
    MdSoftwareDetectorVersionChecker(DetectorType detectorType, Version const &highestSupportedVersion);

    int checkSupport(DetectorIdentity const &identity) override;

private:
    DetectorType detectorType;
    Version highestSupportedVersion;
};

} // namespace fwup
