#pragma once

#include "fwup/device/locators/detector_locator.h"

#include <QString>

#include <cstdint>

namespace fwup {

// Names one detector at a fixed IPv4 address and port; connects to nothing.
class TcpDetectorLocator : public DetectorLocator
{
public:
    TcpDetectorLocator(QString const &address, uint16_t port);

    // One "TCP_CLIENT" location, or none when the address is not a dotted IPv4 address.
    QStringList getConnectedDetectors() override;

private:
    QString m_address;
    uint16_t m_port;
};

} // namespace fwup
