/*
 * Reads and writes frames delimited by DLE pairs. Decoding runs a state machine over the input one
 * byte at a time: escape pairs are resolved first, then the byte goes to the field the current
 * state expects. All parser state lives in members and the payload gathers in the caller's frame
 * buffer, so that buffer must be left alone between calls while a frame is open. A frame reaches
 * the portal only after its end marker and a matching checksum. Encoding keeps a separate sequence
 * counter and does not disturb a frame being read.
 */
#include "tvsw/tessal/dle16_escaped_codec.h"

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/crc16_spi_fujitsu.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"

namespace tvsw {
namespace tessal {

namespace {
constexpr uint8_t DLE = 0x10;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr size_t kMaxEncodedPayload = 0xFFFF;
// Two start bytes, six for sequence, type, length and CRC, and two end bytes; doubled bytes are
// counted separately.
constexpr size_t kFramingLength = 10;

// The result seeds the checksum over the payload. The sequence byte is not part of it, so a
// changed sequence number does not show up as a CRC mismatch.
uint16_t headerCrc(uint8_t frameType, uint16_t length)
{
    const uint8_t header[3] = {frameType, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return crc16_spi_fujitsu(header, sizeof header);
}
} // namespace

using namespace notification;

void Dle16EscapedCodec::decode(Notifier &notifier, Buffer &input, Buffer &frame, FramePortal &portal)
{
    const uint8_t *bytes = input.data();
    const size_t count = input.size();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        // The first DLE of a pair yields no byte itself. The flag is a member, so a pair split
        // between two inputs is still recognised.
        if (b == DLE && !escape_) {
            escape_ = true;
            continue;
        }
        const bool escaped = escape_;
        escape_ = false;

        if (state_ == S0_HUNT) {
            if (escaped && b == STX) {
                frame.clear();
                state_ = S1_SEQUENCE;
                notifier.notify(CATEGORY_CODEC, CODEC_FRAME_START, 1);
            }
            continue;
        }
        // This must precede the general escape check below, which would otherwise abandon the
        // frame on its own DLE ETX.
        if (state_ == S8_END) {
            if (escaped && b == ETX)
                checkFrame(notifier, frame, portal);
            else
                notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
            state_ = S0_HUNT;
            continue;
        }
        // Within the fields only a doubled DLE is valid and stands for one 0x10 byte; any other
        // escaped byte ends the frame.
        if (escaped && b != DLE) {
            notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
            state_ = S0_HUNT;
            continue;
        }

        switch (state_) {
        case S1_SEQUENCE:
            currentSequence_ = b;
            // The cast wraps the expected value, so 0 follows 255, and the initial 255 makes 0 the
            // first number expected. A gap is only reported; the frame is still read.
            if (b != static_cast<uint8_t>(previousSequence_ + 1))
                notifier.notify(CATEGORY_CODEC, CODEC_SEQUENCE_MISMATCH, 1);
            previousSequence_ = b;
            state_ = S2_TYPE;
            break;
        case S2_TYPE:
            frameType_ = b;
            state_ = S3_LENGTH_HIGH;
            break;
        case S3_LENGTH_HIGH:
            payloadLength_ = static_cast<uint16_t>(b << 8);
            state_ = S4_LENGTH_LOW;
            break;
        case S4_LENGTH_LOW:
            payloadLength_ = static_cast<uint16_t>(payloadLength_ | b);
            // An empty payload has to skip S5_PAYLOAD, which stores a byte before it compares
            // sizes and would take the first CRC byte as data.
            state_ = payloadLength_ == 0 ? S6_CRC_HIGH : S5_PAYLOAD;
            break;
        case S5_PAYLOAD: {
            uint8_t *area = frame.reserve(notifier, 1);
            if (area == nullptr) {
                notifier.notify(CATEGORY_CODEC, CODEC_FRAME_ABANDONED, 1);
                state_ = S0_HUNT;
                break;
            }
            *area = b;
            frame.commit(notifier, 1);
            if (frame.size() >= payloadLength_)
                state_ = S6_CRC_HIGH;
            break;
        }
        case S6_CRC_HIGH:
            receivedCrc_ = static_cast<uint16_t>(b << 8);
            state_ = S7_CRC_LOW;
            break;
        case S7_CRC_LOW:
            receivedCrc_ = static_cast<uint16_t>(receivedCrc_ | b);
            state_ = S8_END;
            break;
        default:
            state_ = S0_HUNT;
            break;
        }
    }
}

void Dle16EscapedCodec::checkFrame(Notifier &notifier, Buffer &frame, FramePortal &portal)
{
    const uint16_t crc = crc16_spi_fujitsu(frame.data(), frame.size(), headerCrc(frameType_, payloadLength_));
    if (crc == receivedCrc_)
        portal.frameReceived(notifier, frameType_, frame.data(), frame.size());
    else
        notifier.notify(CATEGORY_CODEC, CODEC_CRC_MISMATCH, 1);
}

void Dle16EscapedCodec::encode(Notifier &notifier, uint8_t frameType, Buffer &payload, Buffer &output)
{
    const size_t n = payload.size();
    if (n > kMaxEncodedPayload) {
        notifier.notify(CATEGORY_CODEC, CODEC_ENCODE_FAILED, 1);
        return;
    }
    const uint8_t *data = payload.data();
    const uint16_t length = static_cast<uint16_t>(n);
    const uint16_t crc = crc16_spi_fujitsu(data, n, headerCrc(frameType, length));
    const uint8_t fields[6] = {transmitSequence_, frameType,
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                               static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};

    // Counting first lets the exact size be reserved in one go. A payload of 01 10 02 with no 0x10
    // among the fields needs 3 + 10 + 1 = 14 bytes.
    size_t escapes = 0;
    for (uint8_t f : fields)
        escapes += f == DLE;
    for (size_t i = 0; i < n; ++i)
        escapes += data[i] == DLE;

    const size_t total = n + kFramingLength + escapes;
    uint8_t *out = output.reserve(notifier, total);
    if (out == nullptr) {
        notifier.notify(CATEGORY_CODEC, CODEC_ENCODE_FAILED, 1);
        return;
    }
    size_t pos = 0;
    auto put = [&](uint8_t byte) {
        out[pos++] = byte;
        if (byte == DLE)
            out[pos++] = DLE;
    };
    // The markers bypass put, which would double their DLE and turn them into data.
    out[pos++] = DLE;
    out[pos++] = STX;
    for (int f = 0; f < 4; ++f)
        put(fields[f]);
    for (size_t i = 0; i < n; ++i)
        put(data[i]);
    put(fields[4]);
    put(fields[5]);
    out[pos++] = DLE;
    out[pos++] = ETX;
    // Reached only once the frame has been written, so a failed encode uses up no sequence number.
    transmitSequence_ = static_cast<uint8_t>(transmitSequence_ + 1);
    output.commit(notifier, total);
}

} // namespace tessal
} // namespace tvsw
