#pragma once

// How long a test waits for an event before it takes the wait for a hang. A guard, never a verdict:
// long enough for a shared machine under any load, and below the 300 s CTest gives a test.
constexpr int kHangGuardMs = 120000;
