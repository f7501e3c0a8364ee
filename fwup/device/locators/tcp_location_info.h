#pragma once

#include <QHostAddress>

#include <cstdint>

namespace fwup {

// The fields of a "TCP_CLIENT" location string.
struct TcpLocationInfo
{
    uint16_t port = 0;
    QHostAddress address;
};

} // namespace fwup
