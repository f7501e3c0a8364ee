/*
 * Supplies the millisecond clock that the agents time their waits on, with the steady clock
 * standing in for an empty one.
 */
#include "fwup/device/agents/device_clock.h"

#include <chrono>

namespace fwup {

qint64 steady_clock_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DeviceClock clock_or_steady(DeviceClock clock)
{
    return clock ? std::move(clock) : DeviceClock(steady_clock_ms);
}

} // namespace fwup
