#pragma once

#include <QString>

#include <cstdint>

namespace fwup {

// The fields of a "TCP_CLIENT" location string. The address is kept as dotted-decimal text (each
// number without leading zeros), since this layer does not link the toolkit's network module.
struct TcpLocationInfo
{
    uint16_t port = 0;
    QString address;
};

} // namespace fwup
