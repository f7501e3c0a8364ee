/*
 * Runs the HID locator, factory, endpoint and connection against a simulated bus. configureBus()
 * sets what is plugged in; the locator turns matching devices into location strings, and the
 * factory turns such a string into a mechanism holding an endpoint and, for some products, a
 * codec. The endpoint then moves one report per call between the device and a buffer. The bus is a
 * single object shared by the whole process, so a test has to configure it before using a device,
 * and may do so again midway to plug or unplug one.
 */
#include "connection_fixture.h"
#include "tests/support/codec_kind.h"
#include "tests/support/message_capture.h"
#include "tests/support/recording_notifier.h"

#include "fwup/device/locators/detector_location_string.h"
#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"
#include "fwup/device/transport/tessal_connection.h"
#include "tools/detector-sim/hidapi_bus.h"
#include "tools/detector-sim/sim_configuration.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/product_type_command.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QtTest>

using namespace fwup;
using tvsw::tessal::StdVectorBuffer;

namespace {

// The last byte, 0x14, is 20 in decimal, the number by which the tests count this command on a
// simulated device and name it in a fault.
QByteArray const kProductTypeGet = hexBytes("020014");

// Puts these devices on the simulated bus (each a JSON object of the simulator's configuration).
bool configureBus(QStringList const &devices)
{
    // An empty list gives a configuration with no devices, which is how the tests empty the bus.
    QByteArray const json = "{\"devices\": [" + devices.join(',').toUtf8() + "]}";
    detector_sim::SimConfiguration configuration;
    QString error;
    if (!detector_sim::SimConfiguration::fromJson(json, QDir::tempPath(), configuration, error)) {
        qWarning() << error;
        return false;
    }
    // Reached only after the JSON was read without error, so a bad configuration leaves the bus as
    // it was.
    detector_sim::hidapi_bus().configure(configuration);
    return true;
}

QString device(QString const &pid, QString const &path, QString const &extra = {})
{
    // The extra text is inserted as raw JSON members after a comma. Passing all three values to
    // one arg() call replaces them in a single pass, so a percent sign inside a value is not taken
    // for a placeholder.
    return QStringLiteral("{\"applicationProductId\": \"%1\", \"path\": \"%2\"%3}")
        .arg(pid, path, extra.isEmpty() ? QString() : ", " + extra);
}

void fill(StdVectorBuffer &buffer, QByteArray const &bytes)
{
    // The notifier is local, so whatever is reported while filling does not turn up among the
    // events a test checks for its endpoint.
    RecordingNotifier notifier;
    std::memcpy(buffer.reserve(notifier, size_t(bytes.size())), bytes.constData(), size_t(bytes.size()));
    // reserve() only provides the place to write; the bytes become part of the buffer with this
    // call.
    buffer.commit(notifier, size_t(bytes.size()));
}

// One frame of the 0x7E codec, as the connection would encode it.
QByteArray encode7E(uint8_t type, QByteArray const &payload)
{
    tvsw::tessal::SevenEDemarcatedCodec codec;
    RecordingNotifier notifier;
    StdVectorBuffer in;
    StdVectorBuffer out;
    fill(in, payload);
    codec.encode(notifier, type, in, out);
    // The QByteArray constructor copies the bytes, which is needed because the output buffer is
    // gone after the return.
    return QByteArray(reinterpret_cast<char const *>(out.data()), int(out.size()));
}

// A buffer of fixed capacity.
class SmallBuffer : public StdVectorBuffer
{
public:
    static constexpr int kCapacity = 100;
    // The number of held bytes must not exceed kCapacity, as the subtraction is unsigned and would
    // wrap round to a huge value.
    size_t freeSpace() const override { return size_t(kCapacity) - size(); }
};

class FrameCollector : public tvsw::tessal::FramePortal
{
public:
    void frameReceived(tvsw::tessal::Notifier &, uint8_t type, uint8_t const *data, size_t length) override
    {
        // The bytes are copied, so a collected frame does not depend on the codec's buffers, which
        // are reused for the next one.
        frames << Frame(type, QByteArray(reinterpret_cast<char const *>(data), int(length)));
    }
    // The collector is used for decoding alone and has nothing to send.
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }
    QVector<Frame> frames;
};

std::unique_ptr<OrvanelHidEndpoint> openedEndpoint(QString const &pid)
{
    HidConnectionMechanismFactory factory;
    // No device path: the first device with the ids.
    auto mechanism = factory.tryCreate("HID::0xf055::" + pid + "::");
    if (!mechanism)
        return nullptr;
    // The cast comes before the release, so that on a wrong type the mechanism still owns the
    // endpoint and frees it.
    auto *endpoint = dynamic_cast<OrvanelHidEndpoint *>(mechanism->endpoint.get());
    if (!endpoint)
        return nullptr;
    // Ownership passes to the returned pointer. Without the release the endpoint would be
    // destroyed together with the mechanism at the end of this function.
    mechanism->endpoint.release();
    return std::unique_ptr<OrvanelHidEndpoint>(endpoint);
}

// Reads until a report arrives or the wait runs out; the number of bytes the successful read added.
size_t readOneReport(OrvanelHidEndpoint &endpoint, StdVectorBuffer &rx, RecordingNotifier &notifier)
{
    QElapsedTimer timer;
    timer.start();
    size_t const before = rx.size();
    // The loop also ends when the endpoint closes, since waiting on is then pointless. A result of
    // 0 therefore means a timeout or a closed device, and 64 a whole report.
    while (rx.size() == before && timer.elapsed() < kHangGuardMs && endpoint.isOpen()) {
        endpoint.read(notifier, rx);
        if (rx.size() == before)
            QTest::qWait(1);
    }
    return rx.size() - before;
}

} // namespace

class TestUsbHidEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void locatorListsMatchingDevicesInOrder_data();
    void locatorListsMatchingDevicesInOrder();
    void factoryChoosesCodecByProductId_data();
    void factoryChoosesCodecByProductId();
    void factoryOpensTheDeviceAtTheLocationsPath_data();
    void factoryOpensTheDeviceAtTheLocationsPath();
    void factoryRefusesOtherLocations_data();
    void factoryRefusesOtherLocations();
    void writeMovesOneReportPerCall();
    void readTakesOneReportPerCall();
    void closedDeviceDiscardsOutputAndReopensEvery51stCall();
    void deviceGoneMidTransferOnlyClosesEndpoint();
};

void TestUsbHidEndpoint::initTestCase()
{
    // Qt Test calls this slot before the others and skips them if it fails. Without the preloaded
    // library the HID calls would not reach the simulated bus.
    QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains("detector_sim_hidapi"),
             "run with the simulator's hidapi library preloaded");
}

void TestUsbHidEndpoint::locatorListsMatchingDevicesInOrder_data()
{
    QTest::addColumn<uint>("vid");
    QTest::addColumn<uint>("pid");
    QTest::addColumn<QStringList>("locations");
    // twin-2 is put on the bus before twin-1, so a locator that sorted its results by path would
    // fail this row.
    QTest::newRow("two matching, in bus order")
        << 0xF055u << 0x10F0u
        << QStringList{"HID::0xf055::0x10f0::twin-2", "HID::0xf055::0x10f0::twin-1"};
    QTest::newRow("one") << 0xF055u << 0x10A0u << QStringList{"HID::0xf055::0x10a0::single"};
    // The bus is configured with the product id 0x45, but a location has four lower-case digits
    // for each id, hence 0x0045.
    QTest::newRow("other vendor") << 0x0123u << 0x0045u << QStringList{"HID::0x0123::0x0045::foreign"};
    QTest::newRow("none") << 0xF055u << 0x10D8u << QStringList{};
}

void TestUsbHidEndpoint::locatorListsMatchingDevicesInOrder()
{
    QFETCH(uint, vid);
    QFETCH(uint, pid);
    QVERIFY(configureBus({device("0x10f0", "twin-2"), device("0x10a0", "single"),
                          device("0x10f0", "twin-1"),
                          "{\"vendorId\": \"0x0123\", \"applicationProductId\": \"0x45\", \"path\": \"foreign\"}"}));
    MessageCapture log;
    HidDetectorLocator locator{uint16_t(vid), uint16_t(pid)};
    QTEST(locator.getConnectedDetectors(), "locations");
    QVERIFY(log.lines().isEmpty());

    // Each listed location must be readable by the parser and give back the product id that was
    // searched for, as the factory depends on such strings.
    for (QString const &location : locator.getConnectedDetectors()) {
        HidLocationInfo info;
        QVERIFY(try_split_detector_location_string(location, info));
        QCOMPARE(uint(info.pid), pid);
    }
}

void TestUsbHidEndpoint::factoryChoosesCodecByProductId_data()
{
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("codec");
    // The product id alone decides the codec: the device is configured in the same way for each
    // row apart from its id.
    for (char const *pid : {"0x10d1", "0x10d2", "0x10d8"})
        QTest::newRow(pid) << pid << "dle";
    for (char const *pid : {"0x10f0", "0x10f1", "0x10a0", "0x10a1"})
        QTest::newRow(pid) << pid << "7e";
    // For these two products the factory still returns a mechanism with an open endpoint, but
    // without a codec, so the connection is what fails.
    QTest::newRow("0x10b3 (serial only)") << "0x10b3" << "none";
    QTest::newRow("0x1300 (serial only)") << "0x1300" << "none";
}

void TestUsbHidEndpoint::factoryChoosesCodecByProductId()
{
    QFETCH(QString, pid);
    QFETCH(QString, codec);
    QVERIFY(configureBus({device(pid, "here")}));
    QString const location = "HID::0xf055::" + pid + "::here";

    HidConnectionMechanismFactory factory;
    auto mechanism = factory.tryCreate(location);
    QVERIFY(mechanism);
    auto *endpoint = dynamic_cast<OrvanelHidEndpoint *>(mechanism->endpoint.get());
    QVERIFY(endpoint);
    QVERIFY(endpoint->isOpen());
    QCOMPARE(codec_kind(mechanism->codec.get()), codec);

    // A connection needs a codec: without one there is none.
    FactoryRegistryScope registry({QSharedPointer<HidConnectionMechanismFactory>::create()});
    QCOMPARE(bool(TessalConnection::establishConnection(location)), codec != "none");
}

// Two units of one model have the same ids: each location reaches its own unit, and only a location
// without a path takes the first with the ids.
void TestUsbHidEndpoint::factoryOpensTheDeviceAtTheLocationsPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("reached"); // the device that gets the request; -1 none
    QTest::newRow("the second unit's path") << "unit-2" << 1;
    QTest::newRow("the first unit's path") << "unit-1" << 0;
    QTest::newRow("no path") << "" << 0;
    // An expected index of -1 matches neither device, so both command counts have to be 0.
    QTest::newRow("a path no unit has") << "unit-3" << -1;
}

void TestUsbHidEndpoint::factoryOpensTheDeviceAtTheLocationsPath()
{
    QFETCH(QString, path);
    QFETCH(int, reached);
    QVERIFY(configureBus({device("0x10a0", "unit-1"), device("0x10a0", "unit-2")}));
    HidConnectionMechanismFactory factory;
    auto mechanism = factory.tryCreate("HID::0xf055::0x10a0::" + path);
    QVERIFY(mechanism);
    auto *endpoint = dynamic_cast<OrvanelHidEndpoint *>(mechanism->endpoint.get());
    QVERIFY(endpoint);
    // The factory returns a mechanism even if no unit has the path; whether a device was reached
    // shows only in isOpen().
    QCOMPARE(endpoint->isOpen(), reached >= 0);
    RecordingNotifier notifier;
    StdVectorBuffer tx;
    fill(tx, encode7E(0xFF, kProductTypeGet));
    endpoint->write(notifier, tx);
    // The bus state is read under its lock, which is held until the function returns.
    auto lock = detector_sim::hidapi_bus().lock();
    // Both units are checked, not just the expected one, because a request that went to the wrong
    // twin would otherwise pass unnoticed.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(detector_sim::hidapi_bus().device(size_t(i))->commandCount(20), i == reached ? 1 : 0);
}

void TestUsbHidEndpoint::factoryRefusesOtherLocations_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QStringList>("messages");
    // The message gives the vendor id in decimal: 0x1234 is 4660.
    QTest::newRow("other vendor") << "HID::0x1234::0x10a0::p" << QStringList{"Unexpected VID: 4660"};
    QTest::newRow("vendor zero") << "HID::0x0::0x10a0::p" << QStringList{"Unexpected VID: 0"};
    // A serial location is refused without a message, since it is not a faulty HID location but
    // one for another factory.
    QTest::newRow("serial form") << "SRL::0xf055::0x10a0::a::b" << QStringList{};
    QTest::newRow("bad pid") << "HID::0xf055::0x1::p::q"
                             << QStringList{"HID detector location information is Invalid"};
}

void TestUsbHidEndpoint::factoryRefusesOtherLocations()
{
    QFETCH(QString, location);
    // Devices with both refused vendor ids are on the bus, so the refusal must come from the
    // vendor check and not from a missing device.
    QVERIFY(configureBus({"{\"vendorId\": \"0x1234\"}", "{\"vendorId\": \"0\"}"}));
    MessageCapture log;
    HidConnectionMechanismFactory factory;
    QVERIFY(!factory.tryCreate(location));
    QTEST(log.lines(), "messages");
}

void TestUsbHidEndpoint::writeMovesOneReportPerCall()
{
    QVERIFY(configureBus({device("0x10a0", "a")}));
    auto endpoint = openedEndpoint("0x10a0");
    QVERIFY(endpoint && endpoint->isOpen());
    RecordingNotifier notifier;

    // 70 bytes: a product-type request behind 61 filler bytes that the device's decoder skips.
    QByteArray const frame = encode7E(0xFF, kProductTypeGet);
    // The frame is 9 bytes long, so the first report of 64 carries 61 filler bytes and 3 bytes of
    // the frame, and the second carries the other 6. The request therefore crosses the report
    // boundary.
    QByteArray const bytes = QByteArray(70 - frame.size(), '\x55') + frame;
    StdVectorBuffer tx;
    fill(tx, bytes);
    endpoint->write(notifier, tx);
    // One call takes 64 of the 70 bytes. The 6 that remain must be the end of the input, which
    // shows that the front was consumed.
    QCOMPARE(tx.size(), size_t(6));
    QCOMPARE(QByteArray(reinterpret_cast<char const *>(tx.data()), 6), bytes.right(6));
    endpoint->write(notifier, tx);
    QCOMPARE(tx.size(), size_t(0));

    // The device understood the request, so the frame arrived whole and unpadded in between.
    StdVectorBuffer rx;
    // A reply takes up a whole report however short its frame is; the codec below finds the frame
    // within the 64 bytes.
    QCOMPARE(readOneReport(*endpoint, rx, notifier), size_t(64));
    tvsw::tessal::SevenEDemarcatedCodec codec;
    StdVectorBuffer frameBuffer;
    FrameCollector collector;
    // The codec gets a notifier of its own, so that its reports do not disturb the check that the
    // endpoint raised no event.
    RecordingNotifier codecNotes;
    codec.decode(codecNotes, rx, frameBuffer, collector);
    QCOMPARE(collector.frames.size(), 1);
    // The reply repeats the request's bytes 02 00 14 with the top bit of the first one set.
    QCOMPARE(collector.frames.first().second.left(3), hexBytes("820014"));

    // A short write is one report and consumes everything; an empty one sends nothing.
    fill(tx, "\x55\x55\x55");
    endpoint->write(notifier, tx);
    QCOMPARE(tx.size(), size_t(0));
    endpoint->write(notifier, tx);
    QVERIFY(notifier.events.isEmpty());
}

void TestUsbHidEndpoint::readTakesOneReportPerCall()
{
    QVERIFY(configureBus({device("0x10a0", "a")}));
    auto endpoint = openedEndpoint("0x10a0");
    QVERIFY(endpoint && endpoint->isOpen());
    RecordingNotifier notifier;

    // Three requests in one report give three replies.
    StdVectorBuffer tx;
    QByteArray const frame = encode7E(0xFF, kProductTypeGet);
    // Three frames of 9 bytes make 27, well within one report, so a single write empties the
    // buffer.
    fill(tx, frame + frame + frame);
    endpoint->write(notifier, tx);
    QCOMPARE(tx.size(), size_t(0));

    StdVectorBuffer rx;
    fill(rx, "kept");
    QElapsedTimer timer;
    timer.start();
    tvsw::tessal::SevenEDemarcatedCodec codec;
    // The codec and this buffer outlive the loop passes, so a frame begun in one report can be
    // completed from the next.
    StdVectorBuffer frameBuffer;
    FrameCollector collector;
    RecordingNotifier codecNotes;
    while (collector.frames.size() < 3 && timer.elapsed() < kHangGuardMs) {
        StdVectorBuffer one;
        endpoint->read(notifier, one);
        // A fresh buffer on each pass shows what one read adds: nothing, or exactly one report,
        // even with several replies waiting.
        QVERIFY(one.size() == 0 || one.size() == 64);
        codec.decode(codecNotes, one, frameBuffer, collector);
        QTest::qWait(1);
    }
    QCOMPARE(collector.frames.size(), 3);

    // Appends behind what the buffer holds.
    fill(tx, frame);
    endpoint->write(notifier, tx);
    QCOMPARE(readOneReport(*endpoint, rx, notifier), size_t(64));
    QCOMPARE(QByteArray(reinterpret_cast<char const *>(rx.data()), 4), QByteArray("kept"));

    // A buffer without room for a whole report is left alone; the report waits for the next read.
    SmallBuffer small;
    // This puts 37 bytes into a buffer of 100 and leaves 63 free, one byte too few for a report.
    fill(small, QByteArray(SmallBuffer::kCapacity - 63, 'x'));
    fill(tx, frame);
    endpoint->write(notifier, tx);
    // Lets the reply arrive first, so that the ten reads below are held back by the lack of room
    // and not by the lack of data.
    QTest::qWait(100);
    for (int i = 0; i < 10; ++i)
        endpoint->read(notifier, small);
    QCOMPARE(small.size(), size_t(SmallBuffer::kCapacity - 63));
    // Now 36 bytes are held and 64 are free, an exact fit. No new request is sent, so the report
    // read next is the one that was waiting.
    small.consume(notifier, 1);
    QCOMPARE(readOneReport(*endpoint, small, notifier), size_t(64));
    QVERIFY(notifier.events.isEmpty());
}

void TestUsbHidEndpoint::closedDeviceDiscardsOutputAndReopensEvery51stCall()
{
    QVERIFY(configureBus({}));
    HidConnectionMechanismFactory factory;
    auto mechanism = factory.tryCreate("HID::0xf055::0x10a0::later");
    QVERIFY(mechanism); // not connected yet, but the endpoint keeps trying
    auto *endpoint = dynamic_cast<OrvanelHidEndpoint *>(mechanism->endpoint.get());
    QVERIFY(endpoint && !endpoint->isOpen());
    RecordingNotifier notifier;

    // Absent: calls do nothing but count; output is thrown away.
    for (int i = 0; i < 60; ++i) {
        StdVectorBuffer tx;
        fill(tx, encode7E(0xFF, kProductTypeGet));
        endpoint->write(notifier, tx);
        QCOMPARE(tx.size(), size_t(0));
    }
    QVERIFY(!endpoint->isOpen());

    // Present now: the counter started again at the 51st call, so 41 more calls pass closed and
    // reads and writes share the count.
    QVERIFY(configureBus({device("0x10a0", "later")}));
    StdVectorBuffer rx;
    // Calls 52 to 60 left the count at 9, and 41 more bring it to 50. The read after the loop is
    // then the 51st and opens the device.
    for (int i = 0; i < 41; ++i) {
        StdVectorBuffer tx;
        fill(tx, encode7E(0xFF, kProductTypeGet));
        // Odd passes read and even ones write. If each kind had its own counter, neither would be
        // due when the test expects the device to open.
        if (i % 2) {
            endpoint->read(notifier, rx);
        } else {
            endpoint->write(notifier, tx);
            QCOMPARE(tx.size(), size_t(0));
        }
        QVERIFY2(!endpoint->isOpen(), qPrintable(QString::number(i)));
    }
    QCOMPARE(rx.size(), size_t(0));
    endpoint->read(notifier, rx);
    QVERIFY(endpoint->isOpen());

    // None of the discarded requests reached the device: only this one is answered.
    StdVectorBuffer tx;
    fill(tx, encode7E(0xFF, kProductTypeGet));
    endpoint->write(notifier, tx);
    QCOMPARE(readOneReport(*endpoint, rx, notifier), size_t(64));
    // Had a discarded request reached the device, its reply would be here after this pause and the
    // next read would add another 64 bytes.
    QTest::qWait(50);
    endpoint->read(notifier, rx);
    QCOMPARE(rx.size(), size_t(64));
    // The failed attempt to reopen and the discarded writes raised no event; the list must still
    // be empty here for the single entry checked below to belong to the unplugging.
    QVERIFY(notifier.events.isEmpty());

    // Taken off the bus, the device fails the next call, which closes it and reports (1, 5).
    QVERIFY(configureBus({}));
    fill(tx, "\x01\x02");
    endpoint->write(notifier, tx);
    QVERIFY(!endpoint->isOpen());
    // The output is consumed even though the write failed, so a closed device does not leave old
    // bytes to be sent after reopening.
    QCOMPARE(tx.size(), size_t(0));
    QCOMPARE(notifier.codes(), (QVector<QPair<unsigned, unsigned>>{{1, 5}}));
}

void TestUsbHidEndpoint::deviceGoneMidTransferOnlyClosesEndpoint()
{
    // The device answers the first product-type request and is unplugged at the second.
    QVERIFY(configureBus({device("0x10d8", "d",
                                 "\"faults\": [{\"fault\": \"unplug\", \"command\": 20, \"skip\": 1}]")}));
    FactoryRegistryScope registry({QSharedPointer<HidConnectionMechanismFactory>::create()});
    auto connection = TessalConnection::establishConnection("HID::0xf055::0x10d8::d");
    QVERIFY(connection);
    tvsw::tessal::ControlCentre centre;
    int replies = 0;
    centre.setHandler<tvsw::tessal::control::ProductTypeCommand>(
        [&](std::unique_ptr<tvsw::tessal::control::ProductTypeCommand> &&) { ++replies; });
    connection->setControlCentre(&centre);
    auto request = [&] {
        auto const command = std::make_unique<tvsw::tessal::control::ProductTypeCommand>();
        centre.queueCommand(command, 1);
    };

    request();
    // The first reply proves that the link works, so the silence after the second request can be
    // put down to the unplugging.
    QTRY_VERIFY_WITH_TIMEOUT((connection->poll(), replies == 1), kHangGuardMs);
    request();
    // Nothing tells the connection's user that the device has gone, so the test polls a fixed
    // number of times. 200 polls are well past the 51 calls after which a closed endpoint tries to
    // reopen.
    for (int i = 0; i < 200; ++i) {
        connection->poll();
        QTest::qWait(1);
    }
    // Further requests are taken, encoded and dropped; nothing comes back and nothing breaks.
    request();
    connection->send(0x20, "raw");
    for (int i = 0; i < 200; ++i)
        connection->poll();
    QCOMPARE(replies, 1);
    tvsw::tessal::StdVectorBuffer left;
    RecordingNotifier notifier;
    uint8_t type = 0;
    // The requests must have left the centre although no device took them; otherwise commands
    // would pile up for as long as the device is away.
    QVERIFY(!centre.nextOutgoingFrame(notifier, type, left));
}

QTEST_GUILESS_MAIN(TestUsbHidEndpoint)
#include "tst_usb_hid_endpoint.moc"
