#pragma once

#include "tests/support/test_clock.h"

#include "fwup/device/connection_mechanism.h"
#include "fwup/device/connection_mechanism_factory.h"
#include "fwup/device/provisioning.h"

#include "tools/detector-sim/simulated_detector.h"
#include "tools/detector-sim/simulated_endpoint.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/control_centre.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace login_test {

using Bytes = std::vector<uint8_t>;
using Passwords = detector_sim::SimulatedDetector::Passwords;

inline Bytes random_bytes(size_t n)
{
    Bytes bytes(n);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

inline QString to_hex(Bytes const &bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<char const *>(bytes.data()), int(bytes.size())).toHex());
}

// Writes a provisioning file with fresh operator passwords for 35 and 36 and loads it.
inline Passwords provision_fresh_passwords(QString const &path)
{
    Passwords passwords{{35, random_bytes(20)}, {36, random_bytes(24)}};
    QJsonObject operatorPasswords;
    for (auto const &entry : passwords)
        operatorPasswords.insert(QString::number(entry.first), to_hex(entry.second));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{"operator_passwords", operatorPasswords}}).toJson());
    file.close();
    fwup::Provisioning::instance().load(path);
    return passwords;
}

inline std::unique_ptr<fwup::ConnectionMechanism> simulated_mechanism(detector_sim::SimulatedDetector &detector)
{
    auto mechanism = std::make_unique<fwup::ConnectionMechanism>();
    mechanism->endpoint = std::make_unique<detector_sim::SimulatedEndpoint>(detector);
    mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
    return mechanism;
}

class SilentNotifier : public tvsw::tessal::Notifier
{
public:
    void notify(unsigned, unsigned) override {}
    void notify(unsigned, unsigned, unsigned) override {}
};

struct SentCommand
{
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

// Passes everything on to the simulated detector and notes each command the host writes, with the
// time of the test's clock when it was written.
class RecordingEndpoint : public tvsw::tessal::Endpoint, private tvsw::tessal::FramePortal
{
public:
    RecordingEndpoint(detector_sim::SimulatedDetector &detector, std::vector<SentCommand> &sent, TestClock &clock,
                      LinkCounters &counters)
        : m_inner(detector)
        , m_decoder(256)
        , m_sent(sent)
        , m_clock(clock)
        , m_counters(counters)
        , m_open(counters)
    {
    }

    void write(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &tx) override
    {
        std::vector<uint8_t> const pending(tx.data(), tx.data() + tx.size());
        m_inner.write(notifier, tx);
        size_t const written = pending.size() - tx.size();
        m_counters.traffic += written > 0;
        tvsw::tessal::StdVectorBuffer bytes;
        std::copy(pending.begin(), pending.begin() + long(written), bytes.reserve(m_quiet, written));
        bytes.commit(m_quiet, written);
        m_decoder.decode(m_quiet, bytes, m_frame, *this);
    }
    void read(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &rx) override
    {
        size_t const before = rx.size();
        m_inner.read(notifier, rx);
        ++m_counters.reads;
        m_counters.traffic += rx.size() > before;
    }

private:
    void frameReceived(tvsw::tessal::Notifier &, uint8_t, uint8_t const *data, size_t length) override
    {
        if (length >= 3)
            m_sent.push_back({uint16_t(data[1] << 8 | data[2]), data[0] >> 6, m_clock.now()});
    }
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    detector_sim::SimulatedEndpoint m_inner;
    tvsw::tessal::SevenEDemarcatedCodec m_decoder;
    tvsw::tessal::StdVectorBuffer m_frame;
    SilentNotifier m_quiet;
    std::vector<SentCommand> &m_sent;
    TestClock &m_clock;
    LinkCounters &m_counters;
    OpenLink m_open;
};

// Serves "SIM::<n>" locations with the n-th in-process detector of `detectors`, noting the commands
// sent to it in `sent`, with the time of `clock`.
class SimulatedDetectorFactory : public fwup::ConnectionMechanismFactory
{
public:
    explicit SimulatedDetectorFactory(TestClock &clock_)
        : clock(clock_)
    {
    }

    std::unique_ptr<fwup::ConnectionMechanism> tryCreate(QString const &location) override
    {
        QStringList const fields = location.split("::");
        if (fields.size() != 2 || fields[0] != "SIM")
            return nullptr;
        bool ok = false;
        size_t const index = fields[1].toUInt(&ok);
        if (!ok || index >= detectors.size() || !detectors[index])
            return nullptr;
        auto mechanism = std::make_unique<fwup::ConnectionMechanism>();
        mechanism->endpoint = std::make_unique<RecordingEndpoint>(*detectors[index], sent, clock, counters);
        mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
        return mechanism;
    }

    std::vector<detector_sim::SimulatedDetector *> detectors;
    std::vector<SentCommand> sent;
    TestClock &clock;
    LinkCounters counters;
};


// A device played by a function: every command the host writes is decoded and handed to `respond`,
// whose answers (whole command frames, header included) come back on the next reads.
class ScriptedDeviceEndpoint : public tvsw::tessal::Endpoint, private tvsw::tessal::FramePortal
{
public:
    using Respond = std::function<std::vector<Bytes>(uint16_t id, int mode)>;

    ScriptedDeviceEndpoint(Respond respond, LinkCounters &counters)
        : m_respond(std::move(respond))
        , m_codec(256)
        , m_counters(counters)
        , m_open(counters)
    {
    }
    ~ScriptedDeviceEndpoint() override { m_counters.waiting -= int(m_pending.size()); }

    void write(tvsw::tessal::Notifier &, tvsw::tessal::Buffer &tx) override
    {
        m_counters.traffic += tx.size() > 0;
        tvsw::tessal::StdVectorBuffer bytes;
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
        for (Bytes &reply : m_respond(uint16_t(data[1] << 8 | data[2]), data[0] >> 6)) {
            m_pending.push_back(std::move(reply));
            ++m_counters.waiting;
        }
    }
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    Respond m_respond;
    tvsw::tessal::SevenEDemarcatedCodec m_codec;
    tvsw::tessal::StdVectorBuffer m_frame;
    SilentNotifier m_quiet;
    std::vector<Bytes> m_pending;
    LinkCounters &m_counters;
    OpenLink m_open;
};

// Serves the location "SCRIPT" with a ScriptedDeviceEndpoint running `respond`.
class ScriptedDeviceFactory : public fwup::ConnectionMechanismFactory
{
public:
    std::unique_ptr<fwup::ConnectionMechanism> tryCreate(QString const &location) override
    {
        if (location != "SCRIPT" || !respond)
            return nullptr;
        auto mechanism = std::make_unique<fwup::ConnectionMechanism>();
        mechanism->endpoint = std::make_unique<ScriptedDeviceEndpoint>(respond, counters);
        mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
        return mechanism;
    }

    ScriptedDeviceEndpoint::Respond respond;
    LinkCounters counters;
};

// A device side played by a second ControlCentre: its handlers decide the replies, and pump() moves
// commands between it and the host's ControlCentre, as a connection would.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(tvsw::tessal::ControlCentre &host)
        : m_host(host)
    {
    }

    tvsw::tessal::ControlCentre &device() { return m_device; }

    // The number of commands moved either way.
    int pump()
    {
        int const toDevice = moveAll(m_host, m_device);
        return toDevice + moveAll(m_device, m_host);
    }

    template <typename Cmd>
    void reply(std::unique_ptr<Cmd> const &command)
    {
        m_device.queueCommand(command, 1);
    }

private:
    int moveAll(tvsw::tessal::ControlCentre &from, tvsw::tessal::ControlCentre &to)
    {
        for (int moved = 0;; ++moved) {
            tvsw::tessal::StdVectorBuffer frame;
            uint8_t frameType = 0;
            if (!from.nextOutgoingFrame(m_notifier, frameType, frame))
                return moved;
            to.handleFrame(frame.data(), frame.size());
        }
    }

    tvsw::tessal::ControlCentre &m_host;
    tvsw::tessal::ControlCentre m_device;
    SilentNotifier m_notifier;
};

} // namespace login_test
