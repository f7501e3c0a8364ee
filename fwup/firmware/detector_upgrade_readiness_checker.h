#pragma once

#include "fwup/device/records/detector_type.h"

#include <QString>

namespace fwup {

// Asked, for the detector types it applies to, whether a found unit is ready for an upgrade.
class DetectorUpgradeReadinessChecker
{
public:
    // Held in an int by its users: 3 is a low battery, 1 a failed battery check, anything else ready.
    enum ReadinessStatus : int {
        READY = 0,
        BATTERY_STATUS_CHECK_FAILED = 1,
        BATTERY_LOW = 3,
    };

    virtual ~DetectorUpgradeReadinessChecker() = default;
    virtual ReadinessStatus checkReadiness(QString const &location) = 0;
    virtual bool appliesTo(DetectorType type) = 0;
};

} // namespace fwup
