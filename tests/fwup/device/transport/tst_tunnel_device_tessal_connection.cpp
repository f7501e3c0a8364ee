/*
 * Checks how a tunnel connection carries frames through a parent device. Establishing it queues
 * two 0xF5 opening frames; after them raw frames and centre commands travel as 0xF4 frames, whose
 * payload is a header byte, the inner frame type and the inner payload. Received 0xF4 frames are
 * filtered by their header and unwrapped; the result goes to the handler of that poll, and to the
 * centre if the inner type is 0xFF. A tunnel may itself be the parent of another, in which case
 * the wrapping is applied twice.
 */
#include "connection_fixture.h"

#include "fwup/device/transport/tessal_connection.h"
#include "fwup/device/transport/tunnel_device_tessal_connection.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/software_version_command.h"

#include <QtTest>

using namespace fwup;
using tvsw::tessal::ControlCentre;
using tvsw::tessal::control::SoftwareVersionCommand;

namespace {

// An INF command, told apart from others by its patch number.
void queueVersionInf(ControlCentre &centre, uint8_t patch)
{
    auto const command = std::make_unique<SoftwareVersionCommand>(tvsw::tessal::control::Mode::INF);
    command->patch = patch;
    centre.queueCommand(command, 1);
}

} // namespace

class TestTunnelDeviceTessalConnection : public QObject
{
    Q_OBJECT

private slots:
    void openingFramesAndHeader_data();
    void openingFramesAndHeader();
    void receivedFrames_data();
    void receivedFrames();
    void queuedCommandsWrappedInOnePoll();
    void nestedTunnels();
};

void TestTunnelDeviceTessalConnection::openingFramesAndHeader_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("commandFrame");

    // The first number of the location goes into both opening payloads and into the low four bits
    // of the header; the second number only ends the second opening payload. Here 3 and 7 give 42
    // 03 a2, then 44 03 07, and the header 03.
    QTest::newRow("IN") << "TNLV3::3::IN::7::" << hexBytes("4203a2") << hexBytes("440307")
                        << hexBytes("03ff020003");
    // OUT changes nothing in the opening frames and adds 0x10 to the header: 03 becomes 13.
    QTest::newRow("OUT") << "TNLV3::3::OUT::7::" << hexBytes("4203a2") << hexBytes("440307")
                         << hexBytes("13ff020003");
    // Both 20 and 99 are above 15 and become 0f, because the header has four bits for the port.
    QTest::newRow("ports capped at 15") << "TNLV3::20::IN::99::" << hexBytes("420fa2")
                                        << hexBytes("440f0f") << hexBytes("0fff020003");
    QTest::newRow("port 15 itself") << "TNLV3::15::OUT::14::" << hexBytes("420fa2")
                                    << hexBytes("440f0e") << hexBytes("1fff020003");
    // The numbers are cut to eight bits before the cap is applied: 256 becomes 0 and 258 becomes
    // 2. With the cap first, both would have come out as 0f.
    QTest::newRow("low eight bits first") << "TNLV3::256::IN::258::" << hexBytes("4200a2")
                                          << hexBytes("440002") << hexBytes("00ff020003");
}

void TestTunnelDeviceTessalConnection::openingFramesAndHeader()
{
    QFETCH(QString, tunnel);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, commandFrame);

    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection(tunnel + device.location());
    QVERIFY(connection);
    ControlCentre centre;
    connection->setControlCentre(&centre);
    queueVersionGet(centre);
    // Queued after the command yet expected before it, the reverse of a plain connection, where
    // commands go ahead of raw frames.
    connection->send(0x20, "raw");

    QVERIFY(pollUntilDeviceHas(*connection, device, 4));
    // The raw frame shares the command's header byte. For port 3 and IN it is 03, then 20, then
    // the three letters.
    QByteArray raw = commandFrame.left(1) + char(0x20) + "raw";
    QCOMPARE(device.frames(), (QVector<Frame>{{0xF5, first}, {0xF5, second}, {0xF4, raw},
                                              {0xF4, commandFrame}}));
}

void TestTunnelDeviceTessalConnection::receivedFrames_data()
{
    QTest::addColumn<QString>("facet");
    // The u suffix on the values below matters: Qt Test checks at run time that a value has the
    // column's type, and a plain 0xF4 is an int.
    QTest::addColumn<uint>("frameType");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("toCentre");
    QTest::addColumn<QVector<Frame>>("toHandler");

    QByteArray const command = kVersionInf;
    QTest::newRow("command") << "IN" << 0xF4u << hexBytes("03ff") + command << true
                             << QVector<Frame>{{0xFF, command}};
    QTest::newRow("command on an OUT tunnel") << "OUT" << 0xF4u << hexBytes("03ff") + command << true
                                              << QVector<Frame>{{0xFF, command}};
    // e3 is 1110 0011 in binary. The top three bits are ignored, the direction bit 0x10 is clear
    // and the low four bits give port 3, so the frame is accepted.
    QTest::newRow("high bits ignored") << "IN" << 0xF4u << hexBytes("e3ff") + command << true
                                       << QVector<Frame>{{0xFF, command}};
    QTest::newRow("direction bit set, IN") << "IN" << 0xF4u << hexBytes("13ff") + command << false
                                           << QVector<Frame>{};
    // An OUT tunnel sends with header 13 but must not accept it: incoming frames need the
    // direction bit clear whichever way the tunnel was opened.
    QTest::newRow("direction bit set, OUT") << "OUT" << 0xF4u << hexBytes("13ff") + command << false
                                            << QVector<Frame>{};
    QTest::newRow("other port") << "IN" << 0xF4u << hexBytes("04ff") + command << false
                                << QVector<Frame>{};
    // A missing inner type is read as 0x00 with an empty payload, and the frame still reaches the
    // handler instead of being dropped.
    QTest::newRow("header only") << "IN" << 0xF4u << hexBytes("03") << false
                                 << QVector<Frame>{{0x00, {}}};
    QTest::newRow("header and type only") << "IN" << 0xF4u << hexBytes("03ff") << false
                                          << QVector<Frame>{{0xFF, {}}};
    // The payload is a valid command, but the inner type is not 0xFF, so the handler alone sees
    // it.
    QTest::newRow("inner raw frame") << "IN" << 0xF4u << hexBytes("0320") + command << false
                                     << QVector<Frame>{{0x20, command}};
    // Sent outside any tunnel, this belongs to the parent device and must not look like an answer
    // from the device behind it.
    QTest::newRow("outer device's own command") << "IN" << 0xFFu << command << false
                                                << QVector<Frame>{};
    QTest::newRow("opening frame type") << "IN" << 0xF5u << hexBytes("03ff") + command << false
                                        << QVector<Frame>{};
    // There is no header byte to read here, so the length has to be checked before the port.
    QTest::newRow("empty tunnelled frame") << "IN" << 0xF4u << QByteArray() << false
                                           << QVector<Frame>{};
}

void TestTunnelDeviceTessalConnection::receivedFrames()
{
    QFETCH(QString, facet);
    QFETCH(uint, frameType);
    QFETCH(QByteArray, payload);
    QFETCH(bool, toCentre);
    QFETCH(QVector<Frame>, toHandler);

    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection(
        QStringLiteral("TNLV3::3::%1::7::").arg(facet) + device.location());
    QVERIFY(connection);
    ControlCentre centre;
    int replies = 0;
    centre.setHandler<SoftwareVersionCommand>([&](std::unique_ptr<SoftwareVersionCommand> &&reply) {
        // On a mismatch this returns from the lambda alone, before the count goes up, and the test
        // body carries on.
        QCOMPARE(reply->patch, uint8_t(3));
        ++replies;
    });
    connection->setControlCentre(&centre);

    // The frame under test, then a marker frame that every tunnel on port 3 takes.
    device.sendFrame(uint8_t(frameType), payload);
    // Frames arrive in order, so once the marker is seen the frame before it has been dealt with.
    // Without a marker a dropped frame could not be told from a late one.
    device.sendFrame(0xF4, hexBytes("0377"));
    RecordingFrameHandler handler;
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(&handler),
                              !handler.frames.isEmpty() && handler.frames.last().first == 0x77),
                             kHangGuardMs);
    handler.frames.removeLast();
    QCOMPARE(handler.frames, toHandler);
    QCOMPARE(replies, toCentre ? 1 : 0);
}

void TestTunnelDeviceTessalConnection::queuedCommandsWrappedInOnePoll()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection("TNLV3::5::IN::1::" + device.location());
    QVERIFY(connection);
    ControlCentre centre;
    connection->setControlCentre(&centre);
    queueVersionInf(centre, 1);
    queueVersionInf(centre, 2);
    queueVersionInf(centre, 3);

    // A single poll must fetch all three commands from the centre; the false result of
    // nextOutgoingFrame() below shows that none was left for another poll.
    connection->poll();
    tvsw::tessal::StdVectorBuffer left;
    RecordingNotifier notifier;
    uint8_t type = 0;
    QVERIFY(!centre.nextOutgoingFrame(notifier, type, left));

    // Five frames are the two opening ones, at indexes 0 and 1, and the three commands in the
    // order of queueing.
    QVERIFY(pollUntilDeviceHas(*connection, device, 5));
    QVector<Frame> const frames = device.frames();
    QCOMPARE(frames.size(), 5);
    // 05 is the header for port 5 and ff the inner type. The command starts with 82 00 03, and the
    // patch number is the third byte after that.
    QCOMPARE(frames.at(2), Frame(0xF4, hexBytes("05ff8200030000010000")));
    QCOMPARE(frames.at(3), Frame(0xF4, hexBytes("05ff8200030000020000")));
    QCOMPARE(frames.at(4), Frame(0xF4, hexBytes("05ff8200030000030000")));
}

void TestTunnelDeviceTessalConnection::nestedTunnels()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    // The leftmost prefix is the tunnel whose frames are wrapped; the rest of the string, itself a
    // tunnel location, is its parent. Thus 42 01 a2 of type F5 leaves as an F4 frame holding 15 f5
    // 42 01 a2.
    auto connection = TessalConnection::establishConnection("TNLV3::1::IN::2::TNLV3::5::OUT::6::" +
                                                            device.location());
    QVERIFY(connection);
    ControlCentre centre;
    int replies = 0;
    centre.setHandler<SoftwareVersionCommand>(
        [&](std::unique_ptr<SoftwareVersionCommand> &&) { ++replies; });
    connection->setControlCentre(&centre);
    queueVersionGet(centre);

    // The inner tunnel opens first, then the outer one's frames travel inside it.
    QVERIFY(pollUntilDeviceHas(*connection, device, 5));
    QCOMPARE(device.frames(), (QVector<Frame>{{0xF5, hexBytes("4205a2")},
                                              {0xF5, hexBytes("440506")},
                                              {0xF4, hexBytes("15f54201a2")},
                                              {0xF4, hexBytes("15f5440102")},
                                              {0xF4, hexBytes("15f401ff") + kVersionGet}}));

    // A reply comes back through both headers.
    device.sendFrame(0xF4, hexBytes("05f401ff") + kVersionInf);
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(), replies == 1), kHangGuardMs);
}

QTEST_GUILESS_MAIN(TestTunnelDeviceTessalConnection)
#include "tst_tunnel_device_tessal_connection.moc"
