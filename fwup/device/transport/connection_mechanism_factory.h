#pragma once

#include "fwup/device/transport/connection_mechanism.h"

#include <QString>

#include <memory>

namespace fwup {

// Turns a location string into an endpoint and codec, or null when it does not serve the location.
class ConnectionMechanismFactory
{
public:
    virtual ~ConnectionMechanismFactory() = default;
    virtual std::unique_ptr<ConnectionMechanism> tryCreate(QString const &location) = 0;
};

} // namespace fwup
