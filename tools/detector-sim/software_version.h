#pragma once

#include <cstdint>

namespace detector_sim {

// The version an application reports: major.minor.patch and a build number.
struct SoftwareVersion
{
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint16_t build = 0;
};

} // namespace detector_sim
