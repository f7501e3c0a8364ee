/*
 * Turns a serial location into an open port and the codec for its product id. A location of
 * another kind or a port that does not open gives null, which lets establishConnection() ask the
 * next factory.
 */
#include "fwup/device/transport/serial_connection_mechanism_factory.h"

#include "fwup/device/locators/detector_location_string.h"
#include "fwup/device/transport/serial_port_endpoint.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QDebug>

namespace fwup {

namespace {

std::unique_ptr<tvsw::tessal::Codec> codecForProduct(uint16_t productId)
{
    switch (productId) {
    case 0x1300:
    case 0x1301:
        return std::make_unique<tvsw::tessal::Dle16EscapedCodec>();
    case 0x10B3:
        return std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
    default:
        // An unlisted product still gets a mechanism when its port opens, but one without a codec,
        // at which establishConnection() stops and returns null.
        return nullptr;
    }
}

} // namespace

std::unique_ptr<ConnectionMechanism> SerialConnectionMechanismFactory::tryCreate(
    QString const &location)
{
    SerialLocationInfo info;
    if (!try_split_detector_location_string(location, info))
        return nullptr;
    auto codec = codecForProduct(info.pid);
    auto endpoint = std::make_unique<SerialPortEndpoint>();
    if (!endpoint->open(info.portName)) {
        qDebug() << "Failed to open serial port.";
        return nullptr;
    }
    auto mechanism = std::make_unique<ConnectionMechanism>();
    mechanism->endpoint = std::move(endpoint);
    mechanism->codec = std::move(codec);
    return mechanism;
}

} // namespace fwup
