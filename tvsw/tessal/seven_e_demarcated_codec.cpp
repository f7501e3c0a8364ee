#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/crc8_maxim.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tvsw {
namespace tessal {

namespace {
constexpr uint8_t kStartByte = 0x7E;
constexpr size_t kHeaderLength = 6;
constexpr size_t kMaxEncodedPayload = 0xFFFF;
} // namespace

using namespace notification;

SevenEDemarcatedCodec::SevenEDemarcatedCodec(uint16_t maxPayloadLength)
    : maxPayloadLength_(maxPayloadLength)
{
}

void SevenEDemarcatedCodec::decode(Notifier &notifier, Buffer &input, Buffer &frame, FramePortal &portal)
{
    const uint8_t *bytes = input.data();
    const size_t count = input.size();
    size_t i = 0;
    while (i < count) {
        const uint8_t b = bytes[i];
        switch (state_) {
        case S1_SEQUENCE:
            takeSequence(notifier, b);
            ++i;
            break;
        case S2_CRC:
            receivedCrc_ = b;
            state_ = S3_TYPE;
            ++i;
            break;
        case S3_TYPE:
            frameType_ = b;
            state_ = S4_LENGTH_HIGH;
            ++i;
            break;
        case S4_LENGTH_HIGH:
            payloadLength_ = static_cast<uint16_t>(b << 8);
            state_ = S5_LENGTH_LOW;
            ++i;
            break;
        case S5_LENGTH_LOW:
            payloadLength_ = static_cast<uint16_t>(payloadLength_ | b);
            ++i;
            if (payloadLength_ > maxPayloadLength_) {
                notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
                rescan(notifier, frame, portal, headerTail(), kHeaderTail);
                break;
            }
            previousSequence_ = currentSequence_;
            if (payloadLength_ == 0)
                finishFrame(notifier, frame, portal);
            else
                state_ = S6_PAYLOAD;
            break;
        case S6_PAYLOAD: {
            const size_t missing = payloadLength_ > frame.size() ? payloadLength_ - frame.size() : 0;
            if (missing == 0) {
                finishFrame(notifier, frame, portal);
                break;
            }
            const size_t k = std::min(missing, count - i);
            uint8_t *area = frame.reserve(notifier, k);
            if (area == nullptr) {
                notifier.notify(CATEGORY_CODEC, CODEC_NO_SPACE);
                notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
                state_ = S0_HUNT;
                skipCount_ = static_cast<uint16_t>(missing);
                break;
            }
            std::memcpy(area, bytes + i, k);
            frame.commit(notifier, k);
            i += k;
            if (frame.size() >= payloadLength_)
                finishFrame(notifier, frame, portal);
            break;
        }
        case S0_HUNT:
        default:
            state_ = S0_HUNT;
            if (skipCount_ != 0) {
                --skipCount_;
            } else if (b == kStartByte) {
                frame.clear();
                notifier.notify(CATEGORY_CODEC, CODEC_FRAME_START, 1);
                state_ = S1_SEQUENCE;
            }
            ++i;
            break;
        }
    }
}

// Until the frame is complete nothing says it is not one, however frame-like its payload: only then, or
// when the reply it might be waits in vain, is it given up.
void SevenEDemarcatedCodec::huntAgain(Notifier &notifier, Buffer &frame, FramePortal &portal)
{
    while (state_ != S0_HUNT) {
        notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
        if (state_ == S6_PAYLOAD) {
            rescan(notifier, frame, portal, headerTail(), kHeaderTail);
        } else {
            // A header cut short: the bytes of it read so far.
            frame.clear();
            rescan(notifier, frame, portal, headerTail(), state_ - S1_SEQUENCE);
        }
    }
}

void SevenEDemarcatedCodec::takeSequence(Notifier &notifier, uint8_t sequence)
{
    currentSequence_ = sequence;
    if (previousSequence_ != 0 && sequence != static_cast<uint8_t>(previousSequence_ + 1))
        notifier.notify(CATEGORY_CODEC, CODEC_SEQUENCE_MISMATCH, 1);
    state_ = S2_CRC;
}

void SevenEDemarcatedCodec::finishFrame(Notifier &notifier, Buffer &frame, FramePortal &portal)
{
    state_ = S0_HUNT;
    const uint8_t crc = crc8_maxim(frame.data(), frame.size());
    if (crc == receivedCrc_) {
        notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ACCEPTED, 1);
        portal.frameReceived(notifier, frameType_, frame.data(), frame.size());
    } else {
        notifier.notify(CATEGORY_CODEC, CODEC_BAD_CRC);
        notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
        notifier.notify(CATEGORY_CODEC, CODEC_CRC_MISMATCH, 1);
        rescan(notifier, frame, portal, headerTail(), kHeaderTail);
    }
}

std::array<uint8_t, 5> SevenEDemarcatedCodec::headerTail() const
{
    return {currentSequence_, receivedCrc_, frameType_, static_cast<uint8_t>(payloadLength_ >> 8),
            static_cast<uint8_t>(payloadLength_)};
}

// The frame that was being parsed was a false start: the bytes after its 0x7E, `held` header bytes
// followed by the payload it took into the frame buffer, are decoded again as if they arrived now.
// This happens in place, without asking the buffer for room: each frame start drops what precedes it,
// a frame's header is read off into the fields, and its payload is left at the front of the buffer.
// Leaves the decoder in the state the last of these bytes leaves it.
void SevenEDemarcatedCodec::rescan(Notifier &notifier, Buffer &frame, FramePortal &portal,
                                   std::array<uint8_t, kHeaderTail> header, size_t held)
{
    for (;;) {
        // The next start byte, in the header bytes still held or else in the buffer.
        const uint8_t *const inHeader = std::find(header.data(), header.data() + held, kStartByte);
        if (inHeader != header.data() + held) {
            const size_t after = static_cast<size_t>(inHeader - header.data()) + 1;
            std::copy(header.data() + after, header.data() + held, header.data());
            held -= after;
        } else {
            held = 0;
            const uint8_t *const data = frame.data();
            const uint8_t *const start = std::find(data, data + frame.size(), kStartByte);
            if (start == data + frame.size()) {
                frame.clear();
                state_ = S0_HUNT;
                return;
            }
            frame.consume(notifier, static_cast<size_t>(start - data) + 1);
        }
        notifier.notify(CATEGORY_CODEC, CODEC_FRAME_START, 1);

        // Its header: what is left of the held header bytes, then the front of the buffer.
        const size_t fromBuffer = std::min(kHeaderTail - held, frame.size());
        std::copy_n(frame.data(), fromBuffer, header.data() + held);
        frame.consume(notifier, fromBuffer);
        const size_t got = held + fromBuffer;
        state_ = S1_SEQUENCE;
        if (got >= 1)
            takeSequence(notifier, header[0]);
        if (got >= 2)
            receivedCrc_ = header[1];
        if (got >= 3)
            frameType_ = header[2];
        if (got >= 4)
            payloadLength_ = static_cast<uint16_t>(header[3] << 8);
        if (got < kHeaderTail) {
            state_ = S1_SEQUENCE + static_cast<uint32_t>(got);
            return;
        }
        payloadLength_ = static_cast<uint16_t>(payloadLength_ | header[4]);
        held = kHeaderTail;
        if (payloadLength_ > maxPayloadLength_) {
            notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
            continue;
        }
        previousSequence_ = currentSequence_;
        if (frame.size() < payloadLength_) {
            state_ = S6_PAYLOAD;
            return;
        }
        if (crc8_maxim(frame.data(), payloadLength_) != receivedCrc_) {
            notifier.notify(CATEGORY_CODEC, CODEC_BAD_CRC);
            notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
            notifier.notify(CATEGORY_CODEC, CODEC_CRC_MISMATCH, 1);
            continue;
        }
        notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ACCEPTED, 1);
        portal.frameReceived(notifier, frameType_, frame.data(), payloadLength_);
        frame.consume(notifier, payloadLength_);
        held = 0;
    }
}

void SevenEDemarcatedCodec::encode(Notifier &notifier, uint8_t frameType, Buffer &payload, Buffer &output)
{
    const size_t n = payload.size();
    uint8_t *out = n <= kMaxEncodedPayload ? output.reserve(notifier, n + kHeaderLength) : nullptr;
    if (out == nullptr) {
        notifier.notify(CATEGORY_CODEC, CODEC_NO_SPACE);
        notifier.notify(CATEGORY_CODEC, CODEC_ENCODE_FAILED, 1);
        return;
    }
    const uint8_t *data = payload.data();
    out[0] = kStartByte;
    out[1] = transmitSequence_;
    out[2] = crc8_maxim(data, n);
    out[3] = frameType;
    out[4] = static_cast<uint8_t>(n >> 8);
    out[5] = static_cast<uint8_t>(n);
    if (n != 0)
        std::memcpy(out + kHeaderLength, data, n);
    transmitSequence_ = static_cast<uint8_t>(transmitSequence_ + 1);
    output.commit(notifier, n + kHeaderLength);
}

} // namespace tessal
} // namespace tvsw
