#pragma once

#include "fwup/device/transport/connection_mechanism_factory.h"
#include "fwup/device/transport/usb_hid_endpoint.h"

namespace fwup {

// The HID endpoint of the Orvanel detectors: 64-byte reports with report id 0.
using OrvanelHidEndpoint = tvsw::tessal::UsbHidEndpoint<64, 0>;

// Serves "HID" locations of the maker's vendor id: opens the device at the location's path (the first
// device with its ids when it names none) and picks the codec by product id. A device that cannot be
// opened yet still gives a mechanism; its endpoint keeps trying.
class HidConnectionMechanismFactory : public ConnectionMechanismFactory
{
public:
    std::unique_ptr<ConnectionMechanism> tryCreate(QString const &location) override;
};

} // namespace fwup
