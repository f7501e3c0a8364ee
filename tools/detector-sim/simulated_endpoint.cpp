/*
 * Carries bytes between the stack's buffers and a detector in the same process. Both directions
 * use the handle that reopen() obtained. Once the detector rejects it, fail() reports the error
 * and gives it up; from then on reads return at once and writes discard their bytes until reopen()
 * succeeds.
 */
#include "tools/detector-sim/simulated_endpoint.h"

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/notifier.h"

#include <algorithm>
#include <array>

namespace detector_sim {

SimulatedEndpoint::SimulatedEndpoint(SimulatedDetector &detector)
    : m_detector(detector)
{
    reopen();
}

SimulatedEndpoint::~SimulatedEndpoint()
{
    if (m_open)
        m_detector.close(m_handle);
}

bool SimulatedEndpoint::reopen()
{
    if (m_open)
        m_detector.close(m_handle);
    m_open = m_detector.open(m_handle);
    return m_open;
}

void SimulatedEndpoint::fail(tvsw::tessal::Notifier &notifier)
{
    notifier.notify(tvsw::tessal::notification::CATEGORY_ENDPOINT, tvsw::tessal::notification::ENDPOINT_IO_FAILED);
    m_detector.close(m_handle);
    m_open = false;
}

void SimulatedEndpoint::write(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &tx)
{
    // Dropped rather than kept, so bytes meant for a lost presence can't go out after reopen().
    if (!m_open) {
        tx.clear();
        return;
    }
    size_t const n = std::min(tx.size(), SimulatedDetector::kReportSize);
    if (n == 0)
        return;
    // Zero-filled because the whole report is sent: 10 waiting bytes travel with 54 zeros, but
    // only those 10 are consumed.
    std::array<uint8_t, SimulatedDetector::kReportSize> report{};
    std::copy(tx.data(), tx.data() + n, report.begin());
    if (m_detector.writeReport(m_handle, report.data(), report.size()) < 0) {
        tx.clear();
        fail(notifier);
        return;
    }
    tx.consume(notifier, n);
}

void SimulatedEndpoint::read(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &rx)
{
    if (!m_open)
        return;
    uint8_t *area = rx.reserve(notifier, SimulatedDetector::kReportSize);
    if (area == nullptr)
        return;
    int const n = m_detector.readReport(m_handle, area, SimulatedDetector::kReportSize);
    if (n < 0) {
        fail(notifier);
        return;
    }
    rx.commit(notifier, size_t(n));
}

} // namespace detector_sim
