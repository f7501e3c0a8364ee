#pragma once

namespace tvsw {
namespace tessal {

// Receives the diagnostic events of the device stack. Problems are reported here instead of thrown;
// no notification may change what the stack does.
class Notifier
{
public:
    virtual ~Notifier() = default;

    virtual void notify(unsigned category, unsigned code) = 0;
    virtual void notify(unsigned category, unsigned code, unsigned value) = 0;
};

// Categories and codes of the notifications the stack raises.
namespace notification {

constexpr unsigned CATEGORY_BUFFER = 0;
constexpr unsigned CATEGORY_ENDPOINT = 1;
constexpr unsigned CATEGORY_CODEC = 2;
constexpr unsigned CATEGORY_FRAME_PORTAL = 3;

// CATEGORY_BUFFER
constexpr unsigned BUFFER_COMMIT_OVERRUN = 0;
constexpr unsigned BUFFER_CONSUME_OVERRUN = 2;

// CATEGORY_ENDPOINT
constexpr unsigned ENDPOINT_IO_FAILED = 5;

// CATEGORY_CODEC, with the value 1
constexpr unsigned CODEC_FRAME_START = 0;
constexpr unsigned CODEC_FRAME_ABANDONED = 1;
constexpr unsigned CODEC_FRAME_ACCEPTED = 2;
constexpr unsigned CODEC_SEQUENCE_MISMATCH = 3;
constexpr unsigned CODEC_CRC_MISMATCH = 4;
constexpr unsigned CODEC_ENCODE_FAILED = 5;
// CATEGORY_CODEC, without a value (0x7E codec only)
constexpr unsigned CODEC_NO_SPACE = 1;
constexpr unsigned CODEC_BAD_CRC = 3;

// CATEGORY_FRAME_PORTAL
constexpr unsigned PORTAL_NULL_PAYLOAD = 4;

} // namespace notification

} // namespace tessal
} // namespace tvsw
