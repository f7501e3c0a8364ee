/*
 * Builds the endpoint and codec for a HID location. Other locations and other vendor ids give
 * null, so that the search goes on with the next factory.
 */
#include "fwup/device/transport/hid_connection_mechanism_factory.h"

#include "fwup/device/locators/detector_location_string.h"
#include "tvsw/tessal/hid_product_codec.h"

#include <QDebug>

namespace fwup {

std::unique_ptr<ConnectionMechanism> HidConnectionMechanismFactory::tryCreate(QString const &location)
{
    HidLocationInfo info;
    if (!try_split_detector_location_string(location, info))
        return nullptr;
    if (info.vid != uint16_t(TUU_ORVANEL_USB_VID)) {
        qDebug() << "Unexpected VID:" << info.vid;
        return nullptr;
    }
    auto mechanism = std::make_unique<ConnectionMechanism>();
    auto endpoint = std::make_unique<OrvanelHidEndpoint>(info.vid, info.pid, info.path.toStdString());
    // The outcome is not looked at: an endpoint that could not open yet keeps trying.
    endpoint->open();
    mechanism->endpoint = std::move(endpoint);
    mechanism->codec = tvsw::tessal::make_hid_codec(info.pid);
    return mechanism;
}

} // namespace fwup
