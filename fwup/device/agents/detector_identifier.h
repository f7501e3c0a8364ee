#pragma once

#include "fwup/device/records/detector_identity.h"

#include <QString>

namespace fwup {

// Why an identification failed, as the identifier saw it.
struct IdentificationFailure
{
    // The unit answered and refused the login: asked again at once, it would refuse again.
    bool loginRefused = false;
    // Asked again at once, the unit would fail the same way: it refused the login, or it is of a
    // product type the program has no operator password or no family for.
    bool askAgainLater = false;
    // What went wrong, for a log line; empty when the identifier does not say.
    QString reason;
    // The product type the unit reported before it failed; -1 when it reported none.
    int productType = -1;
    // It failed in its login.
    bool duringLogin = false;
    // Its connection's transport failed during its login: whatever answered or refused after that
    // may be the unit back from a moment off the bus, or another unit that took its place.
    bool connectionLost = false;
};

// Identifies the device at a location string; a plug-in of a detector family.
class DetectorIdentifier
{
public:
    virtual ~DetectorIdentifier() = default;
    // True when the device was identified; identity is written only then.
    virtual bool identifyDetector(QString const &location, DetectorIdentity &identity) = 0;
    // Why the last identifyDetector() returned false.
    virtual IdentificationFailure lastFailure() const { return IdentificationFailure(); }
    // The program is ending: an identification under way returns false without asking the unit more.
    virtual void giveUp() {}
};

} // namespace fwup
