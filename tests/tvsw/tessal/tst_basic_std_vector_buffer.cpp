/*
 * These tests pin down how the growable byte buffer keeps its books: reserve offers room behind
 * the valid bytes, commit makes part of that room valid, and consume drops bytes from the front.
 * Misuse, such as committing more than was reserved or consuming more than is held, must be
 * clamped and reported through the notifier. The last test runs encoder and decoder in a loop over
 * buffers with a counting allocator, to show that traffic causes no allocation once the buffers
 * have grown. Its portal and notifier only count, so that they add no allocations of their own.
 */
#include "tessal_test_support.h"

#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QtTest>

#include <cstring>
#include <memory>

using namespace tessal_test;
using tvsw::tessal::BasicStdVectorBuffer;
using tvsw::tessal::StdVectorBuffer;

namespace {

// One total for all element types and all buffers, so a test has to compare it with an earlier
// reading rather than with zero.
size_t g_allocations = 0;

// Holds no state, so any two instances compare equal and memory obtained through one may be
// released through another. The converting constructor is what containers need when they rebind
// the allocator to another type.
template <typename T>
struct CountingAllocator
{
    using value_type = T;
    CountingAllocator() = default;
    template <typename U>
    CountingAllocator(const CountingAllocator<U> &) {}
    T *allocate(size_t n)
    {
        // Releases are not counted; a buffer that frees and reallocates still shows up here.
        ++g_allocations;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, size_t n) { std::allocator<T>().deallocate(p, n); }
    template <typename U>
    bool operator==(const CountingAllocator<U> &) const { return true; }
    template <typename U>
    bool operator!=(const CountingAllocator<U> &) const { return false; }
};

using CountingBuffer = BasicStdVectorBuffer<CountingAllocator<uint8_t>>;

// Checks every delivered frame against the one last sent, without allocating.
class CheckingPortal : public tvsw::tessal::FramePortal
{
public:
    void frameReceived(tvsw::tessal::Notifier &, uint8_t frameType, const uint8_t *data, size_t length) override
    {
        // The length is compared before memcmp runs, so a frame of the wrong length is never read
        // against the expected bytes.
        if (frameType == expectedType && length == expectedLength && std::memcmp(data, expectedData, length) == 0)
            ++matched;
        else
            ++mismatched;
    }
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    uint8_t expectedType = 0;
    // Borrowed from the sender, so the source array must stay alive and unchanged until the frame
    // has been delivered.
    const uint8_t *expectedData = nullptr;
    size_t expectedLength = 0;
    int matched = 0;
    int mismatched = 0;
};

// Counts notifications without a value and drops those that carry one, so a count of zero speaks
// for the first kind alone.
class SilentNotifier : public tvsw::tessal::Notifier
{
public:
    void notify(unsigned, unsigned) override { ++count; }
    void notify(unsigned, unsigned, unsigned) override {}
    int count = 0;
};

} // namespace

class TestBasicStdVectorBuffer : public QObject
{
    Q_OBJECT

private slots:
    void reserveReusesEarlierReservation();
    void commitBeyondReservationIsClamped();
    void consume_data();
    void consume();
    void uncommittedBytesMoveWithConsume();
    void clearEmptiesAndFreeSpace();
    void steadyTrafficDoesNotAllocate_data();
    void steadyTrafficDoesNotAllocate();
};

void TestBasicStdVectorBuffer::reserveReusesEarlierReservation()
{
    RecordingNotifier notifier;
    StdVectorBuffer buffer;
    QCOMPARE(buffer.size(), size_t(0));
    // Even an empty buffer must answer a request for zero bytes with a pointer, since null stands
    // for refusal.
    QVERIFY(buffer.reserve(notifier, 0) != nullptr);
    uint8_t *first = buffer.reserve(notifier, 64);
    QVERIFY(first != nullptr);
    std::memset(first, 0xAA, 64);
    buffer.commit(notifier, 10);
    QCOMPARE(buffer.size(), size_t(10));
    QCOMPARE(buffer.storageSize(), size_t(64));

    // 10 used bytes plus 54 make exactly the 64 already reserved, so the storage must not grow and
    // the new area starts right behind the valid bytes.
    uint8_t *second = buffer.reserve(notifier, 54);
    QCOMPARE(second, buffer.data() + 10);
    QCOMPARE(buffer.storageSize(), size_t(64));
    QCOMPARE(buffer.size(), size_t(10));

    // One byte more than is reserved grows the storage to exactly used + n, keeping the valid bytes.
    uint8_t *third = buffer.reserve(notifier, 55);
    QCOMPARE(buffer.storageSize(), size_t(65));
    QCOMPARE(third, buffer.data() + 10);
    QCOMPARE(toHex(contents(buffer)), toHex(Bytes(10, 0xAA)));
    QVERIFY(notifier.events.isEmpty());
}

void TestBasicStdVectorBuffer::commitBeyondReservationIsClamped()
{
    RecordingNotifier notifier;
    StdVectorBuffer buffer;
    buffer.reserve(notifier, 4);
    buffer.commit(notifier, 3);
    // 3 + 5 would be 8 with just 4 reserved, so the size stops at 4 and one event is reported.
    buffer.commit(notifier, 5);
    QCOMPARE(notifier.events, QStringList{"0,0"});
    QCOMPARE(buffer.size(), size_t(4));

    notifier.events.clear();
    StdVectorBuffer empty;
    empty.commit(notifier, 1);
    QCOMPARE(notifier.events, QStringList{"0,0"});
    QCOMPARE(empty.size(), size_t(0));
}

void TestBasicStdVectorBuffer::consume_data()
{
    QTest::addColumn<Bytes>("initial");
    QTest::addColumn<int>("count");
    QTest::addColumn<Bytes>("remaining");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("front bytes removed") << hex("0102030405") << 3 << hex("0405") << QStringList{};
    QTest::newRow("everything") << hex("0102030405") << 5 << Bytes{} << QStringList{};
    // Consuming too much empties the buffer instead of leaving it untouched, and reports an event;
    // consuming exactly what is held reports none.
    QTest::newRow("one more than held") << hex("0102030405") << 6 << Bytes{} << QStringList{"0,2"};
    QTest::newRow("from empty") << Bytes{} << 1 << Bytes{} << QStringList{"0,2"};
    QTest::newRow("nothing") << hex("0102") << 0 << hex("0102") << QStringList{};
}

void TestBasicStdVectorBuffer::consume()
{
    QFETCH(Bytes, initial);
    QFETCH(int, count);
    QFETCH(Bytes, remaining);
    QFETCH(QStringList, events);

    RecordingNotifier notifier;
    StdVectorBuffer buffer;
    fill(buffer, notifier, initial);
    buffer.consume(notifier, static_cast<size_t>(count));
    QCOMPARE(toHex(contents(buffer)), toHex(remaining));
    QCOMPARE(notifier.events, events);
}

void TestBasicStdVectorBuffer::uncommittedBytesMoveWithConsume()
{
    RecordingNotifier notifier;
    StdVectorBuffer buffer;
    uint8_t *area = buffer.reserve(notifier, 8);
    for (uint8_t i = 0; i < 8; ++i)
        area[i] = i;
    // Bytes 0 to 4 become valid and 5 to 7 stay written but uncommitted. Consuming 2 must shift
    // all of them, so that the next commit of 3 picks up 5, 6 and 7 and the buffer holds 2 to 7.
    buffer.commit(notifier, 5);
    buffer.consume(notifier, 2);
    buffer.commit(notifier, 3);
    QCOMPARE(toHex(contents(buffer)), toHex(hex("020304050607")));
    QVERIFY(notifier.events.isEmpty());
}

void TestBasicStdVectorBuffer::clearEmptiesAndFreeSpace()
{
    RecordingNotifier notifier;
    StdVectorBuffer buffer;
    QCOMPARE(buffer.freeSpace(), size_t(0x7FFFFFFFFFFFFFFF));
    fill(buffer, notifier, hex("01020304"));
    // Free space is the limit less the valid bytes, here 4; it does not depend on how much storage
    // is reserved.
    QCOMPARE(buffer.freeSpace(), size_t(0x7FFFFFFFFFFFFFFF) - 4);
    buffer.reserve(notifier, 16);
    buffer.clear();
    QCOMPARE(buffer.size(), size_t(0));
    // The reservation is gone, but the underlying memory should be kept: the steady traffic test
    // clears buffers between frames and expects no allocation.
    QCOMPARE(buffer.storageSize(), size_t(0));
    // Nothing reserved before the clear can be committed after it.
    buffer.commit(notifier, 1);
    QCOMPARE(buffer.size(), size_t(0));
    QCOMPARE(notifier.events, QStringList{"0,0"});
}

void TestBasicStdVectorBuffer::steadyTrafficDoesNotAllocate_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("7e") << "7e";
    QTest::newRow("dle") << "dle";
}

// A loop-back pump over four buffers, as a connection has them: payload -> encode -> output,
// output moved to input in endpoint-sized pieces -> decode -> frame -> portal.
void TestBasicStdVectorBuffer::steadyTrafficDoesNotAllocate()
{
    QFETCH(QString, codec);
    std::unique_ptr<tvsw::tessal::Codec> encoder;
    std::unique_ptr<tvsw::tessal::Codec> decoder;
    if (codec == QLatin1String("7e")) {
        // Encoder and decoder are separate objects that live for the whole test, so their state
        // runs on through all frames as on a connection.
        encoder = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
        decoder = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
    } else {
        encoder = std::make_unique<tvsw::tessal::Dle16EscapedCodec>();
        decoder = std::make_unique<tvsw::tessal::Dle16EscapedCodec>();
    }

    SilentNotifier notifier;
    CheckingPortal portal;
    CountingBuffer payload;
    CountingBuffer output;
    CountingBuffer input;
    CountingBuffer frame;
    uint8_t source[256];
    // 13 is odd, so the 256 products modulo 256 are all different and each byte value, the framing
    // bytes 0x7E and 0x10 included, occurs once.
    for (int i = 0; i < 256; ++i)
        source[i] = static_cast<uint8_t>(i * 13);
    // DLE frames of 0x10 bytes double in size on the wire.
    uint8_t dles[256];
    std::memset(dles, 0x10, sizeof dles);

    auto sendOne = [&](uint8_t type, const uint8_t *bytes, size_t length) {
        if (length != 0)
            std::memcpy(payload.reserve(notifier, length), bytes, length);
        payload.commit(notifier, length);
        // The expectation has to be set before the pump below, because the portal is called from
        // inside decode.
        portal.expectedType = type;
        portal.expectedData = bytes;
        portal.expectedLength = length;
        encoder->encode(notifier, type, payload, output);
        payload.clear();
        while (output.size() != 0) {
            // A frame longer than 64 bytes on the wire reaches the decoder in several pieces, and
            // the frame buffer holds the unfinished part between them.
            const size_t piece = std::min<size_t>(output.size(), 64);
            std::memcpy(input.reserve(notifier, piece), output.data(), piece);
            input.commit(notifier, piece);
            output.consume(notifier, piece);
            decoder->decode(notifier, input, frame, portal);
            input.clear();
        }
    };

    // Warm-up with the largest frames, so that every buffer reaches its working size.
    sendOne(0x10, dles, 256);
    sendOne(0x10, source, 256);
    const size_t before = g_allocations;
    const int warmMatched = portal.matched;
    // The lengths run through 0 to 256: since 257 is prime, any 257 successive values of i give
    // each length once, for example 259 % 257 = 2 for i = 7. The type wraps at 256, and each fifth
    // frame carries the doubling payload.
    for (int i = 0; i < 20000; ++i)
        sendOne(static_cast<uint8_t>(i), (i % 5 == 0) ? dles : source, static_cast<size_t>(i * 37) % 257);
    QCOMPARE(g_allocations - before, size_t(0));
    // Comparing the exact number shows that no frame was lost, which the mismatch count alone
    // would not reveal.
    QCOMPARE(portal.matched - warmMatched, 20000);
    QCOMPARE(portal.mismatched, 0);
    QCOMPARE(notifier.count, 0);
}

// Runs the tests without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestBasicStdVectorBuffer)
#include "tst_basic_std_vector_buffer.moc"
