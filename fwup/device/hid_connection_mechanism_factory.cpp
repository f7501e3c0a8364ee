/*
 * Turns a HID location string into a connection mechanism. The string is split, its vendor ID
 * checked, and an endpoint for its path is opened and paired with the codec that the product ID
 * selects. A null result means that the location did not split as HID or carries another vendor's
 * ID.
 */
#include "fwup/device/hid_connection_mechanism_factory.h"

#include "fwup/device/detector_location_string.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QDebug>

namespace fwup {

namespace {

std::unique_ptr<tvsw::tessal::Codec> codecForProduct(uint16_t productId)
{
    switch (productId) {
    case 0x10D1:
    case 0x10D2:
    case 0x10D8:
        return std::make_unique<tvsw::tessal::Dle16EscapedCodec>();
    case 0x10F0:
    case 0x10F1:
    case 0x10A0:
    case 0x10A1:
        return std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<ConnectionMechanism> HidConnectionMechanismFactory::tryCreate(QString const &location)
{
    HidLocationInfo info;
    // Another kind of location fails here silently; a malformed HID one has already been logged by
    // the splitter.
    if (!try_split_detector_location_string(location, info))
        return nullptr;
    if (info.vid != uint16_t(TUU_ORVANEL_USB_VID)) {
        qDebug() << "Unexpected VID:" << info.vid;
        return nullptr;
    }
    auto mechanism = std::make_unique<ConnectionMechanism>();
    auto endpoint = std::make_unique<OrvanelHidEndpoint>(info.vid, info.pid, info.path.toStdString());
    endpoint->open();
    // Ownership passes to the mechanism here, so the local pointer is null afterwards and open()
    // has to come first.
    mechanism->endpoint = std::move(endpoint);
    mechanism->codec = codecForProduct(info.pid);
    return mechanism;
}

} // namespace fwup
