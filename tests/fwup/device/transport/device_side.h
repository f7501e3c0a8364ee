/*
 * Plays the device's part in a test: bytes the program writes to the terminal are decoded into a
 * growing list of frames, and frames for the program are encoded and written to the master side.
 * Receiving is driven by the test, because bytes are read and decoded only when frames() is
 * called. The decoder hands finished frames back through the privately inherited portal callback,
 * which stores them in the list that frames() returns.
 */
#pragma once

#include "pseudo_terminal.h"
#include "tests/support/recording_notifier.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/codec.h"
#include "tvsw/tessal/frame_portal.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPair>
#include <QVector>

#include <cstring>
#include <memory>

using Frame = QPair<uint8_t, QByteArray>;

inline QByteArray hexBytes(char const *hex)
{
    return QByteArray::fromHex(hex);
}

// The device end of a pseudo-terminal: decodes the frames the program writes to the slave side and
// encodes frames for it, with a codec of the library.
class DeviceSide : private tvsw::tessal::FramePortal
{
public:
    explicit DeviceSide(std::unique_ptr<tvsw::tessal::Codec> decoder,
                        std::unique_ptr<tvsw::tessal::Codec> encoder)
        : m_decoder(std::move(decoder))
        , m_encoder(std::move(encoder))
    {
    }

    PseudoTerminal &pty() { return m_pty; }

    // Decodes whatever has arrived; returns every frame received so far.
    QVector<Frame> const &frames()
    {
        // Pending Qt events run first, so that bytes they cause to be written are picked up by the
        // read below.
        QCoreApplication::processEvents();
        QByteArray const bytes = m_pty.readAvailable();
        if (!bytes.isEmpty()) {
            tvsw::tessal::StdVectorBuffer input;
            std::memcpy(input.reserve(m_notifier, size_t(bytes.size())), bytes.constData(),
                        size_t(bytes.size()));
            input.commit(m_notifier, size_t(bytes.size()));
            // The input buffer is new on each call, so a frame split over two reads depends on
            // what the decoder and m_frame keep between calls.
            m_decoder->decode(m_notifier, input, m_frame, *this);
        }
        return m_frames;
    }

    void sendFrame(uint8_t type, QByteArray const &payload)
    {
        tvsw::tessal::StdVectorBuffer in;
        tvsw::tessal::StdVectorBuffer out;
        if (!payload.isEmpty()) {
            std::memcpy(in.reserve(m_notifier, size_t(payload.size())), payload.constData(),
                        size_t(payload.size()));
            in.commit(m_notifier, size_t(payload.size()));
        }
        m_encoder->encode(m_notifier, type, in, out);
        m_pty.write(QByteArray(reinterpret_cast<char const *>(out.data()), int(out.size())));
    }

private:
    void frameReceived(tvsw::tessal::Notifier &, uint8_t frameType, uint8_t const *data,
                       size_t length) override
    {
        // QByteArray copies the bytes here, so a stored frame stays intact when the decoder reuses
        // its buffer.
        m_frames << Frame(frameType, QByteArray(reinterpret_cast<char const *>(data), int(length)));
    }
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override
    {
        // Nothing is offered through the portal, as outgoing frames take the path through
        // sendFrame().
        return false;
    }

    PseudoTerminal m_pty;
    RecordingNotifier m_notifier;
    std::unique_ptr<tvsw::tessal::Codec> m_decoder;
    std::unique_ptr<tvsw::tessal::Codec> m_encoder;
    tvsw::tessal::StdVectorBuffer m_frame;
    QVector<Frame> m_frames;
};
