#pragma once

#include <QtGlobal>

#include <functional>

namespace fwup {

// Milliseconds of a monotonic clock. The device agents measure their waits for replies, pauses and
// restarts on one, so that a test can move time on instead of sleeping through them.
using DeviceClock = std::function<qint64()>;

// The machine's steady clock, which the agents measure on unless they are given another.
qint64 steady_clock_ms();

// `clock`, or the steady clock when it is empty.
DeviceClock clock_or_steady(DeviceClock clock);

} // namespace fwup
