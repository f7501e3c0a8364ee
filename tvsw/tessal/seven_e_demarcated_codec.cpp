#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/crc8_maxim.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"

#include <algorithm>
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
                state_ = S0_HUNT;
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
