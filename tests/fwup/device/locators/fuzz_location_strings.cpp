// Arbitrary text as a location string for every parser. Whatever a parser accepts, the location
// written again from its parts (in the locators' own form) must parse to the same parts; the
// validating splitters may only give back the fields of the text they were given. The first byte
// chooses how the rest becomes text: UTF-8 (even) or raw UTF-16 code units (odd), so that lone
// surrogates and NULs are tried too.
#include "fwup/device/locators/detector_location_string.h"
#include "tests/support/fuzz_support.h"

#include <QString>
#include <QtGlobal>

#include <cstring>

namespace {

using namespace fwup;


QString const separator = QStringLiteral("::");

void checkLocation(QString const &location, int depth)
{
    HidLocationInfo hid;
    if (try_split_detector_location_string(location, hid)) {
        QString const again = QStringList{"HID", format_usb_id(hid.vid), format_usb_id(hid.pid), hid.path}.join(separator);
        HidLocationInfo parsed;
        fuzz_check(try_split_detector_location_string(again, parsed));
        fuzz_check(parsed.vid == hid.vid && parsed.pid == hid.pid && parsed.path == hid.path);
    }
    SerialLocationInfo serial;
    if (try_split_detector_location_string(location, serial)) {
        QString const again = QStringList{"SRL", format_usb_id(serial.vid), format_usb_id(serial.pid), serial.portName,
                                          serial.systemLocation}
                                  .join(separator);
        SerialLocationInfo parsed;
        fuzz_check(try_split_detector_location_string(again, parsed));
        fuzz_check(parsed.vid == serial.vid && parsed.pid == serial.pid && parsed.portName == serial.portName
              && parsed.systemLocation == serial.systemLocation);
    }
    TcpLocationInfo tcp;
    if (try_split_detector_location_string(location, tcp)) {
        fuzz_check(tcp.address.protocol() == QAbstractSocket::IPv4Protocol);
        QString const again = QStringList{"TCP_CLIENT", tcp.address.toString(), QString::number(tcp.port)}.join(separator);
        TcpLocationInfo parsed;
        fuzz_check(try_split_detector_location_string(again, parsed));
        fuzz_check(parsed.address == tcp.address && parsed.port == tcp.port);
    }
    TunnelInfo tunnel;
    if (try_split_detector_location_string(location, tunnel)) {
        fuzz_check(tunnel.facet == TunnelInfo::FACET_IN || tunnel.facet == TunnelInfo::FACET_OUT);
        fuzz_check(!tunnel.location.isEmpty());
        QString const again = QStringList{"TNLV3", QString::number(tunnel.tunnelPort),
                                          tunnel.facet == TunnelInfo::FACET_IN ? "IN" : "OUT",
                                          QString::number(tunnel.forwardingPort), tunnel.location}
                                  .join(separator);
        TunnelInfo parsed;
        fuzz_check(try_split_detector_location_string(again, parsed));
        fuzz_check(parsed.tunnelPort == tunnel.tunnelPort && parsed.facet == tunnel.facet
              && parsed.forwardingPort == tunnel.forwardingPort && parsed.location == tunnel.location);
        if (depth < 4)
            checkLocation(tunnel.location, depth + 1);
    }
    for (QStringList const &fields : {hid::split_and_validate_detector_location_string(location),
                                      msd::split_and_validate_detector_location_string(location)}) {
        if (!fields.isEmpty())
            fuzz_check(fields.join(separator) == location);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    fuzz_silence_messages();
    if (size == 0)
        return 0;
    QString location;
    if (data[0] % 2 == 0) {
        location = QString::fromUtf8(reinterpret_cast<char const *>(data + 1), int(size - 1));
    } else {
        location.resize(int((size - 1) / 2));
        std::memcpy(location.data(), data + 1, size_t(location.size()) * 2);
    }
    checkLocation(location, 0);
    return 0;
}
