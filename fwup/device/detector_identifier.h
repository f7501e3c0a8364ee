#pragma once

#include "fwup/device/detector_identity.h"

#include <QString>

namespace fwup {

// Identifies the device at a location string; a plug-in of a detector family.
class DetectorIdentifier
{
public:
    virtual ~DetectorIdentifier() = default;
    // True when the device was identified; identity is written only then.
    virtual bool identifyDetector(QString const &location, DetectorIdentity &identity) = 0;
};

} // namespace fwup
