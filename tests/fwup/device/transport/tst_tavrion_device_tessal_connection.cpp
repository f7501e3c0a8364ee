/*
 * Checks which connection a location string yields when the registered factories are asked in
 * turn, and how a serial connection then moves frames. The registry scope must be in place before
 * establishConnection() is called, since the lookup goes through it. Outgoing frames come from
 * send() or from an attached ControlCentre and are read back at the device; incoming ones are seen
 * by the centre's handlers and by the frame handler given to poll(). Traffic advances in poll() or
 * pump(), so waiting for a result means polling in a loop.
 */
#include "connection_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/support/recording_factory.h"

#include "fwup/device/transport/tavrion_device_tessal_connection.h"
#include "fwup/device/transport/tessal_connection.h"
#include "fwup/device/transport/tunnel_device_tessal_connection.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/software_version_command.h"

#include <QtTest>

using namespace fwup;
using tvsw::tessal::ControlCentre;
using tvsw::tessal::control::SoftwareVersionCommand;

// Qt Test runs the private slots as tests and feeds the rows of hostileLocations_data() to
// hostileLocations(). Each test builds its own registry, so none depends on what another one
// registered.
class TestTavrionDeviceTessalConnection : public QObject
{
    Q_OBJECT

private slots:
    void noFactoryGivesNoConnection();
    void firstAcceptingFactoryWins();
    void tunnelLocationAsksNoFactory();
    void productWithoutCodecGivesNoConnection();
    void hostileLocations_data();
    void hostileLocations();

    void idlePollRunsOnePass();
    void pollRunsAtMostFivePasses();
    void commandsGoBeforeRawFrames();
    void rawFramesKeepTheirOrder();
    void receivedFramesReachCentreWhateverTheirType();
    void handlerSeesOnlyTheFramesOfItsPoll();
    void withoutCentreOnlyRawFramesFlow();
};

void TestTavrionDeviceTessalConnection::noFactoryGivesNoConnection()
{
    SerialDevice device;
    FactoryRegistryScope registry({});
    MessageCapture log;
    QVERIFY(!TessalConnection::establishConnection(device.location()));
    // Finding no factory is an ordinary outcome and must not be logged.
    QVERIFY(log.lines().isEmpty());
}

void TestTavrionDeviceTessalConnection::firstAcceptingFactoryWins()
{
    SerialDevice device;
    // A recorder created without an inner factory notes the location and yields no mechanism, so
    // the search moves on. The other two pass the request to a real serial factory.
    auto refusing = QSharedPointer<RecordingFactory>::create();
    auto accepting = QSharedPointer<RecordingFactory>::create(
        std::make_shared<SerialConnectionMechanismFactory>());
    auto later = QSharedPointer<RecordingFactory>::create(
        std::make_shared<SerialConnectionMechanismFactory>());
    FactoryRegistryScope registry({refusing, accepting, later});

    std::shared_ptr<TessalConnection> const connection =
        TessalConnection::establishConnection(device.location());
    QVERIFY(std::dynamic_pointer_cast<TavrionDeviceTessalConnection>(connection));
    QCOMPARE(refusing->asked, QStringList{device.location()});
    QCOMPARE(accepting->asked, QStringList{device.location()});
    // The search stops at the first mechanism it gets; asking further factories could open the
    // same port twice.
    QVERIFY(later->asked.isEmpty());

    // The connection speaks over the port the accepting factory opened.
    connection->send(0x20, "x");
    QVERIFY(pollUntilDeviceHas(*connection, device, 1));
    QCOMPARE(device.frames().first(), Frame(0x20, "x"));
}

void TestTavrionDeviceTessalConnection::tunnelLocationAsksNoFactory()
{
    SerialDevice device;
    auto factory = QSharedPointer<RecordingFactory>::create(
        std::make_shared<SerialConnectionMechanismFactory>());
    FactoryRegistryScope registry({factory});

    // The text after the fourth separator is a complete location of its own, here the serial
    // device's, and it is resolved through the same registry to get the parent.
    QString const tunnel = QStringLiteral("TNLV3::3::IN::7::") + device.location();
    QVERIFY(std::dynamic_pointer_cast<TunnelDeviceTessalConnection>(
        TessalConnection::establishConnection(tunnel)));
    // Only the tunnel's own parent, from the inner location, was asked for.
    QCOMPARE(factory->asked, QStringList{device.location()});

    // A tunnel whose inner location nothing serves is no connection at all.
    factory->asked.clear();
    QString const deadEnd = QStringLiteral("TNLV3::3::IN::7::HID::0xf055::0x10a0::none");
    QVERIFY(!TessalConnection::establishConnection(deadEnd));
    QCOMPARE(factory->asked, QStringList{"HID::0xf055::0x10a0::none"});

    // A malformed tunnel location goes to the factories like any other.
    factory->asked.clear();
    // The direction is matched by case. Had "in" been accepted, the factory would have been asked
    // for the inner "X"; the whole string on record shows that the location was not split.
    QVERIFY(!TessalConnection::establishConnection("TNLV3::3::in::7::X"));
    QCOMPARE(factory->asked, QStringList{"TNLV3::3::in::7::X"});
}

void TestTavrionDeviceTessalConnection::productWithoutCodecGivesNoConnection()
{
    SerialDevice device;
    auto later = QSharedPointer<RecordingFactory>::create();
    FactoryRegistryScope registry({serialFactory(), later});
    // The serial factory does answer for this product, and its answer ends the search although no
    // connection comes of it. That is why the second factory must not be asked.
    QVERIFY(!TessalConnection::establishConnection(device.location("0x0001")));
    QVERIFY(later->asked.isEmpty());
    // Gives bytes written during the failed attempt time to arrive, so that the empty list means
    // nothing was sent.
    QTest::qWait(20);
    QVERIFY(device.frames().isEmpty());
}

void TestTavrionDeviceTessalConnection::hostileLocations_data()
{
    QTest::addColumn<QString>("location");
    // An upper bound on log lines for the row, so that long or deeply nested input cannot flood
    // the log.
    QTest::addColumn<int>("maxLines");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("separators only") << QString("::").repeated(5000) << 0;
    // Two thousand tunnel prefixes around a location that no factory serves: resolving them has to
    // end quietly, with no connection and no log line.
    QTest::newRow("deep tunnel nesting") << QString("TNLV3::1::IN::1::").repeated(2000) + "X" << 0;
    // One line is allowed for three levels of tunnel, so the bad location at the centre may be
    // reported once but not again by each tunnel around it.
    QTest::newRow("tunnel to a bad location")
        << QString("TNLV3::1::IN::1::").repeated(3) + "SRL::x::0::a::b" << 1;
    // A well-formed serial location whose port does not exist: the open failure and its cause.
    QTest::newRow("long port name") << "SRL::0x0403::0x1300::/" + QString(100000, 'a') + "::b" << 2;
    // The explicit length carries the conversion past the NUL in the middle; without it the string
    // would end there and the row would test a shorter location.
    QTest::newRow("embedded nul") << QString::fromUtf8("SRL::0x0403::0x1300::\0/dev/null::x", 35) << 2;
    // The first digit of the vendor id is a full-width zero, a digit to Unicode but not to be
    // taken as part of a hexadecimal number.
    QTest::newRow("full-width digit") << QString::fromUtf8("SRL::０x0403::0x1300::порт::x") << 1;
}

void TestTavrionDeviceTessalConnection::hostileLocations()
{
    QFETCH(QString, location);
    QFETCH(int, maxLines);
    FactoryRegistryScope registry({serialFactory()});
    MessageCapture log;
    QVERIFY(!TessalConnection::establishConnection(location));
    // The text is cut at 500 characters because a logged location can be 100,000 characters long.
    QVERIFY2(log.lines().size() <= maxLines, qPrintable(log.lines().join('\n').left(500)));
}

void TestTavrionDeviceTessalConnection::idlePollRunsOnePass()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = std::dynamic_pointer_cast<TavrionDeviceTessalConnection>(
        TessalConnection::establishConnection(device.location()));
    QVERIFY(connection);
    ControlCentre centre;
    connection->setControlCentre(&centre);
    // pump() returns the number of passes it ran. A pass that finds nothing to do is counted and
    // ends the loop, so a limit of 5 gives 1 here, while a limit of 0 gives no pass at all.
    QCOMPARE(connection->pump(5), 1);
    QCOMPARE(connection->pump(0), 0);
}

void TestTavrionDeviceTessalConnection::pollRunsAtMostFivePasses()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = std::dynamic_pointer_cast<TavrionDeviceTessalConnection>(
        TessalConnection::establishConnection(device.location()));
    QVERIFY(connection);
    // The six frames differ in type (0x30 to 0x35) and payload, and together need more passes than
    // one poll may run.
    for (int i = 0; i < 6; ++i)
        connection->send(uint8_t(0x30 + i), QByteArray(1, char(i)));

    // Encode, write, encode, write, encode: two frames reach the wire, the third waits in tx. The
    // terminal hands on what was written in its own time; a third frame would have come with them.
    QCOMPARE(connection->pump(TavrionDeviceTessalConnection::kPassesPerPoll), 5);
    QTRY_VERIFY_WITH_TIMEOUT(device.frames().size() >= 2, kHangGuardMs);
    // The wait above ends as soon as the second frame arrives. This pause lets a wrongly written
    // third one show up before the exact count is checked.
    QTest::qWait(50);
    QCOMPARE(device.frames().size(), 2);

    // The next poll writes the waiting frame first, then encodes and writes two more.
    connection->poll();
    // The five passes of this poll are write, encode, write, encode, write: frames three, four and
    // five go out, which makes 5 at the device, and the sixth is still queued.
    QTRY_VERIFY_WITH_TIMEOUT(device.frames().size() >= 5, kHangGuardMs);
    QTest::qWait(50);
    QCOMPARE(device.frames().size(), 5);

    QVERIFY(pollUntilDeviceHas(*connection, device, 6));
    // With the sixth frame out both the queue and the transmit buffer are empty, so pump() is back
    // to its single idle pass.
    QCOMPARE(connection->pump(5), 1);
}

void TestTavrionDeviceTessalConnection::commandsGoBeforeRawFrames()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection(device.location());
    QVERIFY(connection);
    ControlCentre centre;
    connection->send(0x20, "raw");
    // The raw frame was queued first, this command before the centre is attached and the next one
    // after. Both commands are still expected ahead of the raw frame, so neither the time of
    // queueing nor that of attaching decides the order.
    queueVersionGet(centre);
    connection->setControlCentre(&centre);
    queueVersionGet(centre);

    QVERIFY(pollUntilDeviceHas(*connection, device, 3));
    QCOMPARE(device.frames(),
             (QVector<Frame>{{0xFF, kVersionGet}, {0xFF, kVersionGet}, {0x20, "raw"}}));
}

void TestTavrionDeviceTessalConnection::rawFramesKeepTheirOrder()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection(device.location());
    QVERIFY(connection);
    // The sizes run from an empty payload to 300 bytes. The types 0xF5 and 0xF4, which tunnels
    // use, get no special treatment on a plain connection.
    QVector<Frame> const sent{{0xF5, hexBytes("4203a2")}, {0xF5, hexBytes("440307")}, {0x01, {}},
                              {0xF4, QByteArray(300, '\x10')}};
    for (Frame const &frame : sent)
        connection->send(frame.first, frame.second);
    QVERIFY(pollUntilDeviceHas(*connection, device, sent.size()));
    QCOMPARE(device.frames(), sent);
}

void TestTavrionDeviceTessalConnection::receivedFramesReachCentreWhateverTheirType()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection(device.location());
    QVERIFY(connection);
    ControlCentre centre;
    QVector<int> versions;
    // The patch number is 3 in kVersionInf, so three decoded replies give the list 3, 3, 3.
    centre.setHandler<SoftwareVersionCommand>([&](std::unique_ptr<SoftwareVersionCommand> &&reply) {
        versions << reply->patch;
    });
    connection->setControlCentre(&centre);

    // The same payload goes out under three frame types. A plain connection does not filter by
    // type, whereas a tunnel gives its centre just those of inner type 0xFF.
    device.sendFrame(0xFF, kVersionInf);
    device.sendFrame(0xF4, kVersionInf);
    device.sendFrame(0x00, kVersionInf);
    RecordingFrameHandler handler;
    // The comma expression polls each time the condition is evaluated. Without that call nothing
    // would be read and the wait would run into its timeout.
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(&handler), versions.size() == 3), kHangGuardMs);
    QCOMPARE(versions, (QVector<int>{3, 3, 3}));
    // The handler gets the frames as well as the centre; neither takes them from the other.
    QCOMPARE(handler.frames, (QVector<Frame>{{0xFF, kVersionInf}, {0xF4, kVersionInf}, {0x00, kVersionInf}}));

    // Replies split over several reads are assembled by the codec across polls.
    device.sendFrame(0xFF, kVersionInf);
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(), versions.size() == 4), kHangGuardMs);
}

void TestTavrionDeviceTessalConnection::handlerSeesOnlyTheFramesOfItsPoll()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection(device.location());
    QVERIFY(connection);

    RecordingFrameHandler first;
    device.sendFrame(0x11, "one");
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(&first), !first.frames.isEmpty()), kHangGuardMs);

    // A frame decoded by a poll without a handler goes nowhere; the next handler sees only its own.
    ControlCentre centre;
    // This count is the only sign that a poll without a handler has decoded the frame; the second
    // handler may not be tried before that.
    int centreFrames = 0;
    centre.setHandler<SoftwareVersionCommand>(
        [&](std::unique_ptr<SoftwareVersionCommand> &&) { ++centreFrames; });
    connection->setControlCentre(&centre);
    device.sendFrame(0xFF, kVersionInf);
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(), centreFrames == 1), kHangGuardMs);

    RecordingFrameHandler second;
    device.sendFrame(0x12, "two");
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(&second), !second.frames.isEmpty()), kHangGuardMs);
    // Checked last on purpose: had the connection kept the first handler beyond its poll, later
    // frames would have been added here.
    QCOMPARE(first.frames, QVector<Frame>{Frame(0x11, "one")});
    QCOMPARE(second.frames, QVector<Frame>{Frame(0x12, "two")});
}

void TestTavrionDeviceTessalConnection::withoutCentreOnlyRawFramesFlow()
{
    SerialDevice device;
    FactoryRegistryScope registry({serialFactory()});
    auto connection = TessalConnection::establishConnection(device.location());
    QVERIFY(connection);
    ControlCentre centre;
    // The centre is attached and detached again before the first poll, so its command is never
    // fetched.
    queueVersionGet(centre);
    connection->setControlCentre(&centre);
    connection->setControlCentre(nullptr);
    connection->send(0x42, "only");
    QVERIFY(pollUntilDeviceHas(*connection, device, 1));
    QTest::qWait(20);
    // Extra polls after the raw frame has arrived give a command that was kept by mistake the
    // chance to go out.
    for (int i = 0; i < 5; ++i)
        connection->poll();
    QCOMPARE(device.frames(), QVector<Frame>{Frame(0x42, "only")});
    // The detached centre still holds its command.
    tvsw::tessal::StdVectorBuffer out;
    RecordingNotifier notifier;
    uint8_t type = 0;
    QVERIFY(centre.nextOutgoingFrame(notifier, type, out));
}

// This main creates a QCoreApplication, so no display is needed. The moc output is included below
// it because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestTavrionDeviceTessalConnection)
#include "tst_tavrion_device_tessal_connection.moc"
