/*
 * Plays the far end of a link at the byte level: written bytes are decoded at once, frameReceived
 * turns each frame into a call of the answering function, and the answers wait unencoded in
 * m_pending until the next read encodes and delivers them together. The shared counters follow
 * this path: waiting rises with each queued answer and falls by as many on read or destruction.
 */
#pragma once

#include "tests/support/quiet_notifier.h"
#include "tests/support/simulated_detector_factory.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/endpoint.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

// A device played by a function: every command the host writes is decoded and handed to `respond`,
// whose answers (whole command frames, header included) come back on the next reads.
class ScriptedDeviceEndpoint : public tvsw::tessal::Endpoint, private tvsw::tessal::FramePortal
{
public:
    using Bytes = std::vector<uint8_t>;
    using Respond = std::function<std::vector<Bytes>(uint16_t id, int mode)>;

    ScriptedDeviceEndpoint(Respond respond, LinkCounters &counters)
        : m_respond(std::move(respond))
        , m_codec(256)
        , m_counters(counters)
        , m_open(counters)
    {
    }
    // Answers that were never read come off the shared count, which outlives this endpoint.
    ~ScriptedDeviceEndpoint() override { m_counters.waiting -= int(m_pending.size()); }

    void write(tvsw::tessal::Notifier &, tvsw::tessal::Buffer &tx) override
    {
        m_counters.traffic += tx.size() > 0;
        tvsw::tessal::StdVectorBuffer bytes;
        // Copied out before tx is consumed; m_quiet keeps what the device side's buffers and codec
        // report out of the host's notifier.
        std::copy(tx.data(), tx.data() + tx.size(), bytes.reserve(m_quiet, tx.size()));
        bytes.commit(m_quiet, tx.size());
        tx.consume(m_quiet, tx.size());
        m_codec.decode(m_quiet, bytes, m_frame, *this);
    }

    void read(tvsw::tessal::Notifier &, tvsw::tessal::Buffer &rx) override
    {
        ++m_counters.reads;
        m_counters.traffic += !m_pending.empty();
        m_counters.waiting -= int(m_pending.size());
        for (Bytes const &reply : m_pending) {
            tvsw::tessal::StdVectorBuffer payload;
            std::copy(reply.begin(), reply.end(), payload.reserve(m_quiet, reply.size()));
            payload.commit(m_quiet, reply.size());
            tvsw::tessal::StdVectorBuffer encoded;
            m_codec.encode(m_quiet, 0xFF, payload, encoded);
            std::copy(encoded.data(), encoded.data() + encoded.size(), rx.reserve(m_quiet, encoded.size()));
            rx.commit(m_quiet, encoded.size());
        }
        m_pending.clear();
    }

private:
    void frameReceived(tvsw::tessal::Notifier &, uint8_t, uint8_t const *data, size_t length) override
    {
        if (length < 3)
            return;
        // The header takes three bytes, so shorter frames go unanswered: 0x40 0x12 0x34 gives mode
        // 1 (the top two bits) and id 0x1234.
        for (Bytes &reply : m_respond(uint16_t(data[1] << 8 | data[2]), data[0] >> 6)) {
            m_pending.push_back(std::move(reply));
            ++m_counters.waiting;
        }
    }
    // Nothing is offered for sending here, because read encodes the answers itself.
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    Respond m_respond;
    tvsw::tessal::SevenEDemarcatedCodec m_codec;
    tvsw::tessal::StdVectorBuffer m_frame;
    QuietNotifier m_quiet;
    std::vector<Bytes> m_pending;
    LinkCounters &m_counters;
    OpenLink m_open;
};
