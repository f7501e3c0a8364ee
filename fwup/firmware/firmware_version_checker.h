#pragma once

#include "fwup/device/records/detector_type.h"
#include "fwup/firmware/available_firmware.h"

#include <QObject>

namespace fwup {

// checkSupport: 0 for another detector type (no verdict), 1 not supported, 2 supported.
class FirmwareVersionChecker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual int checkSupport(DetectorType const &type, AvailableFirmware const &firmware) = 0;
};

} // namespace fwup
