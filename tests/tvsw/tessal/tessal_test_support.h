/*
 * Shared helpers let codec and buffer tests write bytes as hex text, push them through a codec and
 * compare what comes out. Bytes enter a buffer through fill, which reserves, copies and commits,
 * and leave it through contents, which copies the committed part. DecodeRig joins these to a
 * decoder: each feed passes one piece of a stream on, while the frame buffer, the recorded frames
 * and the notifications persist from one feed to the next. A test therefore feeds a stream in any
 * split and then looks at the rig's public members.
 */
#pragma once

#include "tests/support/recording_notifier.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/codec.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <vector>

namespace tessal_test {

using Bytes = std::vector<uint8_t>;

// QByteArray::fromHex skips characters that are not hex digits, so the text may contain spaces
// between bytes.
inline Bytes hex(const char *text)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(text));
    return Bytes(raw.begin(), raw.end());
}

inline QString toHex(const Bytes &bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())).toHex(' '));
}

struct Frame
{
    uint8_t type;
    Bytes payload;
    bool operator==(const Frame &other) const { return type == other.type && payload == other.payload; }
};

// A frame of type 5 with payload 7E 10 reads as "05:[7e 10]", which makes a failed comparison of
// texts legible.
inline QString describe(const QList<Frame> &frames)
{
    QStringList parts;
    for (const Frame &f : frames)
        parts << QStringLiteral("%1:[%2]").arg(f.type, 2, 16, QLatin1Char('0')).arg(toHex(f.payload));
    return parts.join(QLatin1Char(' '));
}

// Collects the frames a codec delivers; sends nothing.
class RecordingPortal : public tvsw::tessal::FramePortal
{
public:
    void frameReceived(tvsw::tessal::Notifier &, uint8_t frameType, const uint8_t *data, size_t length) override
    {
        // The bytes are copied because data belongs to the caller and need not outlive this call.
        frames << Frame{frameType, Bytes(data, data + length)};
    }
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    QList<Frame> frames;
};

// A buffer that refuses every reservation beyond a fixed capacity.
class FixedCapacityBuffer : public tvsw::tessal::Buffer
{
public:
    explicit FixedCapacityBuffer(size_t capacity)
        : storage_(capacity)
    {
    }
    size_t size() const override { return used_; }
    uint8_t *data() override { return storage_.data(); }
    void consume(tvsw::tessal::Notifier &, size_t n) override
    {
        n = n > used_ ? used_ : n;
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(n));
        // erase shortens the vector but leaves its capacity alone, so this restores the full
        // length. With capacity 4 and 3 bytes used, consuming 2 moves the third byte to the front
        // and appends two zero bytes.
        storage_.resize(storage_.capacity());
        used_ -= n;
    }
    void clear() override { used_ = 0; }
    size_t freeSpace() const override { return storage_.size() - used_; }
    uint8_t *reserve(tvsw::tessal::Notifier &, size_t n) override
    {
        // With capacity 8 and 5 bytes used, a request for 3 succeeds and one for 4 gets null;
        // nothing is changed in either case.
        return storage_.size() - used_ >= n ? storage_.data() + used_ : nullptr;
    }
    void commit(tvsw::tessal::Notifier &, size_t n) override
    {
        used_ = used_ + n > storage_.size() ? storage_.size() : used_ + n;
    }

private:
    std::vector<uint8_t> storage_;
    size_t used_ = 0;
};

// Appends behind what the buffer already holds. The buffer must be able to grant the whole
// reservation.
inline void fill(tvsw::tessal::Buffer &buffer, tvsw::tessal::Notifier &notifier, const Bytes &bytes)
{
    uint8_t *area = buffer.reserve(notifier, bytes.size());
    std::copy(bytes.begin(), bytes.end(), area);
    buffer.commit(notifier, bytes.size());
}

inline Bytes contents(tvsw::tessal::Buffer &buffer)
{
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Runs a decoder the way a connection does: fill the input, decode, empty the input.
class DecodeRig
{
public:
    // Keeps a reference, so the codec must outlive the rig.
    explicit DecodeRig(tvsw::tessal::Codec &codec)
        : codec_(codec)
    {
    }

    void feed(const Bytes &bytes)
    {
        fill(input_, notifier, bytes);
        codec_.decode(notifier, input_, frame, portal);
        // fill appends, so anything decode leaves in the input would otherwise be decoded again
        // with the next piece.
        input_.clear();
    }

    void huntAgain() { codec_.huntAgain(notifier, frame, portal); }

    RecordingNotifier notifier;
    RecordingPortal portal;
    tvsw::tessal::StdVectorBuffer frame;

private:
    tvsw::tessal::Codec &codec_;
    tvsw::tessal::StdVectorBuffer input_;
};

// The buffers are new for each call, but the codec is the caller's, so state such as a sequence
// number carries over between calls.
inline Bytes encode(tvsw::tessal::Codec &codec, uint8_t type, const Bytes &payload,
                    tvsw::tessal::Notifier &notifier)
{
    tvsw::tessal::StdVectorBuffer in;
    tvsw::tessal::StdVectorBuffer out;
    fill(in, notifier, payload);
    codec.encode(notifier, type, in, out);
    return contents(out);
}

} // namespace tessal_test

// Lets Frame be carried in a QVariant; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(tessal_test::Frame)
