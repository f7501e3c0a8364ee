#pragma once

#include "fwup/device/transport/connection_mechanism_factory.h"

namespace fwup {

// Serves "SRL" locations: opens the named port and picks the codec by product id. A port that
// cannot be opened gives no mechanism.
class SerialConnectionMechanismFactory : public ConnectionMechanismFactory
{
public:
    std::unique_ptr<ConnectionMechanism> tryCreate(QString const &location) override;
};

} // namespace fwup
