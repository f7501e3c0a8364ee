/*
 * Parses and checks the location strings that name a device, whose fields are separated by a
 * double colon. Each try_split overload claims one leading tag and turns down other tags silently,
 * so that a caller can try them in turn. Fields are written to info as they are parsed, so after a
 * false result info may be partly filled and must not be used. The split_and_validate functions
 * convert nothing: they check the text of the fields and return them, or an empty list.
 */
#include "fwup/device/locators/detector_location_string.h"

#include "fwup/platform/platform.h"

#include <QDebug>
#include <QRegularExpression>

namespace fwup {

namespace {

QString const kSeparator = QStringLiteral("::");

QStringList splitLocation(QString const &location)
{
    // Empty parts are kept so that positions and counts hold: "HID::::0x10D1::p" gives four
    // fields, the second one empty. Even an empty string gives one empty field, which is why the
    // callers may use first() before checking the size.
    return location.split(kSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

bool toUInt16(QString const &text, int base, uint16_t &value)
{
    bool ok = false;
    uint const number = text.toUInt(&ok, base);
    // The text is read as a wider number first, so 65535 passes and 65536 is refused instead of
    // wrapping to 0. On failure value keeps what it held.
    if (!ok || number > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(number);
    return true;
}

// Callers check the field count first, as at() needs indexes 1 and 2 to exist. Base 16 takes the
// 0x prefix or goes without it: "0x10D1" and "10D1" both give 4305.
bool splitUsbIds(QStringList const &fields, uint16_t &vid, uint16_t &pid)
{
    if (!toUInt16(fields.at(1), 16, vid)) {
        qDebug() << "Cannot convert VID string to quint16.";
        return false;
    }
    if (!toUInt16(fields.at(2), 16, pid)) {
        qDebug() << "Cannot convert PID string to quint16.";
        return false;
    }
    return true;
}

bool matches(QString const &pattern, QString const &text)
{
    QRegularExpression const expression(pattern, QRegularExpression::CaseInsensitiveOption);
    // A match anywhere in the text counts, so a pattern that must cover the whole field has to
    // carry its own ^ and $.
    return expression.match(text).hasMatch();
}

} // namespace

QString format_usb_id(uint16_t id)
{
    // Padded with zeros to four digits, in lower case: 31 gives "0x001f". The HID check below
    // accepts that form because matches() ignores case.
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
}

bool is_ipv4_address_text(QString const &text)
{
    // Each octet is 0 to 255 in one to three digits, leading zeros allowed: "010" passes, "256"
    // does not.
    return matches(QStringLiteral("^(([01]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])\\.){3}"
                                  "([01]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])$"),
                   text);
}

bool try_split_detector_location_string(QString const &location, HidLocationInfo &info)
{
    QStringList const fields = splitLocation(location);
    if (fields.first() != QLatin1String("HID"))
        return false;
    // The count is exact, so a path that itself contained the separator would be refused here, not
    // cut short.
    if (fields.size() != 4) {
        qDebug() << "HID detector location information is Invalid";
        return false;
    }
    if (!splitUsbIds(fields, info.vid, info.pid))
        return false;
    info.path = fields.at(3);
    return true;
}

bool try_split_detector_location_string(QString const &location, SerialLocationInfo &info)
{
    QStringList const fields = splitLocation(location);
    if (fields.first() != QLatin1String("SRL"))
        return false;
    if (fields.size() != 5) {
        qDebug() << "Serial detector location information is Invalid";
        return false;
    }
    if (!splitUsbIds(fields, info.vid, info.pid))
        return false;
    info.portName = fields.at(3);
    info.systemLocation = fields.at(4);
    return true;
}

bool try_split_detector_location_string(QString const &location, TcpLocationInfo &info)
{
    QStringList const fields = splitLocation(location);
    if (fields.first() != QLatin1String("TCP_CLIENT"))
        return false;
    if (fields.size() != 3) {
        qDebug() << "TCP location information is Invalid";
        return false;
    }
    QString const &address = fields.at(1);
    if (address.isEmpty()) {
        qDebug() << "No address is provided!" << address;
        return false;
    }
    if (!is_ipv4_address_text(address)) {
        qDebug() << "Bad address supplied" << address;
        return false;
    }
    if (!toUInt16(fields.at(2), 10, info.port)) {
        qDebug() << "Cannot convert Port string to quint16" << fields.at(2);
        return false;
    }
    // Decimal numbers throughout: a leading zero does not make an octet octal.
    QStringList octets = address.split(QLatin1Char('.'));
    // toUInt() reads base 10 by default, so an octet written "010" becomes "10" before
    // QHostAddress parses the text.
    for (QString &octet : octets)
        octet = QString::number(octet.toUInt());
    info.address = QHostAddress(octets.join(QLatin1Char('.')));
    return true;
}

bool try_split_detector_location_string(QString const &location, TunnelInfo &info)
{
    QStringList fields = splitLocation(location);
    if (fields.first() != QLatin1String("TNLV3"))
        return false;
    // Only a minimum, since what follows the first four fields is a location string of its own
    // with any number of fields.
    if (fields.size() < 4) {
        qDebug() << "Tunnel location information is Invalid";
        return false;
    }
    if (!toUInt16(fields.at(1), 10, info.tunnelPort)) {
        qDebug() << "Invalid tunnel port information provided!" << fields.at(1);
        return false;
    }
    if (fields.at(2) == QLatin1String("IN")) {
        info.facet = TunnelInfo::FACET_IN;
    } else if (fields.at(2) == QLatin1String("OUT")) {
        info.facet = TunnelInfo::FACET_OUT;
    } else {
        qDebug() << "Invalid facet information" << fields.at(2);
        return false;
    }
    if (!toUInt16(fields.at(3), 10, info.forwardingPort)) {
        qDebug() << "Invalid forwarding port information provided!" << fields.at(3);
        return false;
    }
    // With the tunnel's own fields removed, the rest is joined again:
    // "TNLV3::9000::IN::9001::HID::0x10D1" leaves "HID::0x10D1". The inner location is not checked
    // here, and may be another tunnel.
    fields.erase(fields.begin(), fields.begin() + 4);
    info.location = fields.join(kSeparator);
    // Exactly four fields leave nothing to join, which is refused without a log message although
    // the ports and facet are already set.
    return !info.location.isEmpty();
}

namespace hid {

// Stricter than the HID overload above: an ID needs its 0x and exactly four hex digits, so "0x1F"
// converts there but fails here, and the path must have the USB_ form. A wrong tag is logged here
// too.
QStringList split_and_validate_detector_location_string(QString const &location)
{
    QStringList const fields = splitLocation(location);
    if (fields.size() != 4) {
        qDebug() << "HID detector location information is Invalid";
        return {};
    }
    if (fields.at(0) != QLatin1String("HID")) {
        qDebug() << "This is not a valid HID detector!";
        return {};
    }
    QString const id = QStringLiteral("^0x[0-9A-F]{4}$");
    if (!matches(id, fields.at(1))) {
        qDebug() << "VID is not valid for this detector";
        return {};
    }
    if (!matches(id, fields.at(2))) {
        qDebug() << "PID is not valid for this detector";
        return {};
    }
    if (!matches(QStringLiteral("^USB_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{8}$"), fields.at(3))) {
        qDebug() << "Platform-specific device path is not valid!";
        return {};
    }
    return fields;
}

} // namespace hid

namespace msd {

QStringList split_and_validate_detector_location_string(QString const &location)
{
    QStringList const fields = splitLocation(location);
    if (fields.size() != 3) {
        qDebug() << "Detector information not valid";
        return {};
    }
    if (fields.at(0) != QLatin1String("TVX")) {
        qDebug() << "This is not a valid TVX detector!";
        return {};
    }
    // The platform supplies both the directory pattern and the message logged when it does not
    // match.
    Platform::DirectoryRule const rule = Platform::fileLocationDirectoryRule();
    if (!matches(rule.pattern, fields.at(1))) {
        qDebug() << rule.failureMessage << fields.at(1);
        return {};
    }
    // The suffix is compared with case, unlike the directory: a name ending in ".tvx" is refused.
    if (!fields.at(2).endsWith(QLatin1String(".TVX"), Qt::CaseSensitive)) {
        qDebug() << "File is not a '.TVX' file:" << fields.at(2);
        return {};
    }
    return fields;
}

} // namespace msd

} // namespace fwup
