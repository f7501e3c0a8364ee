#pragma once

#include <QDebug>

#include <cstdint>

namespace fwup {

// The time-out rule of the device-side state machines: counts one more time-out of the outstanding
// command and says whether it has now been sent three times, warning once when it has.
inline bool command_retry_exceeded(int32_t &attempts)
{
    if (attempts++ < 2)
        return false;
    qWarning() << "Command retry exceeded, giving up";
    return true;
}

} // namespace fwup
