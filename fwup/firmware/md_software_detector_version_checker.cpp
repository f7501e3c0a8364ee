/*
 * Grades a version against a checker's type and limit in one free function, which the class here
 * feeds with a detector's identity. The verdict is computed afresh on each call.
 */
#include "fwup/firmware/md_software_detector_version_checker.h"

namespace fwup {

namespace {

constexpr int OTHER_DETECTOR_TYPE = 0;
constexpr int NOT_SUPPORTED = 1;
constexpr int SUPPORTED = 2;

} // namespace

int md_software_support(DetectorType checkerType, Version const &highestSupported, DetectorType type,
                        Version const &version)
{
    if (type != checkerType)
        return OTHER_DETECTOR_TYPE;
    // Without this test first, a limit of 0.0.0 would refuse 3.1.3 as newer.
    if (highestSupported == Version())
        return SUPPORTED;
    return version > highestSupported ? NOT_SUPPORTED : SUPPORTED;
}

MdSoftwareDetectorVersionChecker::MdSoftwareDetectorVersionChecker(DetectorType type, Version const &highest)
    : detectorType(type)
    , highestSupportedVersion(highest)
{
}

int MdSoftwareDetectorVersionChecker::checkSupport(DetectorIdentity const &identity)
{
    return md_software_support(detectorType, highestSupportedVersion, identity.detectorType, identity.softwareVersion);
}

} // namespace fwup
