#pragma once

#include <QString>

#include <cstdint>

namespace fwup {

// The fields of a "TNLV3" location string; location is the whole inner location string.
struct TunnelInfo
{
    enum Facet : uint8_t { FACET_IN = 0, FACET_OUT = 1 };

    uint16_t tunnelPort = 0;
    uint16_t forwardingPort = 0;
    uint8_t facet = FACET_IN;
    QString location;
};

} // namespace fwup
