#pragma once

// "SIM::<n>" locations served by in-process simulated detectors. Every connection the program opens
// to one passes the reports through and notes each command the host sends on it, with the time of
// the test's clock.

#include "tests/support/quiet_notifier.h"
#include "tests/support/test_clock.h"

#include "fwup/device/transport/connection_mechanism.h"
#include "fwup/device/transport/connection_mechanism_factory.h"

#include "tools/detector-sim/simulated_detector.h"
#include "tools/detector-sim/simulated_endpoint.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/endpoint.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One command the host sent: the connection it went on (numbered from 1 in the order the connections
// were opened), its frame, the command id and mode the frame carries, and when.
struct SentCommand
{
    int connection;
    std::vector<uint8_t> frame;
    uint16_t id;
    int mode;
    qint64 atMs;
};

// What the device side of a test sees of the host: reports moved either way, reads (one per pass of
// the host's pump), connections open, and replies a scripted device holds for the host's next read.
struct LinkCounters
{
    qint64 traffic = 0;
    qint64 reads = 0;
    int open = 0;
    int waiting = 0;
};

// Counts a connection as open for as long as it lives.
class OpenLink
{
public:
    explicit OpenLink(LinkCounters &counters)
        : m_counters(counters)
    {
        ++m_counters.open;
    }
    ~OpenLink() { --m_counters.open; }
    OpenLink(OpenLink const &) = delete;
    OpenLink &operator=(OpenLink const &) = delete;

private:
    LinkCounters &m_counters;
};

// Serves "SIM::<n>" with the n-th detector of `detectors`.
class SimulatedDetectorFactory : public fwup::ConnectionMechanismFactory
{
public:
    using Bytes = std::vector<uint8_t>;
    // Replaces each reply frame read by the host on the given connection with the frames returned.
    using Tamper = std::function<std::vector<Bytes>(int connection, Bytes const &reply)>;

    explicit SimulatedDetectorFactory(TestClock &clock_)
        : clock(clock_)
    {
    }

    static QString location(size_t index) { return QStringLiteral("SIM::%1").arg(index); }

    std::unique_ptr<fwup::ConnectionMechanism> tryCreate(QString const &location) override
    {
        QStringList const fields = location.split("::");
        if (fields.size() != 2 || fields[0] != "SIM")
            return nullptr;
        bool ok = false;
        size_t const index = fields[1].toUInt(&ok);
        if (!ok || index >= detectors.size() || !detectors[index])
            return nullptr;
        int const number = ++opened;
        if (number == refuseOpen)
            return nullptr;
        auto mechanism = std::make_unique<fwup::ConnectionMechanism>();
        mechanism->endpoint = std::make_unique<Link>(*detectors[index], *this, number);
        mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
        return mechanism;
    }

    // The reads of each open connection so far, in the order they were opened.
    QVector<qint64> linkReads() const
    {
        QVector<qint64> reads;
        for (Link const *link : m_links)
            reads << link->reads();
        return reads;
    }

    std::vector<detector_sim::SimulatedDetector *> detectors; // by index; a null one serves nothing
    std::vector<SentCommand> sent;
    LinkCounters counters;
    int opened = 0;     // connections asked for a detector this factory serves
    int refuseOpen = 0; // the number of a connection to refuse; 0 none
    // The connections do not hear of their transport's failures (a unit that leaves the bus), as a
    // transport that does not report them: only the bus tells that the unit has gone.
    bool hideEndpointErrors = false;
    Tamper tamper;
    TestClock &clock;

private:
    class Link : public tvsw::tessal::Endpoint, private tvsw::tessal::FramePortal
    {
    public:
        Link(detector_sim::SimulatedDetector &detector, SimulatedDetectorFactory &factory, int connection)
            : m_inner(detector)
            , m_factory(factory)
            , m_connection(connection)
            , m_open(factory.counters)
        {
            m_factory.m_links.push_back(this);
        }
        ~Link() override
        {
            auto &links = m_factory.m_links;
            links.erase(std::remove(links.begin(), links.end(), this), links.end());
        }
        Link(Link const &) = delete;
        Link &operator=(Link const &) = delete;

        qint64 reads() const { return m_reads; }

        void write(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &tx) override
        {
            Bytes const pending(tx.data(), tx.data() + tx.size());
            m_inner.write(m_factory.hideEndpointErrors ? m_quiet : notifier, tx);
            size_t const written = pending.size() - tx.size();
            if (written == 0)
                return;
            ++m_factory.counters.traffic;
            tvsw::tessal::StdVectorBuffer bytes;
            std::copy(pending.begin(), pending.begin() + long(written), bytes.reserve(m_quiet, written));
            bytes.commit(m_quiet, written);
            m_decodingReplies = false;
            m_sentDecoder.decode(m_quiet, bytes, m_frame, *this);
        }

        void read(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &rx) override
        {
            ++m_reads;
            ++m_factory.counters.reads;
            tvsw::tessal::Notifier &inner = m_factory.hideEndpointErrors ? m_quiet : notifier;
            if (!m_factory.tamper) {
                size_t const before = rx.size();
                m_inner.read(inner, rx);
                m_factory.counters.traffic += rx.size() > before;
                return;
            }
            tvsw::tessal::StdVectorBuffer raw;
            m_inner.read(inner, raw);
            if (raw.size() == 0)
                return;
            ++m_factory.counters.traffic;
            m_decodingReplies = true;
            m_replyDecoder.decode(m_quiet, raw, m_replyFrame, *this);
            for (Bytes const &reply : m_replies) {
                for (Bytes const &frame : m_factory.tamper(m_connection, reply)) {
                    tvsw::tessal::StdVectorBuffer payload;
                    std::copy(frame.begin(), frame.end(), payload.reserve(m_quiet, frame.size()));
                    payload.commit(m_quiet, frame.size());
                    tvsw::tessal::StdVectorBuffer encoded;
                    m_replyEncoder.encode(m_quiet, tvsw::tessal::ControlCentre::COMMAND_FRAME_TYPE, payload, encoded);
                    std::copy(encoded.data(), encoded.data() + encoded.size(), rx.reserve(m_quiet, encoded.size()));
                    rx.commit(m_quiet, encoded.size());
                }
            }
            m_replies.clear();
        }

    private:
        void frameReceived(tvsw::tessal::Notifier &, uint8_t, uint8_t const *data, size_t length) override
        {
            Bytes frame(data, data + length);
            if (m_decodingReplies) {
                m_replies.push_back(std::move(frame));
                return;
            }
            uint16_t const id = length >= 3 ? uint16_t(data[1] << 8 | data[2]) : 0;
            int const mode = length > 0 ? data[0] >> 6 : -1;
            m_factory.sent.push_back({m_connection, std::move(frame), id, mode, m_factory.clock.now()});
        }
        bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

        detector_sim::SimulatedEndpoint m_inner;
        SimulatedDetectorFactory &m_factory;
        int m_connection;
        OpenLink m_open;
        // The host sends chunks of 1024 bytes: the link takes frames of any length.
        tvsw::tessal::SevenEDemarcatedCodec m_sentDecoder{0xFFFF};
        tvsw::tessal::SevenEDemarcatedCodec m_replyDecoder{0xFFFF};
        tvsw::tessal::SevenEDemarcatedCodec m_replyEncoder{0xFFFF};
        tvsw::tessal::StdVectorBuffer m_frame;
        tvsw::tessal::StdVectorBuffer m_replyFrame;
        std::vector<Bytes> m_replies;
        bool m_decodingReplies = false;
        qint64 m_reads = 0;
        QuietNotifier m_quiet;
    };

    std::vector<Link const *> m_links;
};
