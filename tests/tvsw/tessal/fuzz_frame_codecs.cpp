// Both decoders over arbitrary byte streams split arbitrarily.
// Input: selector byte (bit 0: codec, the other bits: how many frames go before the re-encoded ones,
// in twos), split seed byte, then the raw stream.
// Checks: the split delivery equals the unsplit one (frames and notifications); the delivered frames,
// re-encoded one after the other by one encoder (after up to 254 others, so that its sequence number
// wraps) and decoded by one decoder, come back the same, with no sequence, CRC or framing complaint;
// no frame exceeds the decoder's limit.

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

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

void feed(Codec &codec, Recorder &recorder, StdVectorBuffer &frame, const uint8_t *data, size_t size)
{
    StdVectorBuffer input;
    if (size != 0)
        std::memcpy(input.reserve(recorder, size), data, size);
    input.commit(recorder, size);
    codec.decode(recorder, input, frame, recorder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool dle = data[0] & 1;
    uint32_t state = data[1] * 2654435761u + 1;
    const uint8_t *stream = data + 2;
    const size_t length = size - 2;

    Recorder whole;
    {
        auto codec = makeCodec(dle);
        StdVectorBuffer frame;
        feed(*codec, whole, frame, stream, length);
    }

    Recorder split;
    {
        auto codec = makeCodec(dle);
        StdVectorBuffer frame;
        size_t pos = 0;
        while (pos < length) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const size_t piece = std::min<size_t>(length - pos, state % 9);
            feed(*codec, split, frame, stream + pos, piece);
            pos += piece;
        }
    }
    check(split.frames == whole.frames);
    check(split.events == whole.events);

    // One codec on each side for the whole conversation, as on a connection.
    std::vector<Frame> sent(size_t(data[0] >> 1) * 2, Frame{0x10, Bytes{}});
    sent.insert(sent.end(), whole.frames.begin(), whole.frames.end());
    Recorder encoding;
    auto encoder = makeCodec(dle);
    StdVectorBuffer wire;
    for (const Frame &f : sent) {
        check(dle || f.payload.size() <= 256);
        StdVectorBuffer payload;
        if (!f.payload.empty())
            std::memcpy(payload.reserve(encoding, f.payload.size()), f.payload.data(), f.payload.size());
        payload.commit(encoding, f.payload.size());
        encoder->encode(encoding, f.type, payload, wire);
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
