#pragma once

#include <QString>

#include <cstdint>

namespace fwup {

// The fields of an "SRL" location string.
struct SerialLocationInfo
{
    uint16_t vid = 0;
    uint16_t pid = 0;
    QString portName;
    QString systemLocation;
};

} // namespace fwup
