/*
 * Feeds location strings to the overloads of try_split_detector_location_string, to the two
 * validating splitters and to TcpDetectorLocator, and compares both the parts they give back and
 * the messages they emit. Qt Test runs a test once for each row of the function that shares its
 * name plus "_data", and the type of the info object passed in picks the parser. The message
 * capture is created before the call under test, since it can only hold what is emitted while it
 * lives. A string with another form's token is expected to be refused silently by the parsers,
 * while a recognised token with bad fields mostly names its problem.
 */
#include "tests/support/message_capture.h"

#include "fwup/device/locators/detector_location_string.h"
#include "fwup/device/locators/tcp_detector_locator.h"

#include <QtTest>

using namespace fwup;

// Qt Test finds the private slots through the meta-object and pairs them by name, so renaming a
// test means renaming its "_data" slot as well.
class TestDetectorLocationString : public QObject
{
    Q_OBJECT

private slots:
    void hidForm_data();
    void hidForm();
    void serialForm_data();
    void serialForm();
    void tcpForm_data();
    void tcpForm();
    void tunnelForm_data();
    void tunnelForm();
    void nestedTunnelKeepsInnerSeparators();
    void hidValidator_data();
    void hidValidator();
    void fileValidator_data();
    void fileValidator();
    void tcpLocator_data();
    void tcpLocator();
    void usbIdFormat_data();
    void usbIdFormat();
};

namespace {
// These texts are compared whole, so a reworded message in the parsers has to be changed here too.
// The VID and PID texts serve the HID and serial tables, the first one the HID parser and the HID
// validator.
QString const kInvalidHid = QStringLiteral("HID detector location information is Invalid");
QString const kBadVid = QStringLiteral("Cannot convert VID string to quint16.");
QString const kBadPid = QStringLiteral("Cannot convert PID string to quint16.");
} // namespace

// The zeros and empty path in refused rows only fill the columns; hidForm() compares these values
// for accepted rows alone.
void TestDetectorLocationString::hidForm_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("vid");
    QTest::addColumn<uint>("pid");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("as written") << "HID::0xf055::0x10a0::/dev/hidraw3" << true << 0xF055u << 0x10A0u
                                << "/dev/hidraw3" << QStringList{};
    QTest::newRow("upper-case digits") << "HID::0xF055::0x10A0::p" << true << 0xF055u << 0x10A0u << "p"
                                       << QStringList{};
    QTest::newRow("no prefix") << "HID::f055::10a0::p" << true << 0xF055u << 0x10A0u << "p"
                               << QStringList{};
    // Ids are read as hexadecimal with or without "0x", and the parser asks for no fixed number of
    // digits. hidValidator_data() holds the stricter rule.
    QTest::newRow("short ids") << "HID::1::0x0::p" << true << 1u << 0u << "p" << QStringList{};
    // The trailing separator yields a fourth, empty field, so the field count is right and the
    // empty path is accepted.
    QTest::newRow("empty path") << "HID::0xf055::0x10d8::" << true << 0xF055u << 0x10D8u << ""
                                << QStringList{};
    QTest::newRow("macOS path") << "HID::0xf055::0x10a0::USB_f055_10a0_14200000" << true << 0xF055u
                                << 0x10A0u << "USB_f055_10a0_14200000" << QStringList{};

    // 0x10000 is 65536, one more than a quint16 can hold.
    QTest::newRow("pid above 16 bits") << "HID::0xf055::0x10000::p" << false << 0u << 0u << ""
                                       << QStringList{kBadPid};
    // Cut down to 16 bits, 0x1f055 would become 0xf055 and look like a good id, so the parser has
    // to refuse it rather than truncate.
    QTest::newRow("vid above 16 bits") << "HID::0x1f055::0x10a0::p" << false << 0u << 0u << ""
                                       << QStringList{kBadVid};
    QTest::newRow("vid not hex") << "HID::0xg055::0x10a0::p" << false << 0u << 0u << ""
                                 << QStringList{kBadVid};
    QTest::newRow("vid negative") << "HID::-1::0x10a0::p" << false << 0u << 0u << ""
                                  << QStringList{kBadVid};
    // This splits into "HID", "", "0x10a0" and "p". The count of four is right, so the complaint
    // is about the VID and not about the form.
    QTest::newRow("vid empty") << "HID::::0x10a0::p" << false << 0u << 0u << "" << QStringList{kBadVid};
    QTest::newRow("pid bare prefix") << "HID::0xf055::0x::p" << false << 0u << 0u << ""
                                     << QStringList{kBadPid};
    // The HID form has exactly four fields. A path that contains "::" is therefore refused and not
    // joined again, unlike the inner location of a tunnel.
    QTest::newRow("fifth field") << "HID::0xf055::0x10a0::p::x" << false << 0u << 0u << ""
                                 << QStringList{kInvalidHid};
    QTest::newRow("path with separator") << "HID::0xf055::0x10a0::a::b::c" << false << 0u << 0u << ""
                                         << QStringList{kInvalidHid};
    QTest::newRow("three fields") << "HID::0xf055::0x10a0" << false << 0u << 0u << ""
                                  << QStringList{kInvalidHid};
    // The token alone is enough to be taken as an attempt at the HID form, so the wrong field
    // count is reported.
    QTest::newRow("token only") << "HID" << false << 0u << 0u << "" << QStringList{kInvalidHid};

    // From here on the first field is not exactly "HID". The parser returns false without a
    // message, which lets a caller offer it strings of other forms without noise.
    QTest::newRow("lower-case token") << "hid::0xf055::0x10a0::p" << false << 0u << 0u << ""
                                      << QStringList{};
    QTest::newRow("token with blank") << " HID::0xf055::0x10a0::p" << false << 0u << 0u << ""
                                      << QStringList{};
    QTest::newRow("serial form") << "SRL::0xf055::0x10a0::ttyUSB0::/dev/ttyUSB0" << false << 0u << 0u
                                 << "" << QStringList{};
    QTest::newRow("empty") << "" << false << 0u << 0u << "" << QStringList{};
    // Without a "::" the whole text is a single field, and that field differs from the token.
    QTest::newRow("single colon") << "HID:0xf055:0x10a0:p" << false << 0u << 0u << "" << QStringList{};
}

// Both message lists must equal the row's list, so a message that turns up in only one of them
// fails the test.
void TestDetectorLocationString::hidForm()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);
    QFETCH(QStringList, messages);

    MessageCapture log;
    HidLocationInfo info;
    QCOMPARE(try_split_detector_location_string(location, info), ok);
    QCOMPARE(log.debugLines(), messages);
    QCOMPARE(log.lines(), messages);
    if (ok) {
        // QTEST fetches the named column of the current row and needs the same type on both sides,
        // hence the widening of the 16-bit ids to uint.
        QTEST(uint(info.vid), "vid");
        QTEST(uint(info.pid), "pid");
        QTEST(info.path, "path");
    }
}

// The serial form has five fields: token, VID, PID, port name and system location. The ids follow
// the same rules as in the HID form.
void TestDetectorLocationString::serialForm_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("vid");
    QTest::addColumn<uint>("pid");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("systemLocation");
    QTest::addColumn<QStringList>("messages");

    QString const invalid = QStringLiteral("Serial detector location information is Invalid");
    QTest::newRow("as written") << "SRL::0x0403::0x1300::ttyUSB0::/dev/ttyUSB0" << true << 0x0403u
                                << 0x1300u << "ttyUSB0" << "/dev/ttyUSB0" << QStringList{};
    // The prefix may be "0X" or absent, so "10B3" gives 0x10b3. After C++ unescaping the last
    // field is \\.\COM3, whose single backslashes and dot must come through unchanged.
    QTest::newRow("mixed case ids") << "SRL::0X0403::10B3::COM3::\\\\.\\COM3" << true << 0x0403u
                                    << 0x10B3u << "COM3" << "\\\\.\\COM3" << QStringList{};
    // "SRL::0::0::::" splits into "SRL", "0", "0", "" and "", which is the required five, so both
    // names may be empty.
    QTest::newRow("empty names") << "SRL::0::0::::" << true << 0u << 0u << "" << "" << QStringList{};
    QTest::newRow("four fields") << "SRL::0x0403::0x1300::ttyUSB0" << false << 0u << 0u << "" << ""
                                 << QStringList{invalid};
    QTest::newRow("six fields") << "SRL::0x0403::0x1300::a::b::c" << false << 0u << 0u << "" << ""
                                << QStringList{invalid};
    QTest::newRow("bad vid") << "SRL::0xzz::0x1300::a::b" << false << 0u << 0u << "" << ""
                             << QStringList{kBadVid};
    // 0x13000 is 77824 and does not fit 16 bits. The VID before it is good, so the PID message is
    // the one expected.
    QTest::newRow("bad pid") << "SRL::0x0403::0x13000::a::b" << false << 0u << 0u << "" << ""
                             << QStringList{kBadPid};
    QTest::newRow("lower-case token") << "srl::0x0403::0x1300::a::b" << false << 0u << 0u << "" << ""
                                      << QStringList{};
    QTest::newRow("HID form") << "HID::0xf055::0x10a0::p" << false << 0u << 0u << "" << ""
                              << QStringList{};
}

void TestDetectorLocationString::serialForm()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);

    MessageCapture log;
    SerialLocationInfo info;
    QCOMPARE(try_split_detector_location_string(location, info), ok);
    QTEST(log.lines(), "messages");
    if (ok) {
        QTEST(uint(info.vid), "vid");
        QTEST(uint(info.pid), "pid");
        QTEST(info.portName, "portName");
        QTEST(info.systemLocation, "systemLocation");
    }
}

// The TCP form has three fields: token, IPv4 address and port. The quotation marks around the
// offending value are part of the expected message.
void TestDetectorLocationString::tcpForm_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("port");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("plain") << "TCP_CLIENT::192.168.1.10::5000" << true << "192.168.1.10" << 5000u
                           << QStringList{};
    QTest::newRow("edges") << "TCP_CLIENT::0.0.0.0::65535" << true << "0.0.0.0" << 65535u
                           << QStringList{};
    // Octets are decimal even with leading zeros: "010" gives 10, where an octal reading would
    // give 8. Port 0 is accepted as well.
    QTest::newRow("leading zeros") << "TCP_CLIENT::010.001.000.255::0" << true << "10.1.0.255" << 0u
                                   << QStringList{};
    QTest::newRow("octet 256") << "TCP_CLIENT::192.168.1.256::5000" << false << "" << 0u
                               << QStringList{"Bad address supplied \"192.168.1.256\""};
    QTest::newRow("three octets") << "TCP_CLIENT::192.168.1::5000" << false << "" << 0u
                                  << QStringList{"Bad address supplied \"192.168.1\""};
    QTest::newRow("host name") << "TCP_CLIENT::localhost::5000" << false << "" << 0u
                               << QStringList{"Bad address supplied \"localhost\""};
    QTest::newRow("four-digit octet") << "TCP_CLIENT::1000.1.1.1::5000" << false << "" << 0u
                                      << QStringList{"Bad address supplied \"1000.1.1.1\""};
    // The empty middle field still counts, so there are three fields and the address gets its own
    // message instead of the one for a wrong form.
    QTest::newRow("no address") << "TCP_CLIENT::::5000" << false << "" << 0u
                                << QStringList{"No address is provided! \"\""};
    QTest::newRow("port not a number") << "TCP_CLIENT::192.168.1.1::x" << false << "" << 0u
                                       << QStringList{"Cannot convert Port string to quint16 \"x\""};
    QTest::newRow("port above 16 bits") << "TCP_CLIENT::192.168.1.1::65536" << false << "" << 0u
                                        << QStringList{"Cannot convert Port string to quint16 \"65536\""};
    // Unlike the USB ids, a port is read as decimal only, so "0x10" is refused and not taken as
    // 16.
    QTest::newRow("port hexadecimal") << "TCP_CLIENT::192.168.1.1::0x10" << false << "" << 0u
                                      << QStringList{"Cannot convert Port string to quint16 \"0x10\""};
    QTest::newRow("missing port") << "TCP_CLIENT::192.168.1.1" << false << "" << 0u
                                  << QStringList{"TCP location information is Invalid"};
    QTest::newRow("extra field") << "TCP_CLIENT::192.168.1.1::5000::x" << false << "" << 0u
                                 << QStringList{"TCP location information is Invalid"};
    QTest::newRow("other token") << "TCP::192.168.1.1::5000" << false << "" << 0u << QStringList{};
}

void TestDetectorLocationString::tcpForm()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);

    MessageCapture log;
    TcpLocationInfo info;
    QCOMPARE(try_split_detector_location_string(location, info), ok);
    QTEST(log.lines(), "messages");
    if (ok) {
        QFETCH(QString, address);
        QCOMPARE(info.address.toString(), address);
        QTEST(uint(info.port), "port");
    }
}

// The facet column holds the number of the enumerator: the IN rows expect 0 and the OUT row
// expects 1.
void TestDetectorLocationString::tunnelForm_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("tunnelPort");
    QTest::addColumn<uint>("facet");
    QTest::addColumn<uint>("forwardingPort");
    QTest::addColumn<QString>("inner");
    QTest::addColumn<QStringList>("messages");

    QString const hid = QStringLiteral("HID::0xf055::0x10a0::/dev/hidraw0");
    QTest::newRow("IN over HID") << "TNLV3::3::IN::7::" + hid << true << 3u << 0u << 7u << hid
                                 << QStringList{};
    QTest::newRow("OUT") << "TNLV3::65535::OUT::0::X" << true << 65535u << 1u << 0u << "X"
                         << QStringList{};
    // Everything after the fourth separator is the inner location, separators included. Behind
    // "TNLV3::1::IN::2::" the text "::" is left over, and it is not empty, so it is accepted as it
    // stands.
    QTest::newRow("inner keeps empty fields") << "TNLV3::1::IN::2::::" << true << 1u << 0u << 2u
                                              << "::" << QStringList{};
    // A tunnel without an inner location is refused without a message, whether the fifth field is
    // absent or, as in the next row, empty. Only fewer than four fields, as in "three fields"
    // below, are reported as a wrong form.
    QTest::newRow("no inner location") << "TNLV3::3::IN::7" << false << 0u << 0u << 0u << ""
                                       << QStringList{};
    QTest::newRow("empty inner location") << "TNLV3::3::IN::7::" << false << 0u << 0u << 0u << ""
                                          << QStringList{};
    // The facet is case-sensitive, just like the token.
    QTest::newRow("lower-case facet") << "TNLV3::3::in::7::X" << false << 0u << 0u << 0u << ""
                                      << QStringList{"Invalid facet information \"in\""};
    QTest::newRow("empty facet") << "TNLV3::3::::7::X" << false << 0u << 0u << 0u << ""
                                 << QStringList{"Invalid facet information \"\""};
    // 70000 would wrap to 4464 in 16 bits, so the range has to be checked before the value is
    // narrowed.
    QTest::newRow("tunnel port above 16 bits")
        << "TNLV3::70000::IN::7::X" << false << 0u << 0u << 0u << ""
        << QStringList{"Invalid tunnel port information provided! \"70000\""};
    QTest::newRow("tunnel port hexadecimal")
        << "TNLV3::0x3::IN::7::X" << false << 0u << 0u << 0u << ""
        << QStringList{"Invalid tunnel port information provided! \"0x3\""};
    QTest::newRow("forwarding port not a number")
        << "TNLV3::3::IN::seven::X" << false << 0u << 0u << 0u << ""
        << QStringList{"Invalid forwarding port information provided! \"seven\""};
    QTest::newRow("three fields") << "TNLV3::3::IN" << false << 0u << 0u << 0u << ""
                                  << QStringList{"Tunnel location information is Invalid"};
    QTest::newRow("lower-case token") << "tnlv3::3::IN::7::X" << false << 0u << 0u << 0u << ""
                                      << QStringList{};
}

void TestDetectorLocationString::tunnelForm()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);

    MessageCapture log;
    TunnelInfo info;
    QCOMPARE(try_split_detector_location_string(location, info), ok);
    QTEST(log.lines(), "messages");
    if (ok) {
        QTEST(uint(info.tunnelPort), "tunnelPort");
        QTEST(uint(info.facet), "facet");
        QTEST(uint(info.forwardingPort), "forwardingPort");
        QTEST(info.location, "inner");
    }
}

// Peels a tunnel inside a tunnel one layer per call. The outer parse must hand on
// "TNLV3::2::OUT::5::HID::..." character for character, because that text is the input of the next
// parse; a lost separator would only show up one layer further in.
void TestDetectorLocationString::nestedTunnelKeepsInnerSeparators()
{
    QString const hid = QStringLiteral("HID::0xf055::0x10d8::/dev/hidraw1");
    QString const middle = QStringLiteral("TNLV3::2::OUT::5::") + hid;

    TunnelInfo outer;
    QVERIFY(try_split_detector_location_string(QStringLiteral("TNLV3::1::IN::4::") + middle, outer));
    QCOMPARE(outer.location, middle);

    TunnelInfo inner;
    QVERIFY(try_split_detector_location_string(outer.location, inner));
    QCOMPARE(uint(inner.tunnelPort), 2u);
    QCOMPARE(uint(inner.facet), 1u);
    QCOMPARE(inner.location, hid);

    HidLocationInfo device;
    QVERIFY(try_split_detector_location_string(inner.location, device));
    QCOMPARE(uint(device.pid), 0x10D8u);
}

// The validator is stricter than the HID parser: "0x" and exactly four hexadecimal digits for each
// id, and a path of the USB_vid_pid_location kind. "f055" and "/dev/hidraw0" pass the parser but
// fail here.
void TestDetectorLocationString::hidValidator_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("valid") << "HID::0xf055::0x10a0::USB_f055_10a0_14200000" << true << QStringList{};
    // Letter case is free in the prefix, the digits and the "USB" of the path, and the fields come
    // back as they were written, not normalised.
    QTest::newRow("upper case and 0X") << "HID::0XF055::0x10A0::usb_F055_10A0_ABCDEF01" << true
                                       << QStringList{};
    QTest::newRow("three fields") << "HID::0xf055::0x10a0" << false << QStringList{kInvalidHid};
    // With four fields the count fits, so it is the token that is reported. Unlike the parser, the
    // validator does not stay silent about another form.
    QTest::newRow("other form, four fields")
        << "TNLV3::3::IN::7" << false << QStringList{"This is not a valid HID detector!"};
    QTest::newRow("lower-case token") << "hid::0xf055::0x10a0::USB_f055_10a0_14200000" << false
                                      << QStringList{"This is not a valid HID detector!"};
    QTest::newRow("vid without prefix") << "HID::f055::0x10a0::USB_f055_10a0_14200000" << false
                                        << QStringList{"VID is not valid for this detector"};
    QTest::newRow("vid three digits") << "HID::0xf05::0x10a0::USB_f055_10a0_14200000" << false
                                      << QStringList{"VID is not valid for this detector"};
    QTest::newRow("pid five digits") << "HID::0xf055::0x10a00::USB_f055_10a0_14200000" << false
                                     << QStringList{"PID is not valid for this detector"};
    QTest::newRow("Linux path") << "HID::0xf055::0x10a0::/dev/hidraw0" << false
                                << QStringList{"Platform-specific device path is not valid!"};
    // The location id at the end needs eight digits, and "1420000" has seven.
    QTest::newRow("short location id") << "HID::0xf055::0x10a0::USB_f055_10a0_1420000" << false
                                       << QStringList{"Platform-specific device path is not valid!"};
}

// Success is told by the returned list alone: the unchanged fields of the text, or an empty list
// on refusal.
void TestDetectorLocationString::hidValidator()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);

    MessageCapture log;
    QStringList const fields = hid::split_and_validate_detector_location_string(location);
    QTEST(log.lines(), "messages");
    QCOMPARE(fields, ok ? location.split("::") : QStringList{});
}

void TestDetectorLocationString::fileValidator_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages");

    // The rows of the build's directory rule, and those that need a directory it takes, are the
    // platform layer's (tests/fwup/platform).
    QTest::newRow("lower-case token") << "tvx::/media::A.TVX" << false
                                      << QStringList{"This is not a valid TVX detector!"};
    // The file form has three fields, so a directory containing "::" makes four and is refused.
    QTest::newRow("four fields") << "TVX::/a::b::A.TVX" << false
                                 << QStringList{"Detector information not valid"};
    // The token is wrong here too, yet the message about the form is expected: the field count is
    // checked before the token.
    QTest::newRow("HID form") << "HID::0xf055::0x10a0::p" << false
                              << QStringList{"Detector information not valid"};
}

void TestDetectorLocationString::fileValidator()
{
    QFETCH(QString, location);
    QFETCH(bool, ok);

    MessageCapture log;
    QStringList const fields = msd::split_and_validate_detector_location_string(location);
    QTEST(log.lines(), "messages");
    QCOMPARE(fields, ok ? location.split("::") : QStringList{});
}

// The locator only yields a location for an IPv4 address. Refused addresses give an empty list and
// the same messages as the TCP parser.
void TestDetectorLocationString::tcpLocator_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("port");
    QTest::addColumn<QStringList>("locations");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("address") << "10.0.0.7" << 80u << QStringList{"TCP_CLIENT::10.0.0.7::80"}
                             << QStringList{};
    QTest::newRow("port zero") << "10.0.0.7" << 0u << QStringList{"TCP_CLIENT::10.0.0.7::0"}
                               << QStringList{};
    QTest::newRow("empty") << "" << 80u << QStringList{} << QStringList{"No address is provided! \"\""};
    QTest::newRow("not IPv4") << "detector.local" << 80u << QStringList{}
                              << QStringList{"Bad address supplied \"detector.local\""};
    QTest::newRow("separator inside") << "10.0.0.7::1" << 80u << QStringList{}
                                      << QStringList{"Bad address supplied \"10.0.0.7::1\""};
}

void TestDetectorLocationString::tcpLocator()
{
    QFETCH(QString, address);
    QFETCH(uint, port);
    QFETCH(QStringList, locations);

    MessageCapture log;
    // The capture already lives at this point, so a message counts whether it comes from the
    // constructor or from the query.
    TcpDetectorLocator locator(address, static_cast<uint16_t>(port));
    QCOMPARE(locator.getConnectedDetectors(), locations);
    QTEST(log.lines(), "messages");

    // What the locator writes, the parser must read back with the same port. This runs after the
    // message check, so the parser's own output cannot disturb that comparison. Rows with no
    // location skip the loop.
    for (QString const &location : locations) {
        TcpLocationInfo info;
        QVERIFY(try_split_detector_location_string(location, info));
        QCOMPARE(uint(info.port), port);
    }
}

// The text is "0x" and four lower-case digits, padded with zeros: 0x1A gives "0x001a". That is
// also the shape the HID validator asks for.
void TestDetectorLocationString::usbIdFormat_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "0x0000";
    QTest::newRow("padded") << 0x1Au << "0x001a";
    QTest::newRow("lower case") << 0xF055u << "0xf055";
    QTest::newRow("max") << 0xFFFFu << "0xffff";
}

void TestDetectorLocationString::usbIdFormat()
{
    QFETCH(uint, id);
    // The cast drops everything above 16 bits, so rows must stay at or below 0xFFFF.
    QTEST(format_usb_id(static_cast<uint16_t>(id)), "text");
}

// The guiless main sets up a QCoreApplication, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDetectorLocationString)
#include "tst_detector_location_string.moc"
