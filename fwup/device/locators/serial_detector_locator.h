#pragma once

#include "fwup/device/locators/detector_locator.h"

#include <cstdint>

namespace fwup {

// Lists the serial ports whose USB vendor and product ids both match, in the toolkit's order.
class SerialDetectorLocator : public DetectorLocator
{
public:
    SerialDetectorLocator(uint16_t vendorId, uint16_t productId);

    QStringList getConnectedDetectors() override;

private:
    uint16_t m_vendorId;
    uint16_t m_productId;
};

} // namespace fwup
