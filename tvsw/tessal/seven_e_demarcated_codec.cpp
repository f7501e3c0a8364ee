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
// Header bytes behind the start byte: sequence, CRC, type, length.
constexpr size_t kHeaderTail = kHeaderLength - 1;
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
            currentSequence_ = b;
            if (previousSequence_ != 0 && b != static_cast<uint8_t>(previousSequence_ + 1))
                notifier.notify(CATEGORY_CODEC, CODEC_SEQUENCE_MISMATCH, 1);
            state_ = S2_CRC;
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
                giveBack(notifier, frame, portal);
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
            const size_t before = frame.size();
            std::memcpy(area, bytes + i, k);
            frame.commit(notifier, k);
            i += k;
            if (goodFrameEnds(headerTail().data(), frame.data(), kHeaderTail + before,
                              std::min(kHeaderTail + frame.size(), kHeaderTail + payloadLength_ - 1))) {
                notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
                giveBack(notifier, frame, portal);
                break;
            }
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
        giveBack(notifier, frame, portal);
    }
}

std::array<uint8_t, 5> SevenEDemarcatedCodec::headerTail() const
{
    return {currentSequence_, receivedCrc_, frameType_, static_cast<uint8_t>(payloadLength_ >> 8),
            static_cast<uint8_t>(payloadLength_)};
}

// The frame that was being parsed was a false start: its header and the payload it took are decoded
// again, from the byte after its 0x7E.
void SevenEDemarcatedCodec::giveBack(Notifier &notifier, Buffer &frame, FramePortal &portal)
{
    const std::array<uint8_t, kHeaderTail> header = headerTail();
    const size_t taken = frame.size();
    uint8_t *area = frame.reserve(notifier, kHeaderTail);
    if (area != nullptr) {
        std::memcpy(area, header.data(), kHeaderTail);
        frame.commit(notifier, kHeaderTail);
        std::rotate(frame.data(), frame.data() + taken, frame.data() + taken + kHeaderTail);
    }
    rescan(notifier, frame, portal);
}

// Decodes the bytes held in the frame buffer as if they arrived now, in place: each frame start drops
// what precedes it, so a frame's payload ends up at the front of the buffer. Leaves the decoder in the
// state the last of them leaves it.
void SevenEDemarcatedCodec::rescan(Notifier &notifier, Buffer &frame, FramePortal &portal)
{
    for (;;) {
        const uint8_t *held = frame.data();
        const uint8_t *start = std::find(held, held + frame.size(), kStartByte);
        if (start == held + frame.size()) {
            frame.clear();
            state_ = S0_HUNT;
            return;
        }
        frame.consume(notifier, static_cast<size_t>(start - held) + 1);
        notifier.notify(CATEGORY_CODEC, CODEC_FRAME_START, 1);
        const uint8_t *d = frame.data();
        const size_t n = frame.size();
        if (n >= 1) {
            currentSequence_ = d[0];
            if (previousSequence_ != 0 && d[0] != static_cast<uint8_t>(previousSequence_ + 1))
                notifier.notify(CATEGORY_CODEC, CODEC_SEQUENCE_MISMATCH, 1);
        }
        if (n >= 2)
            receivedCrc_ = d[1];
        if (n >= 3)
            frameType_ = d[2];
        if (n >= 4)
            payloadLength_ = static_cast<uint16_t>(d[3] << 8);
        if (n < kHeaderTail) {
            state_ = S1_SEQUENCE + static_cast<uint32_t>(n);
            frame.clear();
            return;
        }
        payloadLength_ = static_cast<uint16_t>(payloadLength_ | d[4]);
        if (payloadLength_ > maxPayloadLength_) {
            notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
            continue;
        }
        previousSequence_ = currentSequence_;
        const size_t end = kHeaderTail + payloadLength_;
        if (goodFrameEnds(d, d + kHeaderTail, 0, std::min(n, end - 1))) {
            notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
            continue;
        }
        if (n < end) {
            frame.consume(notifier, kHeaderTail);
            state_ = S6_PAYLOAD;
            return;
        }
        if (crc8_maxim(d + kHeaderTail, payloadLength_) != receivedCrc_) {
            notifier.notify(CATEGORY_CODEC, CODEC_BAD_CRC);
            notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
            notifier.notify(CATEGORY_CODEC, CODEC_CRC_MISMATCH, 1);
            continue;
        }
        notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ACCEPTED, 1);
        portal.frameReceived(notifier, frameType_, d + kHeaderTail, payloadLength_);
        frame.consume(notifier, end);
    }
}

// Whether a whole frame with a good CRC lies in the bytes that follow a start byte (its header, then
// payload) and ends after the first `from` of them and within the first `to`. None starts at the
// sequence byte: how a good frame is read must not depend on the number its sender gave it.
bool SevenEDemarcatedCodec::goodFrameEnds(const uint8_t *header, const uint8_t *payload, size_t from,
                                          size_t to) const
{
    const auto at = [header, payload](size_t i) { return i < kHeaderTail ? header[i] : payload[i - kHeaderTail]; };
    for (size_t k = 1; k + kHeaderLength <= to; ++k) {
        if (at(k) != kStartByte)
            continue;
        const size_t length = static_cast<size_t>(at(k + 4)) << 8 | at(k + 5);
        const size_t end = k + kHeaderLength + length;
        if (length > maxPayloadLength_ || end <= from || end > to)
            continue;
        if (crc8_maxim(payload + (k + 1), length) == at(k + 2))
            return true;
    }
    return false;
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
