#pragma once

#include "fwup/device/locators/hid_location_info.h"
#include "fwup/device/locators/serial_location_info.h"
#include "fwup/device/locators/tcp_location_info.h"
#include "fwup/device/locators/tunnel_info.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace fwup {

// Location strings: fields joined by "::", the first one a transport token ("HID", "SRL",
// "TCP_CLIENT", "TNLV3") compared exactly. The parsers answer false without a message for a location
// of another transport and with at most one debug line for a malformed one; on false the record may
// be partly filled and must not be used.
bool try_split_detector_location_string(QString const &location, HidLocationInfo &info);
bool try_split_detector_location_string(QString const &location, SerialLocationInfo &info);
bool try_split_detector_location_string(QString const &location, TcpLocationInfo &info);
bool try_split_detector_location_string(QString const &location, TunnelInfo &info);

// "0x" and four lower-case hexadecimal digits, as the locators write vendor and product ids.
QString format_usb_id(uint16_t id);

// Matches a dotted IPv4 address of four numbers 0 to 255.
bool is_ipv4_address_text(QString const &text);

namespace hid {
// The four fields of a HID location with a "USB_vvvv_pppp_llllllll" device path, else an empty list.
QStringList split_and_validate_detector_location_string(QString const &location);
} // namespace hid

namespace msd {
// The three fields of a "TVX" file location (token, absolute directory, "*.TVX" file name), else an
// empty list.
QStringList split_and_validate_detector_location_string(QString const &location);
} // namespace msd

} // namespace fwup
