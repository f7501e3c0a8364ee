#pragma once

#include <QString>

#include <cstdint>

namespace fwup {

// The fields of a "HID" location string.
struct HidLocationInfo
{
    uint16_t vid = 0;
    uint16_t pid = 0;
    QString path;
};

} // namespace fwup
