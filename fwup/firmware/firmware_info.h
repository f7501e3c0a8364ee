#pragma once

#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/version.h"

#include <QString>

#include <cstdint>

namespace fwup {

// One firmware image: where its package lies, what it is for and which block holds it.
struct FirmwareInfo
{
    QString filePath;
    DetectorType detectorType = DetectorType::NONE;
    Version gprVersion;
    Version podVersion;
    Version detectorVersion;
    uint8_t hardwareVersion = 0;
    uint8_t podHardwareVersion = 0;
    uint8_t gprHardwareVersion = 0;
    QString internalPath;
};

} // namespace fwup
