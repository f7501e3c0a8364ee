#pragma once

#include "tvsw/tessal/codec.h"

#include <cstdint>

namespace tvsw {
namespace tessal {

// Frames enclosed in DLE STX ... DLE ETX: sequence, type, length (big-endian, 2 bytes), payload and
// CRC-16/SPI-FUJITSU (over type, length and payload), with every 0x10 inside the frame doubled.
class Dle16EscapedCodec : public Codec
{
public:
    Dle16EscapedCodec() = default;

    void decode(Notifier &notifier, Buffer &input, Buffer &frame, FramePortal &portal) override;
    void encode(Notifier &notifier, uint8_t frameType, Buffer &payload, Buffer &output) override;

private:
    enum State : uint32_t {
        S0_HUNT,
        S1_SEQUENCE,
        S2_TYPE,
        S3_LENGTH_HIGH,
        S4_LENGTH_LOW,
        S5_PAYLOAD,
        S6_CRC_HIGH,
        S7_CRC_LOW,
        S8_END,
    };

    void checkFrame(Notifier &notifier, Buffer &frame, FramePortal &portal);

    uint32_t state_ = S0_HUNT;
    uint8_t previousSequence_ = 255;
    uint8_t currentSequence_ = 0;
    uint16_t receivedCrc_ = 0;
    uint8_t frameType_ = 0;
    uint16_t payloadLength_ = 0;
    bool escape_ = false;
    uint8_t transmitSequence_ = 0;
};

} // namespace tessal
} // namespace tvsw
