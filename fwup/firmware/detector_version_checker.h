#pragma once

#include "fwup/device/records/detector_identity.h"

#include <QObject>

namespace fwup {

// checkSupport: 0 for another detector type (no verdict), 1 not supported, 2 supported.
class DetectorVersionChecker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual int checkSupport(DetectorIdentity const &identity) = 0;
};

} // namespace fwup
