#pragma once

#include "fwup/device/records/detector_type.h"
#include "fwup/device/records/version.h"

#include <QString>
#include <QtGlobal>

namespace fwup {

// What identification of a detector yields; a plain value.
struct DetectorIdentity
{
    quint8 hardwareVersion = 0;
    quint8 gprHardwareVersion = 0;
    quint8 podHardwareVersion = 0;
    Version podSoftwareVersion;
    Version softwareVersion;
    Version gprSoftwareVersion;
    DetectorType detectorType = NONE;
    QString serialNumber; // 32 lower-case hexadecimal digits
    quint32 userVerificationCode = 0;
    QString recordFilePath;
    QString name;
    bool speculative = false;
    // Met in its boot loader, which cannot tell the model: the type is the serial-number record's (or
    // the guess of `speculative`), not one the unit reported.
    bool typeFromRecord = false;
};

// Control-box hardware version in the high byte, pod hardware version in the low byte.
quint16 combine_cb_pod_hw_version(quint8 const &controlBoxHw, quint8 const &podHw);
void separate_cb_pod_hw_version(quint16 const &combined, quint8 &controlBoxHw, quint8 &podHw);

} // namespace fwup
