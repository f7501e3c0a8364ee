#pragma once

#include "fwup/device/repeated_warnings.h"

#include <cstdint>

namespace fwup {

// The time-out rule of the device-side state machines: counts one more time-out of the outstanding
// command and says whether it has now been sent three times, warning once when it has (not again
// for a location whose previous identification ended the same way).
inline bool command_retry_exceeded(int32_t &attempts)
{
    if (attempts++ < 2)
        return false;
    RepeatedWarnings::warn(QStringLiteral("Command retry exceeded, giving up"));
    return true;
}

} // namespace fwup
