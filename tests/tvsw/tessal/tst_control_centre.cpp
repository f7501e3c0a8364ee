/*
 * Drives ControlCentre from outside: frames enter through handleFrame() and arrive at handlers as
 * typed commands, while commands enter through queueCommand() and leave as bytes through
 * nextOutgoingFrame(). Outcomes are recorded as text in the order they happen, in Rig::delivered
 * for handlers and in RecordingSink::events for replaced handlers and refused frames. A test
 * compares whole lists, so an extra call is noticed as well as a missing one. Covered are the
 * rules for dropping frames, the order of the queues, and the replacing of handlers, even by a
 * handler that is still running.
 */
#include "command_description.h"
#include "tessal_test_support.h"

#include "tvsw/tessal/control_centre.h"

#include <QtTest>

using namespace tessal_test;
using tvsw::tessal::ControlCentre;
using tvsw::tessal::StdVectorBuffer;

namespace {

// The four kinds of event share one list, so their order relative to each other can be checked
// too.
class RecordingSink : public tvsw::tessal::ControlEventSink
{
public:
    void handlerReplaced(uint8_t messageClass, uint16_t commandId) override
    {
        events << QStringLiteral("replaced %1/%2").arg(messageClass).arg(commandId);
    }
    void invalidMessageClass(uint8_t messageClass) override { events << QStringLiteral("invalid %1").arg(messageClass); }
    void unhandledCommand(uint8_t messageClass, uint16_t commandId) override
    {
        events << QStringLiteral("unhandled %1/%2").arg(messageClass).arg(commandId);
    }
    void malformedFrame() override { events << QStringLiteral("malformed"); }

    QStringList events;
};

// A ControlCentre with recording handlers for two command classes and a recording sink.
struct Rig
{
    // The sink is set before the handlers, so a first registration wrongly reported as a
    // replacement would show in events. The centre holds the sink's address and the lambdas hold
    // this, so a Rig has to stay where it was built.
    Rig()
    {
        centre.setEventSink(&sink);
        centre.setHandler<SoftwareVersionCommand>(
            [this](std::unique_ptr<SoftwareVersionCommand> &&c) { delivered << text(*c); });
        centre.setHandler<ProductTypeCommand>([this](std::unique_ptr<ProductTypeCommand> &&c) { delivered << text(*c); });
    }

    void handle(const Bytes &frame) { centre.handleFrame(frame.data(), frame.size()); }

    // Drains the outgoing queues.
    QStringList outgoing()
    {
        QStringList frames;
        RecordingNotifier notifier;
        StdVectorBuffer out;
        uint8_t type = 0;
        // Stops at the first false, which can also mean that the output refused a command, as
        // refusedOutputLosesOnlyThatCommand() shows. That is why out is a buffer without a fixed
        // capacity.
        while (centre.nextOutgoingFrame(notifier, type, out)) {
            frames << QStringLiteral("%1:%2").arg(type, 2, 16).arg(toHex(contents(out)));
            // Emptied so that the next entry shows one frame and not two joined together.
            out.clear();
        }
        return frames;
    }

    ControlCentre centre;
    RecordingSink sink;
    QStringList delivered;
};

} // namespace

class TestControlCentre : public QObject
{
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
    void queuesByPriorityInOrder();
    void refusedOutputLosesOnlyThatCommand();
    void nullCommandQueuesNothing();
    void secondHandlerReplacesFirst();
    void emptyHandlerThrowsAndChangesNothing();
    void handlerMayReplaceItselfAndQueueWhileRunning();
    void preAndFallbackHandlers();
    void withoutSinkBadFramesAreIgnored();
};

// In every row exactly one of the two lists has an entry: a frame is either delivered or reported
// to the sink, not both.
void TestControlCentre::dispatch_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<QStringList>("sinkEvents");

    QTest::newRow("two bytes") << hex("0200") << QStringList{} << QStringList{"malformed"};
    QTest::newRow("empty") << Bytes{} << QStringList{} << QStringList{"malformed"};
    QTest::newRow("three bytes is a command") << hex("020003") << QStringList{"GET 2/3 0.0.0-0"} << QStringList{};
    // 0x47 is binary 01 000111, so SET with message class 7; 0xBF in the next row gives class 63.
    // Class 1 below is a valid class without handlers, which is reported as unhandled and not as
    // invalid.
    QTest::newRow("message class 7") << hex("470003") << QStringList{} << QStringList{"invalid 7"};
    QTest::newRow("message class 63") << hex("BF0003") << QStringList{} << QStringList{"invalid 63"};
    QTest::newRow("message class 1 has no handlers") << hex("410003") << QStringList{} << QStringList{"unhandled 1/3"};
    QTest::newRow("unknown command id") << hex("021234") << QStringList{} << QStringList{"unhandled 2/4660"};
    QTest::newRow("inf") << hex("8200030102030007") << QStringList{"INF 2/3 1.2.3-7"} << QStringList{};
    QTest::newRow("inf with trailing bytes") << hex("8200030102030007FFFF") << QStringList{"INF 2/3 1.2.3-7"}
                                             << QStringList{};
    // An INF needs its five payload bytes and is dropped with four. Surplus bytes, as in the row
    // above, are ignored.
    QTest::newRow("inf one byte short is dropped") << hex("82000301020300") << QStringList{}
                                                   << QStringList{"malformed"};
    QTest::newRow("set carries no payload") << hex("420003") << QStringList{"SET 2/3 0.0.0-0"} << QStringList{};
    // An ERR is delivered even when bytes are missing. Here the last field needs two bytes and
    // finds one, so it keeps its default 0 while 1.2.3 is filled in.
    QTest::newRow("err one byte short is delivered")
        << hex("C200030502AABBCCDD01020300") << QStringList{"ERR 2/3 err=5,2,aabbccdd 1.2.3-0"} << QStringList{};
    // The status is read; the named mode keeps its default 3.
    QTest::newRow("err block of one byte") << hex("C2001405")
                                           << QStringList{"ERR 2/20 err=5,3,00000000 type=0 a=0 b=0"} << QStringList{};
    // The four info bytes are taken together, so with two present they stay zero.
    QTest::newRow("err block without info") << hex("C2001405020102")
                                            << QStringList{"ERR 2/20 err=5,2,00000000 type=0 a=0 b=0"} << QStringList{};
    QTest::newRow("err without block") << hex("C20014") << QStringList{"ERR 2/20 err=0,3,00000000 type=0 a=0 b=0"}
                                       << QStringList{};
    QTest::newRow("err naming inf") << hex("C20014 05 02 00000000 0023 0000 0000")
                                    << QStringList{"ERR 2/20 err=5,2,00000000 type=35 a=0 b=0"} << QStringList{};
    // Mode 3 in the error block means that no payload layout is read, so 0023 is ignored and type
    // stays 0. The unknown mode 9 below has the same effect.
    QTest::newRow("err naming err reads no payload")
        << hex("C2001401031122334400230001") << QStringList{"ERR 2/20 err=1,3,11223344 type=0 a=0 b=0"}
        << QStringList{};
    QTest::newRow("err naming an unknown mode reads no payload")
        << hex("C2001401091122334400230001") << QStringList{"ERR 2/20 err=1,9,11223344 type=0 a=0 b=0"}
        << QStringList{};
}

void TestControlCentre::dispatch()
{
    QFETCH(Bytes, frame);
    QFETCH(QStringList, delivered);
    QFETCH(QStringList, sinkEvents);

    Rig rig;
    rig.handle(frame);
    QCOMPARE(rig.delivered, delivered);
    QCOMPARE(rig.sink.events, sinkEvents);
}

// Priority 2 leaves first, then 1, then 0, and within one priority the order of queueing holds.
// The second outgoing() call shows that fetching a frame removes it from its queue.
void TestControlCentre::queuesByPriorityInOrder()
{
    Rig rig;
    auto version = std::make_unique<SoftwareVersionCommand>(Mode::GET);
    auto product = std::make_unique<ProductTypeCommand>(Mode::GET);
    auto reset = std::make_unique<SoftwareResetCommand>(Mode::SET);
    auto bootloader = std::make_unique<SoftwareResetToBootloaderCommand>(Mode::SET);
    auto hardware = std::make_unique<HardwareVersionCommand>(Mode::GET);
    rig.centre.queueCommand(version, 1);
    rig.centre.queueCommand(product, 1);
    rig.centre.queueCommand(reset, 2);
    rig.centre.queueCommand(bootloader, 0);
    // Queued last, it still leaves before the boot loader reset, which has priority 0.
    rig.centre.queueCommand(hardware, 7); // any other priority is 1
    QCOMPARE(rig.outgoing(),
             (QStringList{"ff:42 00 05", "ff:02 00 03", "ff:02 00 14", "ff:02 00 23", "ff:42 00 13"}));
    QCOMPARE(rig.outgoing(), QStringList{});
}

// A false result does not prove that the queues are empty: the command that did not fit is gone,
// and the next call goes on with the one behind it.
void TestControlCentre::refusedOutputLosesOnlyThatCommand()
{
    Rig rig;
    auto big = std::make_unique<FilePut>(Mode::SET);
    // The frame needs 3 + 2 + 4 + 2 + 100 = 111 bytes, against the 8 that tiny can hold.
    big->data.assign(100, 0xAB);
    rig.centre.queueCommand(big, 1);
    auto small = std::make_unique<ProductTypeCommand>(Mode::GET);
    rig.centre.queueCommand(small, 1);

    RecordingNotifier notifier;
    FixedCapacityBuffer tiny(8);
    uint8_t type = 0;
    QVERIFY(!rig.centre.nextOutgoingFrame(notifier, type, tiny));
    // The next call uses the same buffer without a clear(), so leftovers would end up in front of
    // its frame.
    QCOMPARE(tiny.size(), size_t(0));
    QVERIFY(rig.centre.nextOutgoingFrame(notifier, type, tiny));
    QCOMPARE(toHex(contents(tiny)), toHex(hex("020014")));
    QCOMPARE(int(type), 0xFF);
}

void TestControlCentre::nullCommandQueuesNothing()
{
    Rig rig;
    rig.centre.queueCommand(std::unique_ptr<ProductTypeCommand>(), 2);
    QCOMPARE(rig.outgoing(), QStringList{});
}

// Rig has already registered a handler for 2/3. The replacement is reported once, and the frame
// then reaches the new handler alone.
void TestControlCentre::secondHandlerReplacesFirst()
{
    Rig rig;
    QStringList second;
    rig.centre.setHandler<SoftwareVersionCommand>(
        [&second](std::unique_ptr<SoftwareVersionCommand> &&c) { second << text(*c); });
    QCOMPARE(rig.sink.events, QStringList{"replaced 2/3"});
    rig.handle(hex("8200030102030007"));
    QCOMPARE(rig.delivered, QStringList{});
    QCOMPARE(second, QStringList{"INF 2/3 1.2.3-7"});
}

// A refused registration must leave no trace: 2/3 keeps its old handler, 2/35 stays without one,
// and no replacement is reported.
void TestControlCentre::emptyHandlerThrowsAndChangesNothing()
{
    Rig rig;
    try {
        rig.centre.setHandler<SoftwareVersionCommand>(ControlCentre::Handler<SoftwareVersionCommand>());
        // Without this line the test would go on as if the exception had been thrown.
        QFAIL("no exception");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Handler functor can not be null"));
    }
    // A null function pointer has to be recognised as an empty handler too.
    void (*nullFunction)(std::unique_ptr<HardwareVersionCommand> &&) = nullptr;
    QVERIFY_EXCEPTION_THROWN(rig.centre.setHandler<HardwareVersionCommand>(nullFunction), std::invalid_argument);

    rig.handle(hex("8200030102030007"));
    rig.handle(hex("82002301"));
    QCOMPARE(rig.delivered, QStringList{"INF 2/3 1.2.3-7"});
    QCOMPARE(rig.sink.events, QStringList{"unhandled 2/35"});
}

// The first handler uses its captures after replacing itself, so the running functor has to stay
// alive until it returns. The replacement takes effect with the next frame.
void TestControlCentre::handlerMayReplaceItselfAndQueueWhileRunning()
{
    ControlCentre centre;
    QStringList calls;
    centre.setHandler<ProductTypeCommand>([&](std::unique_ptr<ProductTypeCommand> &&request) {
        calls << QStringLiteral("first");
        auto reply = std::make_unique<ProductTypeCommand>(Mode::INF);
        reply->productTypeId = tvsw::tessal::ProductTypeId::TARNWICK_CONTROL_BOX;
        // The GET carries no payload, so wordA is 0 and the reply ends in zeros.
        reply->wordA = request->wordA;
        centre.queueCommand(reply, 1);
        // The captured calls is the test's own local, so this lambda stays valid after the first
        // one is gone.
        centre.setHandler<ProductTypeCommand>(
            [&](std::unique_ptr<ProductTypeCommand> &&) { calls << QStringLiteral("second"); });
        calls << QStringLiteral("first done"); // still running after its own replacement
    });
    const Bytes get = hex("020014");
    centre.handleFrame(get.data(), get.size());
    centre.handleFrame(get.data(), get.size());
    QCOMPARE(calls, (QStringList{"first", "first done", "second"}));

    RecordingNotifier notifier;
    StdVectorBuffer out;
    uint8_t type = 0;
    QVERIFY(centre.nextOutgoingFrame(notifier, type, out));
    QCOMPARE(toHex(contents(out)), toHex(hex("820014002300000000")));
}

// The pre-handler sees a frame before its handler is looked up and ends the processing by
// returning true. The fallback receives frames without a handler, and the sink then hears nothing
// of them.
void TestControlCentre::preAndFallbackHandlers()
{
    Rig rig;
    QStringList seen;
    rig.centre.setPreHandler([&](Mode mode, uint8_t messageClass, uint16_t id, const uint8_t *payload, size_t length) {
        // payload starts behind the three header bytes, and length does not count them:
        // 8200030102030007 gives five bytes.
        seen << QStringLiteral("pre %1 %2/%3 %4").arg(static_cast<int>(mode)).arg(messageClass).arg(id)
                    .arg(toHex(Bytes(payload, payload + length)));
        return id == 3;
    });
    rig.centre.setFallbackHandler([&](Mode, uint8_t messageClass, uint16_t id, const uint8_t *, size_t length) {
        seen << QStringLiteral("fallback %1/%2 %3").arg(messageClass).arg(id).arg(length);
    });
    rig.handle(hex("8200030102030007")); // taken by the pre-handler
    rig.handle(hex("820014002300000000")); // passed on to its handler
    // 0x41 is SET with class 1, 00AA is id 170, and 01 is the payload.
    rig.handle(hex("4100AA01")); // no handler: fallback
    QCOMPARE(seen, (QStringList{"pre 2 2/3 01 02 03 00 07", "pre 2 2/20 00 23 00 00 00 00", "pre 1 1/170 01",
                                "fallback 1/170 1"}));
    QCOMPARE(rig.delivered, QStringList{"INF 2/20 type=35 a=0 b=0"});
    QCOMPARE(rig.sink.events, QStringList{});
}

// Runs through a frame that is too short, an invalid class, an unknown id, a short INF and a null
// pointer with length 0. With no sink set, these must pass without a report and without reaching
// the handler.
void TestControlCentre::withoutSinkBadFramesAreIgnored()
{
    ControlCentre centre;
    int delivered = 0;
    centre.setHandler<SoftwareVersionCommand>([&](std::unique_ptr<SoftwareVersionCommand> &&) { ++delivered; });
    for (const Bytes &frame : {hex("02"), hex("470003"), hex("021234"), hex("82000301")})
        centre.handleFrame(frame.data(), frame.size());
    centre.handleFrame(nullptr, 0);
    QCOMPARE(delivered, 0);
}

QTEST_APPLESS_MAIN(TestControlCentre)
#include "tst_control_centre.moc"
