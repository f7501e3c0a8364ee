/*
 * Picks the connection for a location string. A tunnel location is recognised first and does not
 * reach the factories; without a parent it gives null. Otherwise the registered factories are
 * asked in order, and the first mechanism decides.
 */
#include "fwup/device/transport/tessal_connection.h"

#include "fwup/device/device_registries.h"
#include "fwup/device/locators/detector_location_string.h"
#include "fwup/device/transport/connection_mechanism_factory.h"
#include "fwup/device/transport/tavrion_device_tessal_connection.h"
#include "fwup/device/transport/tunnel_device_tessal_connection.h"

namespace fwup {

std::shared_ptr<TessalConnection> TessalConnection::establishConnection(QString const &location)
{
    TunnelInfo tunnel;
    if (try_split_detector_location_string(location, tunnel)) {
        auto connection = std::make_shared<TunnelDeviceTessalConnection>(tunnel);
        if (!connection->hasParent())
            return nullptr;
        return connection;
    }

    auto const factories = tessal_connection_mechanism_factory_registry();
    for (QSharedPointer<ConnectionMechanismFactory> const &factory : factories) {
        if (!factory)
            continue;
        std::unique_ptr<ConnectionMechanism> mechanism = factory->tryCreate(location);
        // Null only means that this factory gives nothing for the location. A mechanism ends the
        // search, even one that lacks its codec or endpoint and so gives no connection.
        if (!mechanism)
            continue;
        // A device whose product id has no codec cannot be spoken to.
        if (!mechanism->codec || !mechanism->endpoint)
            return nullptr;
        return std::make_shared<TavrionDeviceTessalConnection>(std::move(mechanism));
    }
    return nullptr;
}

} // namespace fwup
