#pragma once

#include "tvsw/tessal/codec.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace tessal {

// Frames of 0x7E, sequence, CRC-8/MAXIM of the payload, type, 16-bit big-endian length and payload,
// unescaped; a frame that fails its check or its length was a false start, so the bytes after its 0x7E
// are hunted again.
class SevenEDemarcatedCodec : public Codec
{
public:
    explicit SevenEDemarcatedCodec(uint16_t maxPayloadLength = 256);

    void decode(Notifier &notifier, Buffer &input, Buffer &frame, FramePortal &portal) override;
    void encode(Notifier &notifier, uint8_t frameType, Buffer &payload, Buffer &output) override;
    void huntAgain(Notifier &notifier, Buffer &frame, FramePortal &portal) override;

private:
    enum State : uint32_t {
        S0_HUNT,
        S1_SEQUENCE,
        S2_CRC,
        S3_TYPE,
        S4_LENGTH_HIGH,
        S5_LENGTH_LOW,
        S6_PAYLOAD,
    };

    // Header bytes behind the start byte: sequence, CRC, type, length.
    static constexpr size_t kHeaderTail = 5;

    void takeSequence(Notifier &notifier, uint8_t sequence);
    void finishFrame(Notifier &notifier, Buffer &frame, FramePortal &portal);
    // The header bytes behind the start byte of the frame being parsed.
    std::array<uint8_t, kHeaderTail> headerTail() const;
    void rescan(Notifier &notifier, Buffer &frame, FramePortal &portal, std::array<uint8_t, kHeaderTail> header,
                size_t held);

    uint32_t state_ = S0_HUNT;
    uint16_t skipCount_ = 0;
    uint8_t previousSequence_ = 0;
    uint8_t currentSequence_ = 0;
    uint8_t receivedCrc_ = 0;
    uint8_t frameType_ = 0;
    uint16_t payloadLength_ = 0;
    uint8_t transmitSequence_ = 0;
    uint16_t maxPayloadLength_;
};

} // namespace tessal
} // namespace tvsw
