#pragma once

#include "tools/detector-sim/simulated_detector.h"

#include "tvsw/tessal/endpoint.h"

#include <cstdint>

namespace detector_sim {

// A transport straight to a simulated detector, for tests that build the device stack in-process.
// Like a HID endpoint it moves at most one 64-byte report each way per call, zero-padded. It stays
// bound to the presence of the device it opened: after a reset or an unplug its reads and writes fail
// (notification 1, 5) until reopen() finds the device again.
class SimulatedEndpoint : public tvsw::tessal::Endpoint
{
public:
    explicit SimulatedEndpoint(SimulatedDetector &detector);
    ~SimulatedEndpoint() override;

    bool isOpen() const { return m_open; }
    bool reopen();

    void write(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &tx) override;
    void read(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &rx) override;

private:
    void fail(tvsw::tessal::Notifier &notifier);

    SimulatedDetector &m_detector;
    uint64_t m_handle = 0;
    bool m_open = false;
};

} // namespace detector_sim
