/*
 * Lists devices through hidapi and turns each into a four-field location string, with the ids and
 * the path read from the list entry.
 */
#include "fwup/device/locators/hid_detector_locator.h"

#include "fwup/device/locators/detector_location_string.h"

#include <hidapi/hidapi.h>

namespace fwup {

HidDetectorLocator::HidDetectorLocator(uint16_t vendorId, uint16_t productId)
    : m_vendorId(vendorId)
    , m_productId(productId)
{
}

QStringList HidDetectorLocator::getConnectedDetectors()
{
    QStringList locations;
    // An id of 0 matches any device in hidapi, so the ids written below are the device's own.
    hid_device_info *const devices = hid_enumerate(m_vendorId, m_productId);
    for (hid_device_info const *device = devices; device != nullptr; device = device->next) {
        locations << QStringList{QStringLiteral("HID"), format_usb_id(device->vendor_id),
                                 format_usb_id(device->product_id),
                                 QString::fromUtf8(device->path ? device->path : "")}
                         .join(QStringLiteral("::"));
    }
    // The list is the caller's to free; its paths have been copied into strings by now.
    hid_free_enumeration(devices);
    return locations;
}

} // namespace fwup
