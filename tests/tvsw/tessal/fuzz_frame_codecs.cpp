// Both decoders over arbitrary byte streams split arbitrarily.
// Input: selector byte (bit 0: codec, the other bits: how many frames go before the re-encoded ones,
// in twos), split seed byte, then the raw stream.
// Checks: the split delivery equals the unsplit one (frames and notifications), also through a frame
// buffer that refuses space; the delivered frames, re-encoded one after the other by one encoder (after
// up to 254 others, so that its sequence number wraps) and decoded by one decoder, come back the same,
// with no sequence, CRC or framing complaint; no frame exceeds the decoder's limit. For the 0x7E codec
// the same bytes are also read as noise with intact frames planted in it: every planted frame comes out,
// unless a frame delivered instead covers its start (a false start whose check matched by chance).

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/crc8_maxim.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tvsw::tessal;
using namespace tvsw::tessal::notification;
using Bytes = std::vector<uint8_t>;

struct Frame
{
    uint8_t type;
    Bytes payload;
    bool operator==(const Frame &o) const { return type == o.type && payload == o.payload; }
};

class Recorder : public Notifier, public FramePortal
{
public:
    void notify(unsigned category, unsigned code) override { events.push_back(category << 8 | code); }
    void notify(unsigned category, unsigned code, unsigned value) override
    {
        events.push_back(category << 8 | code | value << 16);
    }
    void frameReceived(Notifier &, uint8_t frameType, const uint8_t *data, size_t length) override
    {
        frames.push_back(Frame{frameType, Bytes(data, data + length)});
    }
    bool nextFrameToSend(Notifier &, uint8_t &, Buffer *&) override { return false; }

    std::vector<unsigned> events;
    std::vector<Frame> frames;
};

// A frame buffer that refuses every reservation beyond its capacity.
class SmallBuffer : public Buffer
{
public:
    explicit SmallBuffer(size_t capacity)
        : storage_(capacity)
    {
    }
    size_t size() const override { return used_; }
    uint8_t *data() override { return storage_.data(); }
    void consume(Notifier &, size_t n) override
    {
        n = std::min(n, used_);
        std::memmove(storage_.data(), storage_.data() + n, used_ - n);
        used_ -= n;
    }
    void clear() override { used_ = 0; }
    size_t freeSpace() const override { return storage_.size() - used_; }
    uint8_t *reserve(Notifier &, size_t n) override
    {
        return storage_.size() - used_ >= n ? storage_.data() + used_ : nullptr;
    }
    void commit(Notifier &, size_t n) override { used_ = std::min(storage_.size(), used_ + n); }

private:
    std::vector<uint8_t> storage_;
    size_t used_ = 0;
};

std::unique_ptr<Codec> makeCodec(bool dle)
{
    if (dle)
        return std::make_unique<Dle16EscapedCodec>();
    return std::make_unique<SevenEDemarcatedCodec>(256);
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Xorshift
{
    uint32_t state;
    uint32_t operator()()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

void feed(Codec &codec, Recorder &recorder, Buffer &frame, const uint8_t *data, size_t size)
{
    StdVectorBuffer input;
    if (size != 0)
        std::memcpy(input.reserve(recorder, size), data, size);
    input.commit(recorder, size);
    codec.decode(recorder, input, frame, recorder);
}

// The stream through a fresh decoder into `frame`: whole, or with `pieces` in pieces of 0 to 8 bytes;
// then, with `huntAtEnd`, hunted again as when a reply is awaited in vain.
Recorder decodeStream(bool dle, const Bytes &stream, Buffer &frame, Xorshift *pieces, bool huntAtEnd = false)
{
    Recorder recorder;
    auto codec = makeCodec(dle);
    size_t pos = 0;
    do {
        const size_t piece = pieces ? std::min<size_t>(stream.size() - pos, (*pieces)() % 9) : stream.size();
        feed(*codec, recorder, frame, stream.data() + pos, piece);
        pos += piece;
    } while (pos < stream.size());
    if (huntAtEnd)
        codec->huntAgain(recorder, frame, recorder);
    return recorder;
}

void encodeOnto(Codec &encoder, Recorder &recorder, const Frame &f, StdVectorBuffer &wire)
{
    StdVectorBuffer payload;
    if (!f.payload.empty())
        std::memcpy(payload.reserve(recorder, f.payload.size()), f.payload.data(), f.payload.size());
    payload.commit(recorder, f.payload.size());
    encoder.encode(recorder, f.type, payload, wire);
}

// Whether f, as a 0x7E frame of any sequence number, lies in the stream from before `at` to after it.
bool coversStart(const Bytes &stream, const Frame &f, size_t at)
{
    const size_t length = f.payload.size();
    const uint8_t crc = crc8_maxim(f.payload.data(), length);
    for (size_t k = 0; k < at && k + 6 + length <= stream.size(); ++k) {
        const uint8_t *p = stream.data() + k;
        if (k + 6 + length > at && p[0] == 0x7E && p[2] == crc && p[3] == f.type && p[4] == (length >> 8 & 0xFF)
            && p[5] == (length & 0xFF) && std::equal(f.payload.begin(), f.payload.end(), p + 6))
            return true;
    }
    return false;
}

// The input read as runs: a byte below 0x80 is followed by that many bytes of noise; one from 0x80 on
// by the payload of an intact frame (twice its low seven bits long), then the frame's type.
void plantedFramesComeOut(const uint8_t *input, size_t size, Xorshift pieces)
{
    auto encoder = makeCodec(false);
    Recorder encoding;
    StdVectorBuffer wire;
    std::vector<std::pair<size_t, Frame>> planted;
    for (size_t i = 0; i < size;) {
        const uint8_t run = input[i++];
        const size_t n = std::min<size_t>(size - i, run & 0x80 ? (run & 0x7Fu) * 2u : run);
        if (run & 0x80) {
            const Frame f{i + n < size ? input[i + n] : uint8_t(0), Bytes(input + i, input + i + n)};
            planted.emplace_back(wire.size(), f);
            encodeOnto(*encoder, encoding, f, wire);
            i += n + 1;
        } else {
            std::memcpy(wire.reserve(encoding, n), input + i, n);
            wire.commit(encoding, n);
            i += n;
        }
    }
    const Bytes stream(wire.data(), wire.data() + wire.size());

    StdVectorBuffer wholeFrame;
    StdVectorBuffer splitFrame;
    const Recorder whole = decodeStream(false, stream, wholeFrame, nullptr, true);
    const Recorder split = decodeStream(false, stream, splitFrame, &pieces, true);
    check(split.frames == whole.frames);
    check(split.events == whole.events);

    // Frames come out in the order they stand in the stream.
    size_t next = 0;
    for (const auto &p : planted) {
        if (std::any_of(whole.frames.begin(), whole.frames.end(),
                        [&](const Frame &d) { return coversStart(stream, d, p.first); }))
            continue;
        const auto found = std::find(whole.frames.begin() + static_cast<std::ptrdiff_t>(next), whole.frames.end(),
                                     p.second);
        check(found != whole.frames.end());
        next = static_cast<size_t>(found - whole.frames.begin()) + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool dle = data[0] & 1;
    Xorshift pieces{data[1] * 2654435761u + 1};
    const Bytes stream(data + 2, data + size);

    StdVectorBuffer wholeFrame;
    StdVectorBuffer splitFrame;
    const Recorder whole = decodeStream(dle, stream, wholeFrame, nullptr);
    const Recorder split = decodeStream(dle, stream, splitFrame, &pieces);
    check(split.frames == whole.frames);
    check(split.events == whole.events);

    SmallBuffer smallWhole(data[1] % 64 + 1);
    SmallBuffer smallSplit(data[1] % 64 + 1);
    const Recorder refusedWhole = decodeStream(dle, stream, smallWhole, nullptr);
    const Recorder refusedSplit = decodeStream(dle, stream, smallSplit, &pieces);
    check(refusedSplit.frames == refusedWhole.frames);
    check(refusedSplit.events == refusedWhole.events);

    if (!dle)
        plantedFramesComeOut(data + 2, size - 2, pieces);

    // One codec on each side for the whole conversation, as on a connection.
    std::vector<Frame> sent(size_t(data[0] >> 1) * 2, Frame{0x10, Bytes{}});
    sent.insert(sent.end(), whole.frames.begin(), whole.frames.end());
    Recorder encoding;
    auto encoder = makeCodec(dle);
    StdVectorBuffer wire;
    for (const Frame &f : sent) {
        check(dle || f.payload.size() <= 256);
        encodeOnto(*encoder, encoding, f, wire);
    }
    check(encoding.events.empty());

    Recorder again;
    auto decoder = makeCodec(dle);
    StdVectorBuffer frame;
    feed(*decoder, again, frame, wire.data(), wire.size());
    check(again.frames == sent);
    for (unsigned event : again.events) {
        unsigned const code = event & 0xFF;
        check((event >> 8 & 0xFF) == CATEGORY_CODEC && (code == CODEC_FRAME_START || code == CODEC_FRAME_ACCEPTED));
    }
    return 0;
}
