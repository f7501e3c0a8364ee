/*
 * Checks two frame codecs: one starts a frame with 0x7E and finds its end by the length, the other
 * brackets it with 10 02 and 10 03 and doubles each 0x10 in between. Expected bytes come from
 * literal hex or from sevenE() and dle(), which build frames without the encoders. Decoding tests
 * compare the frames that reach the portal and the ordered notifier events. Decoders keep
 * unfinished input between calls, so many tests feed one stream cut in different places and demand
 * the same result.
 */
#include "tessal_test_support.h"

#include "tvsw/tessal/crc16_spi_fujitsu.h"
#include "tvsw/tessal/crc8_maxim.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace tessal_test;
using tvsw::tessal::Codec;
using tvsw::tessal::Dle16EscapedCodec;
using tvsw::tessal::SevenEDemarcatedCodec;
using tvsw::tessal::StdVectorBuffer;

namespace {

// 256 is the longest payload this 0x7E decoder accepts; the rows for lengths 256 and 257 depend on
// it. A string other than "7e" selects the DLE codec, so a misspelt codec column would test that
// one without complaint.
std::unique_ptr<Codec> makeCodec(const QString &kind)
{
    if (kind == QLatin1String("7e"))
        return std::make_unique<SevenEDemarcatedCodec>(256);
    return std::make_unique<Dle16EscapedCodec>();
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A 0x7E frame built by hand, so that sequence numbers and CRCs can be chosen freely.
Bytes sevenE(uint8_t sequence, uint8_t type, const Bytes &payload)
{
    // The header is six bytes: start, sequence, check, type, length high and low. The check covers
    // the payload alone, and a 0x7E in the payload is not escaped, so a start byte can turn up
    // anywhere inside a frame.
    Bytes f{0x7E, sequence, tvsw::tessal::crc8_maxim(payload.data(), payload.size()), type,
            static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The CRC leaves out the sequence byte and is computed before escaping; the escaping then covers
// everything between the markers, the CRC too. Sequence 0x10, type 1 and payload 10 give 10 02, 10
// 10, 01, 00 01, 10 10, 59 A4, 10 03.
Bytes dle(uint8_t sequence, uint8_t type, const Bytes &payload)
{
    Bytes raw{sequence, type, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    raw.insert(raw.end(), payload.begin(), payload.end());
    const uint16_t crc = tvsw::tessal::crc16_spi_fujitsu(raw.data() + 1, raw.size() - 1);
    raw.push_back(static_cast<uint8_t>(crc >> 8));
    raw.push_back(static_cast<uint8_t>(crc));
    Bytes f{0x10, 0x02};
    for (uint8_t b : raw) {
        f.push_back(b);
        // Doubling marks the byte as data. The end marker is added after the loop, because its
        // single 0x10 has to stay single.
        if (b == 0x10)
            f.push_back(0x10);
    }
    f.push_back(0x10);
    f.push_back(0x03);
    return f;
}

// Values wrap at 256. As 7 and 256 have no common factor, 256 bytes contain every value once,
// including 0x7E and 0x10.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// A GET for the product type. It contains neither 0x7E nor 0x10, so rows that need those bytes
// bring them in on purpose.
const Bytes kCommand = {0x02, 0x00, 0x14};

} // namespace

class TestFrameCodecs : public QObject
{
    Q_OBJECT

private slots:
    void crcCheckValues();

    void encodesExactBytes_data();
    void encodesExactBytes();

    void decodes_data();
    void decodes();

    void splitAtEveryBoundaryDeliversOnce_data();
    void splitAtEveryBoundaryDeliversOnce();

    void intactFrameDeliveredWhateverItsPayload_data();
    void intactFrameDeliveredWhateverItsPayload();

    void huntAgainFindsRepliesBehindAFalseStart_data();
    void huntAgainFindsRepliesBehindAFalseStart();

    void roundTripAcrossSequenceWrap_data();
    void roundTripAcrossSequenceWrap();

    void encodeFailureWritesNothing_data();
    void encodeFailureWritesNothing();

    void refusedFrameBufferDropsFrame_data();
    void refusedFrameBufferDropsFrame();
    void refusingFrameBufferDecodesAlikeHoweverSplit();
};

void TestFrameCodecs::crcCheckValues()
{
    // The digits 1 to 9 are the customary check input for CRC algorithms.
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    QCOMPARE(tvsw::tessal::crc8_maxim(digits.data(), digits.size()), uint8_t(0xA1));
    QCOMPARE(tvsw::tessal::crc16_spi_fujitsu(digits.data(), digits.size()), uint16_t(0xE5CC));
    // An empty payload has check 0, so 0x7E with zeros behind it can pass for a whole empty frame.
    // Later tests hide such bytes inside payloads.
    QCOMPARE(tvsw::tessal::crc8_maxim(nullptr, 0), uint8_t(0));

    // Continuing a CRC over a second piece equals computing it in one go.
    QCOMPARE(tvsw::tessal::crc8_maxim(digits.data() + 4, 5, tvsw::tessal::crc8_maxim(digits.data(), 4)),
             uint8_t(0xA1));
    QCOMPARE(tvsw::tessal::crc16_spi_fujitsu(digits.data() + 4, 5,
                                             tvsw::tessal::crc16_spi_fujitsu(digits.data(), 4)),
             uint16_t(0xE5CC));
}

void TestFrameCodecs::encodesExactBytes_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("framesBefore");
    QTest::addColumn<int>("type");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<Bytes>("expected");

    QTest::newRow("7e command") << "7e" << 0 << 0xFF << kCommand << hex("7E00B3FF0003020014");
    QTest::newRow("dle command") << "dle" << 0 << 0xFF << kCommand << hex("100200FF0003020014C2881003");
    // Numbering starts at 0, so 16 earlier frames give this one the sequence number 0x10, which
    // then has to be doubled.
    QTest::newRow("dle escapes 0x10 in sequence and payload")
        << "dle" << 0x10 << 0x01 << Bytes{0x10} << hex("100210100100011010 59A41003");
    QTest::newRow("7e empty") << "7e" << 0 << 0x05 << Bytes{} << hex("7E0000050000");
    QTest::newRow("7e 0x7E in payload is not escaped") << "7e" << 0 << 0x7E << Bytes{0x7E}
                                                      << sevenE(0, 0x7E, {0x7E});
    // Sixteen payload bytes make the low length byte 0x10; the type and the first payload byte are
    // 0x10 as well.
    QTest::newRow("dle escaped length and crc") << "dle" << 0 << 0x10 << pattern(0x10, 0x10)
                                                << dle(0, 0x10, pattern(0x10, 0x10));
}

void TestFrameCodecs::encodesExactBytes()
{
    QFETCH(QString, codec);
    QFETCH(int, framesBefore);
    QFETCH(int, type);
    QFETCH(Bytes, payload);
    QFETCH(Bytes, expected);

    auto c = makeCodec(codec);
    RecordingNotifier notifier;
    // The output of these frames is dropped; they just move the sequence number on.
    for (int i = 0; i < framesBefore; ++i)
        encode(*c, 0, {}, notifier);
    const Bytes encoded = encode(*c, static_cast<uint8_t>(type), payload, notifier);
    QCOMPARE(toHex(encoded), toHex(expected));
    QVERIFY2(notifier.events.isEmpty(), qPrintable(notifier.events.join(QLatin1Char(' '))));
}

// Events are compared in full and in order. A damaged frame may add events, but it must not cost
// the intact frame behind it, except in the row that says so.
void TestFrameCodecs::decodes_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<Bytes>("stream");
    QTest::addColumn<QList<Frame>>("frames");
    QTest::addColumn<QStringList>("events");

    const Frame command{0xFF, kCommand};

    QTest::newRow("7e command") << "7e" << hex("7E00B3FF0003020014") << QList<Frame>{command}
                                << QStringList{"2,0,1", "2,2,1"};
    QTest::newRow("dle command") << "dle" << hex("100200FF0003020014C2881003") << QList<Frame>{command}
                                 << QStringList{"2,0,1"};
    // The DLE decoder expects 0 first. Sequence 0x10 is reported as 2,3,1, and the frame is
    // delivered all the same.
    QTest::newRow("dle escaped frame, first sequence not 0")
        << "dle" << hex("100210100100011010 59A41003") << QList<Frame>{{0x01, {0x10}}}
        << QStringList{"2,0,1", "2,3,1"};

    QTest::newRow("7e garbage between frames skipped")
        << "7e" << concat({hex("0011FF02"), sevenE(1, 0xFF, kCommand), hex("5501AA"), sevenE(2, 0x01, {0x7E})})
        << QList<Frame>{command, {0x01, {0x7E}}} << QStringList{"2,0,1", "2,2,1", "2,0,1", "2,2,1"};
    // The noise holds doubled 0x10 bytes and an end marker but no 10 02, so none of it may start a
    // frame.
    QTest::newRow("dle garbage between frames skipped")
        << "dle" << concat({hex("0310101003FF02"), dle(0, 0xFF, kCommand), hex("1010100355"), dle(1, 0x01, {0x10})})
        << QList<Frame>{command, {0x01, {0x10}}} << QStringList{"2,0,1", "2,0,1"};

    QTest::newRow("7e empty frame then adjacent frame")
        << "7e" << concat({hex("7E0000050000"), sevenE(1, 0xFF, kCommand)})
        << QList<Frame>{{0x05, {}}, command} << QStringList{"2,0,1", "2,2,1", "2,0,1", "2,2,1"};
    QTest::newRow("dle empty frame") << "dle" << dle(0, 0x05, {}) << QList<Frame>{{0x05, {}}}
                                     << QStringList{"2,0,1"};

    const Bytes max = pattern(256, 3);
    QTest::newRow("7e length 256 accepted") << "7e" << sevenE(1, 0x20, max) << QList<Frame>{{0x20, max}}
                                            << QStringList{"2,0,1", "2,2,1"};
    // The rejected frame's payload is hunted through, so the frame inside it is found.
    Bytes overLong = concat({pattern(20, 0x80), sevenE(9, 0x33, kCommand)});
    // Twenty bytes without a 0x7E and a nine-byte frame are filled up with zeros to 257, one more
    // than the decoder accepts.
    overLong.resize(257, 0x00);
    QTest::newRow("7e length 257 rejected, payload hunted")
        << "7e" << sevenE(1, 0x20, overLong) << QList<Frame>{{0x33, kCommand}}
        << QStringList{"2,0,1", "2,1,1", "2,0,1", "2,2,1"};
    // Its sequence byte 0x7E, type, length and first payload byte read as a frame that would end
    // inside it: a good frame is read the same whatever number its sender gave it.
    Bytes numbered = pattern(256, 0x41);
    numbered[0] = 10;
    // Read from its second byte, the outer frame is 7E, its check, innerCrc, 01, 00, 0A: a header
    // with check innerCrc, type 1 and length 10. The length is made of the outer low length byte
    // 00 and numbered[0]. The ten bytes behind it match innerCrc, so a decoder that started there
    // would deliver a false frame.
    const uint8_t innerCrc = tvsw::tessal::crc8_maxim(numbered.data() + 1, 10);
    QTest::newRow("7e frame numbered 0x7E read whole")
        << "7e" << sevenE(0x7E, innerCrc, numbered) << QList<Frame>{{innerCrc, numbered}}
        << QStringList{"2,0,1", "2,2,1"};
    // The limit of 256 applies to the 0x7E decoder; the DLE decoder takes 1000 bytes.
    QTest::newRow("dle long frame accepted") << "dle" << dle(0, 0x20, pattern(1000, 0x0C))
                                             << QList<Frame>{{0x20, pattern(1000, 0x0C)}} << QStringList{"2,0,1"};

    Bytes badCrc7e = sevenE(0, 0xFF, kCommand);
    // Index 2 is the check byte, so the payload itself stays intact.
    badCrc7e[2] ^= 0x01;
    QTest::newRow("7e crc mismatch dropped, next frame kept")
        << "7e" << concat({badCrc7e, sevenE(1, 0xFF, kCommand)}) << QList<Frame>{command}
        << QStringList{"2,0,1", "2,3", "2,1,1", "2,4,1", "2,0,1", "2,2,1"};
    Bytes badCrcDle = dle(0, 0xFF, kCommand);
    // The frame ends in C2 88 10 03, so this turns the low CRC byte 0x88 into 0x89 and leaves the
    // end marker alone.
    badCrcDle[badCrcDle.size() - 3] ^= 0x01;
    QTest::newRow("dle crc mismatch dropped, next frame kept")
        << "dle" << concat({badCrcDle, dle(1, 0xFF, kCommand)}) << QList<Frame>{command}
        << QStringList{"2,0,1", "2,4,1", "2,0,1"};

    // A frame whose check fails gives back what followed its start byte, so the frame it cut into is found.
    QTest::newRow("7e truncated frame gives back the next start byte")
        << "7e" << concat({hex("7E00B3FF00030200"), sevenE(1, 0xFF, kCommand), sevenE(2, 0xFF, kCommand)})
        << QList<Frame>{command, command}
        << QStringList{"2,0,1", "2,3", "2,1,1", "2,4,1", "2,0,1", "2,2,1", "2,0,1", "2,2,1"};
    // The header read from the stray byte is 7E, 7E, 01, B3, FF, 00, which declares 0xFF00 = 65280
    // bytes. That is over 256, so the hunt resumes behind the stray byte and meets the real start.
    QTest::newRow("7e stray start byte whose header is too long")
        << "7e" << concat({hex("7E"), sevenE(1, 0xFF, kCommand)}) << QList<Frame>{command}
        << QStringList{"2,0,1", "2,1,1", "2,0,1", "2,2,1"};
    // 10 02 appears while payload is still due. The decoder drops the frame it was reading and
    // does not use this marker as a new start, so frame 1 is lost and frame 2 is the next one
    // read.
    QTest::newRow("dle stx inside a frame abandons it and the frame it starts")
        << "dle" << concat({hex("100200FF000302"), dle(1, 0xFF, kCommand), dle(2, 0x01, {0x01})})
        << QList<Frame>{{0x01, {0x01}}} << QStringList{"2,0,1", "2,1,1", "2,0,1", "2,3,1"};
    // 0x55 stands where 10 03 belongs.
    QTest::newRow("dle missing etx") << "dle" << concat({hex("100200FF0003020014C28855"), dle(1, 0x01, {})})
                                     << QList<Frame>{{0x01, {}}} << QStringList{"2,0,1", "2,1,1", "2,0,1"};
    // A doubled 0x10 is data and not an end marker, so the frame has no proper end.
    QTest::newRow("dle escaped dle where etx belongs")
        << "dle" << hex("100200FF0003020014C2881010") << QList<Frame>{} << QStringList{"2,0,1", "2,1,1"};
    QTest::newRow("dle stray escape in payload")
        << "dle" << hex("100200FF00031055") << QList<Frame>{} << QStringList{"2,0,1", "2,1,1"};

    // The first frame may carry any number, here 254. 9 after 0 raises nothing, but 11 after 9 is
    // reported as 2,3,1 because 10 was due. A mismatch does not stop delivery.
    QTest::newRow("7e sequence wraps 255 to 0, nothing checked after 0")
        << "7e"
        << concat({sevenE(254, 1, {}), sevenE(255, 1, {}), sevenE(0, 1, {}), sevenE(9, 1, {}), sevenE(11, 1, {})})
        << QList<Frame>{{1, {}}, {1, {}}, {1, {}}, {1, {}}, {1, {}}}
        << QStringList{"2,0,1", "2,2,1", "2,0,1", "2,2,1", "2,0,1", "2,2,1", "2,0,1", "2,2,1",
                       "2,0,1", "2,3,1", "2,2,1"};
    // 255 comes where 0 is expected and 3 where 2 is expected, so two of the four frames are
    // reported as 2,3,1. Unlike in the 0x7E codec, the very first frame is checked as well.
    QTest::newRow("dle sequence expects 0 first, wraps 255 to 0")
        << "dle" << concat({dle(255, 1, {}), dle(0, 1, {}), dle(1, 1, {}), dle(3, 1, {})})
        << QList<Frame>{{1, {}}, {1, {}}, {1, {}}, {1, {}}}
        << QStringList{"2,0,1", "2,3,1", "2,0,1", "2,0,1", "2,0,1", "2,3,1"};
    // The frame with the bad CRC has number 0 and still counts, so 1 is due and 2 is reported. In
    // the earlier row frame 1 follows the same bad frame without a report.
    QTest::newRow("dle sequence mismatch still checked across crc failure")
        << "dle" << concat({badCrcDle, dle(2, 1, {})}) << QList<Frame>{{1, {}}}
        << QStringList{"2,0,1", "2,4,1", "2,0,1", "2,3,1"};
}

void TestFrameCodecs::decodes()
{
    QFETCH(QString, codec);
    QFETCH(Bytes, stream);
    QFETCH(QList<Frame>, frames);
    QFETCH(QStringList, events);

    auto c = makeCodec(codec);
    DecodeRig rig(*c);
    rig.feed(stream);
    QCOMPARE(describe(rig.portal.frames), describe(frames));
    QCOMPARE(rig.notifier.events, events);
}

// Each stream mixes noise, good frames, false starts and awkward payloads, so that some cut falls
// inside each of them.
void TestFrameCodecs::splitAtEveryBoundaryDeliversOnce_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<Bytes>("stream");

    Bytes badCrc = dle(3, 0x01, {0x10, 0x10});
    badCrc[badCrc.size() - 3] ^= 0x01;
    // The repeated sequence number 1 is intended. 7E00000000C8 declares 200 bytes but just 16
    // follow, so a decoder that accepts this start is still waiting when the stream ends.
    QTest::newRow("7e") << "7e"
                        << concat({hex("00FF"), sevenE(0, 0xFF, kCommand), sevenE(1, 0x7E, {0x7E, 0x7E, 0x00}),
                                   hex("7E0100050000"), hex("AA7E02"), sevenE(3, 0x10, pattern(40, 1)),
                                   hex("7E00000000C8"), sevenE(4, 0xFF, kCommand), hex("7E"), sevenE(5, 0x01, {})});
    // The second frame carries 10 02 10 03 as data, so cuts fall between the two halves of escaped
    // pairs that resemble markers.
    QTest::newRow("dle") << "dle"
                         << concat({hex("1010FF"), dle(0, 0xFF, kCommand), dle(0x10, 0x10, {0x10, 0x02, 0x10, 0x03}),
                                    hex("100200FF"), badCrc, dle(4, 0x01, pattern(40, 0x10))});
}

void TestFrameCodecs::splitAtEveryBoundaryDeliversOnce()
{
    QFETCH(QString, codec);
    QFETCH(Bytes, stream);

    auto whole = makeCodec(codec);
    DecodeRig reference(*whole);
    reference.feed(stream);
    // The other runs are compared with this one, so without a minimum a decoder that delivers
    // nothing would pass.
    QVERIFY(reference.portal.frames.size() >= 3);

    for (size_t split = 1; split < stream.size(); ++split) {
        // The codec holds unfinished input and the last sequence number, so each split needs a new
        // one.
        auto c = makeCodec(codec);
        DecodeRig rig(*c);
        rig.feed(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split)));
        rig.feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end()));
        QVERIFY2(rig.portal.frames == reference.portal.frames, qPrintable(QString::number(split)));
        QVERIFY2(rig.notifier.events == reference.notifier.events, qPrintable(QString::number(split)));
    }

    // Feeding single bytes cuts every header, escape pair and marker at once, which a single split
    // cannot do.
    auto c = makeCodec(codec);
    DecodeRig bytewise(*c);
    for (uint8_t b : stream)
        bytewise.feed({b});
    QCOMPARE(describe(bytewise.portal.frames), describe(reference.portal.frames));
    QCOMPARE(bytewise.notifier.events, reference.notifier.events);
}

void TestFrameCodecs::intactFrameDeliveredWhateverItsPayload_data()
{
    QTest::addColumn<Bytes>("payload");
    // Where, in the payload, the frame-like bytes inside it end.
    QTest::addColumn<int>("innerEnd");

    // 0x7E and five bytes ?? 00 ?? 00 00 are a whole empty frame with a good check.
    QTest::newRow("an empty frame inside") << hex("AA7E000000000001") << 7;
    // The 0x7E is at index 3, and with the next five zeros it forms an empty frame that ends at 9.
    QTest::newRow("a 32-bit 126, then zeros") << concat({hex("0000007E"), Bytes(8, 0x00)}) << 9;
    // Six header bytes and two of payload make 8; with the byte in front of it the inner frame
    // ends at 9.
    const Bytes inner = sevenE(0, 0x20, {0x01, 0x02});
    QTest::newRow("a whole frame inside") << concat({hex("01"), inner, hex("0304")}) << int(1 + inner.size());
    const Bytes forty = sevenE(3, 0x11, pattern(40, 9));
    QTest::newRow("a frame of 40 bytes, three zeros behind it")
        << concat({forty, Bytes(3, 0x00)}) << int(forty.size());
    QTest::newRow("an empty frame between zeros")
        << concat({Bytes(200, 0x00), hex("7E0000000000"), Bytes(20, 0x00)}) << 206;
}

// However the frame is cut, and whatever its payload holds, it comes out as itself, and the decoder
// then reads the next frame.
void TestFrameCodecs::intactFrameDeliveredWhateverItsPayload()
{
    QFETCH(Bytes, payload);
    QFETCH(int, innerEnd);

    const Bytes stream = concat({sevenE(1, 0x42, payload), sevenE(2, 0xFF, kCommand)});
    const QList<Frame> frames{{0x42, payload}, {0xFF, kCommand}};
    const QStringList events{"2,0,1", "2,2,1", "2,0,1", "2,2,1"};

    // The outer header has six bytes. A cut here leaves the inner frame complete and the outer one
    // unfinished, the moment at which a decoder could wrongly deliver the inner one.
    const size_t innerCut = 6 + static_cast<size_t>(innerEnd);
    // Cut 0 feeds an empty piece and then the whole stream. innerCut is repeated in the loop
    // below; listing it early makes a failure there show up first.
    std::vector<size_t> cuts{0, innerCut};
    for (size_t cut = 1; cut < stream.size(); ++cut)
        cuts.push_back(cut);
    for (size_t cut : cuts) {
        SevenEDemarcatedCodec codec(256);
        DecodeRig rig(codec);
        rig.feed(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        rig.feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
        const QByteArray where = "cut after " + QByteArray::number(qulonglong(cut));
        QVERIFY2(describe(rig.portal.frames) == describe(frames),
                 qPrintable(where + ": " + describe(rig.portal.frames)));
        QVERIFY2(rig.notifier.events == events, qPrintable(where + ": " + rig.notifier.events.join(' ')));
    }
}

void TestFrameCodecs::huntAgainFindsRepliesBehindAFalseStart_data()
{
    QTest::addColumn<Bytes>("stream");
    QTest::addColumn<QList<Frame>>("framesAfterHunt");

    // Line noise that starts a frame: 0x7E and a header declaring 200 bytes, in front of a reply and its
    // padding. The false frame could still be a frame until the reply's wait is over.
    const Bytes stray = hex("7E00000000C8");
    const Frame command{0xFF, kCommand};
    Bytes padded = sevenE(1, 0xFF, kCommand);
    // Nine bytes of reply and 49 zeros. With the next frame, 65 bytes follow the stray header, too
    // few for the 200 it declares, so the false frame stays open.
    padded.resize(58, 0x00);
    QTest::newRow("a reply and the next") << concat({stray, padded, sevenE(2, 0x01, {0x01})})
                                          << QList<Frame>{command, {0x01, {0x01}}};
    // The damaged reply itself is lost, the one after it is not.
    Bytes badReply = sevenE(1, 0xFF, kCommand);
    // Damages the check byte alone. The length stays plausible, so the decoder has to read the
    // payload before it can refuse the frame.
    badReply[2] ^= 0x01;
    QTest::newRow("a reply with a bad check")
        << concat({stray, badReply, hex("0000"), sevenE(2, 0x01, {0x01})}) << QList<Frame>{{0x01, {0x01}}};
    // The length 0x0103 is 259 and so over the limit of 256.
    QTest::newRow("a reply with a too long length")
        << concat({stray, hex("7E01B3FF0103020014"), sevenE(2, 0x01, {0x01})}) << QList<Frame>{{0x01, {0x01}}};
    // A second false start behind the first reply: given up as well, so the reply behind it is found.
    QTest::newRow("two false starts") << concat({stray, sevenE(1, 0xFF, kCommand), stray, sevenE(2, 0x01, {0x01})})
                                      << QList<Frame>{command, {0x01, {0x01}}};
    // The first 0x7E declares 200 bytes. The second, inside that header, reads 7E 01 as its
    // length, 32257, and is refused at once, so the real frame behind both has to be found.
    QTest::newRow("a false start inside the header") << concat({hex("7E007E0000C8"), sevenE(1, 0xFF, kCommand)})
                                                     << QList<Frame>{command};
    QTest::newRow("a lone start byte") << hex("7E") << QList<Frame>{};
}

void TestFrameCodecs::huntAgainFindsRepliesBehindAFalseStart()
{
    QFETCH(Bytes, stream);
    QFETCH(QList<Frame>, framesAfterHunt);

    // Whole, and split at every byte: nothing comes out until the hunt, then the same frames.
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        SevenEDemarcatedCodec codec(256);
        DecodeRig rig(codec);
        rig.feed(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        rig.feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
        // The false frame still waits for its declared bytes, so the reply behind it must not come
        // out before the hunt.
        QVERIFY2(rig.portal.frames.isEmpty(), qPrintable(describe(rig.portal.frames)));
        rig.huntAgain();
        QVERIFY2(describe(rig.portal.frames) == describe(framesAfterHunt),
                 qPrintable(QString::number(cut) + ": " + describe(rig.portal.frames)));
        // Nothing is held any more: a second hunt finds nothing, and the next frame is read afresh.
        rig.huntAgain();
        // The payload is a lone 0x7E: if the second hunt had left anything behind, this frame
        // would be misread.
        rig.feed(sevenE(3, 0x05, {0x7E}));
        QVERIFY2(describe(rig.portal.frames) == describe(framesAfterHunt + QList<Frame>{{0x05, {0x7E}}}),
                 qPrintable(QString::number(cut) + ": " + describe(rig.portal.frames)));
    }
}

void TestFrameCodecs::roundTripAcrossSequenceWrap_data()
{
    QTest::addColumn<QString>("codec");
    // Index of the sequence byte in the output: behind the single start byte of one codec and the
    // two-byte marker of the other.
    QTest::addColumn<int>("sequenceOffset");
    QTest::newRow("7e") << "7e" << 1;
    QTest::newRow("dle") << "dle" << 2;
}

// One encoder feeds one decoder with 300 frames, more than the 256 sequence numbers, with payloads
// of 0 to 49 bytes. The types wrap as well.
void TestFrameCodecs::roundTripAcrossSequenceWrap()
{
    QFETCH(QString, codec);
    QFETCH(int, sequenceOffset);

    auto encoder = makeCodec(codec);
    auto decoder = makeCodec(codec);
    RecordingNotifier encodeNotifier;
    DecodeRig rig(*decoder);
    QList<Frame> sent;
    for (int i = 0; i < 300; ++i) {
        const Frame f{static_cast<uint8_t>(i), pattern(static_cast<size_t>(i % 50), static_cast<uint8_t>(i))};
        sent << f;
        const Bytes wire = encode(*encoder, f.type, f.payload, encodeNotifier);
        if (i == 255)
            QCOMPARE(int(wire[sequenceOffset]), 255);
        // Frame 256 starts again at 0, and the decoder has to accept that without reporting a
        // mismatch.
        if (i == 256)
            QCOMPARE(int(wire[sequenceOffset]), 0);
        rig.feed(wire);
    }
    QVERIFY(encodeNotifier.events.isEmpty());
    // The counts are compared first, as they tell more in a failure than the comparison of the
    // whole lists below.
    QCOMPARE(rig.portal.frames.size(), sent.size());
    QVERIFY(rig.portal.frames == sent);
    QVERIFY2(!rig.notifier.events.contains(QStringLiteral("2,3,1")), "sequence mismatch reported");
}

void TestFrameCodecs::encodeFailureWritesNothing_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("outputCapacity");
    QTest::addColumn<QStringList>("events");

    // The length field has two bytes and ends at 65535, so this payload is one byte too long.
    // Capacity 0 in this table stands for a buffer without a fixed limit.
    QTest::newRow("7e payload of 65536") << "7e" << 65536 << 0 << QStringList{"2,1", "2,5,1"};
    QTest::newRow("dle payload of 65536") << "dle" << 65536 << 0 << QStringList{"2,5,1"};
    // Three payload bytes make a frame of 6 + 3 = 9, one more than the output takes.
    QTest::newRow("7e output refused") << "7e" << 3 << 8 << QStringList{"2,1", "2,5,1"};
    // Markers, header, payload and CRC need 2 + 4 + 3 + 2 + 2 = 13 bytes before any doubling, so
    // 12 are too few.
    QTest::newRow("dle output refused") << "dle" << 3 << 12 << QStringList{"2,5,1"};
}

void TestFrameCodecs::encodeFailureWritesNothing()
{
    QFETCH(QString, codec);
    QFETCH(int, payloadSize);
    QFETCH(int, outputCapacity);
    QFETCH(QStringList, events);

    auto c = makeCodec(codec);
    RecordingNotifier notifier;
    StdVectorBuffer payload;
    fill(payload, notifier, pattern(static_cast<size_t>(payloadSize), 0));
    std::unique_ptr<tvsw::tessal::Buffer> output;
    if (outputCapacity == 0)
        output = std::make_unique<StdVectorBuffer>();
    else
        output = std::make_unique<FixedCapacityBuffer>(static_cast<size_t>(outputCapacity));
    c->encode(notifier, 0xFF, payload, *output);
    QCOMPARE(notifier.events, events);
    // A frame cut short must not stay in the output, where it could be sent.
    QCOMPARE(output->size(), size_t(0));

    // A failed encode does not use up a sequence number.
    notifier.events.clear();
    // Both codecs number from 0, so a frame numbered 0 proves that the failed attempt left the
    // counter alone.
    const Bytes next = encode(*c, 0xFF, kCommand, notifier);
    QCOMPARE(toHex(next), toHex(codec == QLatin1String("7e") ? sevenE(0, 0xFF, kCommand) : dle(0, 0xFF, kCommand)));
}

void TestFrameCodecs::refusedFrameBufferDropsFrame_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<Bytes>("stream");
    QTest::addColumn<QStringList>("events");

    // The refused frame's payload is skipped, so its 0x7E bytes start nothing.
    QTest::newRow("7e") << "7e" << concat({sevenE(0, 0xFF, {0x7E, 0x7E, 0x7E}), sevenE(1, 0x01, {0xAB, 0xCD})})
                        << QStringList{"2,0,1", "2,1", "2,1,1", "2,0,1", "2,2,1"};
    QTest::newRow("7e refused in a later piece")
        << "7e" << concat({sevenE(0, 0xFF, {0x01, 0x02, 0x7E, 0x7E}), sevenE(1, 0x01, {0xAB, 0xCD})})
        << QStringList{"2,0,1", "2,1", "2,1,1", "2,0,1", "2,2,1"};
    QTest::newRow("dle") << "dle" << concat({dle(0, 0xFF, {0x55, 0x55, 0x55}), dle(1, 0x01, {0xAB, 0xCD})})
                         << QStringList{"2,0,1", "2,1,1", "2,0,1"};
}

void TestFrameCodecs::refusedFrameBufferDropsFrame()
{
    QFETCH(QString, codec);
    QFETCH(Bytes, stream);
    QFETCH(QStringList, events);

    auto c = makeCodec(codec);
    RecordingNotifier notifier;
    RecordingPortal portal;
    // Holds two bytes, exactly the payload of the second frame. Leftovers of the refused frame
    // would therefore make that one fail as well.
    FixedCapacityBuffer frame(2);
    // Fed in two pieces so that the 0x7E decoder also refuses a later reservation.
    const size_t half = 8;
    for (const Bytes &piece : {Bytes(stream.begin(), stream.begin() + half), Bytes(stream.begin() + half, stream.end())}) {
        StdVectorBuffer input;
        fill(input, notifier, piece);
        // The same codec, frame buffer and portal serve both calls, because an unfinished frame is
        // carried over from one to the next.
        c->decode(notifier, input, frame, portal);
    }
    QCOMPARE(notifier.events, events);
    QCOMPARE(describe(portal.frames), describe(QList<Frame>{{0x01, {0xAB, 0xCD}}}));
}

// A frame buffer that refuses more than 40 bytes: what it lets through does not depend on how the
// input arrives.
void TestFrameCodecs::refusingFrameBufferDecodesAlikeHoweverSplit()
{
    // A xorshift generator with a fixed seed gives the same stream on every run, so a failure can
    // be repeated. The state must not be 0, which would stay 0 for good.
    uint32_t state = 0x2545F491u;
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    Bytes stream;
    for (int i = 0; i < 400; ++i) {
        const uint32_t r = next();
        switch (r % 4) {
        case 0: // a frame of up to 80 bytes, often with frame-like bytes inside
        case 1: {
            Bytes payload = pattern(next() % 81, static_cast<uint8_t>(r >> 8));
            // Bit 8 of r puts an empty frame into about half of these payloads. A size above 8
            // keeps the modulus above zero, and the offset leaves room for all six bytes.
            if (payload.size() > 8 && r & 0x100)
                std::copy_n(hex("7E0000000000").begin(), 6, payload.begin() + static_cast<std::ptrdiff_t>(next() % (payload.size() - 6)));
            stream = concat({stream, sevenE(static_cast<uint8_t>(i), static_cast<uint8_t>(r >> 16), payload)});
            break;
        }
        case 2: // a false start declaring up to 80 bytes
            // The length can reach past the items that follow, so real frames may lie inside what
            // this header claims.
            stream = concat({stream, Bytes{0x7E, 0x00, static_cast<uint8_t>(r >> 8), 0x00, 0x00,
                                           static_cast<uint8_t>(next() % 81)}});
            break;
        default: // noise
            for (uint32_t n = next() % 8; n > 0; --n)
                stream.push_back(static_cast<uint8_t>(next()));
            break;
        }
    }

    const auto decodeInPieces = [&stream](const std::function<size_t()> &pieceSize) {
        SevenEDemarcatedCodec codec(256);
        RecordingNotifier notifier;
        RecordingPortal portal;
        // Payloads go up to 80 bytes, so many frames exceed this capacity while others pass.
        FixedCapacityBuffer frame(40);
        for (size_t pos = 0; pos < stream.size();) {
            // Limited to what is left of the stream. pieceSize() has to return at least 1, or pos
            // would stand still and the loop would not end.
            const size_t piece = std::min(stream.size() - pos, pieceSize());
            StdVectorBuffer input;
            fill(input, notifier, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                                        stream.begin() + static_cast<std::ptrdiff_t>(pos + piece)));
            codec.decode(notifier, input, frame, portal);
            pos += piece;
        }
        return std::make_pair(portal.frames, notifier.events);
    };
    const auto whole = decodeInPieces([&stream] { return stream.size(); });
    // Both checks guard the test itself: the stream has to produce a good number of frames and at
    // least one refusal, or the comparisons below would show little.
    QVERIFY(whole.first.size() > 50);
    // contains() compares whole strings, so the event 2,1,1 does not count as 2,1.
    QVERIFY(whole.second.contains(QStringLiteral("2,1")));
    // Pieces of 1 to 70 bytes, drawn from the same generator after the stream is finished, so the
    // stream itself is not affected.
    const auto pieces = decodeInPieces([&next] { return size_t(1 + next() % 70); });
    const auto bytewise = decodeInPieces([] { return size_t(1); });
    QCOMPARE(describe(pieces.first), describe(whole.first));
    QCOMPARE(describe(bytewise.first), describe(whole.first));
    // The events have to agree as well: a refusal may not be reported more often because the input
    // came in more pieces.
    QCOMPARE(pieces.second, whole.second);
    QCOMPARE(bytewise.second, whole.second);
}

QTEST_APPLESS_MAIN(TestFrameCodecs)
#include "tst_frame_codecs.moc"
