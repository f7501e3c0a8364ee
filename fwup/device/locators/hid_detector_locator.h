#pragma once

#include "fwup/device/locators/detector_locator.h"

#include <cstdint>

namespace fwup {

// Lists the USB HID devices with the given vendor and product ids, in the HID library's order.
class HidDetectorLocator : public DetectorLocator
{
public:
    HidDetectorLocator(uint16_t vendorId, uint16_t productId);

    QStringList getConnectedDetectors() override;

private:
    uint16_t m_vendorId;
    uint16_t m_productId;
};

} // namespace fwup
