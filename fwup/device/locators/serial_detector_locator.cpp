/*
 * Filters the serial ports Qt reports by their USB ids and writes each match as a five-field
 * location string, with the port name before the system location.
 */
#include "fwup/device/locators/serial_detector_locator.h"

#include "fwup/device/locators/detector_location_string.h"

#include <QSerialPortInfo>

namespace fwup {

SerialDetectorLocator::SerialDetectorLocator(uint16_t vendorId, uint16_t productId)
    : m_vendorId(vendorId)
    , m_productId(productId)
{
}

QStringList SerialDetectorLocator::getConnectedDetectors()
{
    QStringList locations;
    for (QSerialPortInfo const &port : QSerialPortInfo::availablePorts()) {
        // Qt reports an absent id as 0, so without this test a port with no USB ids would match a
        // locator built with zeros.
        if (!port.hasVendorIdentifier() || !port.hasProductIdentifier())
            continue;
        // Both ids are compared exactly; 0 is no wildcard here.
        if (port.vendorIdentifier() != m_vendorId || port.productIdentifier() != m_productId)
            continue;
        locations << QStringList{QStringLiteral("SRL"), format_usb_id(port.vendorIdentifier()),
                                 format_usb_id(port.productIdentifier()), port.portName(),
                                 port.systemLocation()}
                         .join(QStringLiteral("::"));
    }
    return locations;
}

} // namespace fwup
