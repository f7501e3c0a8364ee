#pragma once

#include "tests/support/quiet_notifier.h"
#include "tests/support/simulated_detector_factory.h"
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
    // The lengths differ on purpose of the table: 20 bytes become 40 hexadecimal digits in the
    // file and 24 become 48, under the keys "35" and "36".
    Passwords passwords{{35, random_bytes(20)}, {36, random_bytes(24)}};
    QJsonObject operatorPasswords;
    for (auto const &entry : passwords)
        operatorPasswords.insert(QString::number(entry.first), to_hex(entry.second));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{"operator_passwords", operatorPasswords}}).toJson());
    // QFile buffers its writes, so the file must be closed before load() reads the same path.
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

// A device played by a function: every command the host writes is decoded and handed to `respond`,
// whose answers (whole command frames, header included) come back on the next reads.
class ScriptedDeviceEndpoint : public tvsw::tessal::Endpoint, private tvsw::tessal::FramePortal
{
public:
    using Respond = std::function<std::vector<Bytes>(uint16_t id, int mode)>;

    // The counters are kept by reference and changed again in the destructor, so they must outlive
    // the endpoint.
    ScriptedDeviceEndpoint(Respond respond, LinkCounters &counters)
        : m_respond(std::move(respond))
        , m_codec(256)
        , m_counters(counters)
        , m_open(counters)
    {
    }
    // Replies that were never read are taken off the waiting count, which would otherwise stay too
    // high once the link is gone.
    ~ScriptedDeviceEndpoint() override { m_counters.waiting -= int(m_pending.size()); }

    void write(tvsw::tessal::Notifier &, tvsw::tessal::Buffer &tx) override
    {
        // The comparison adds 0 or 1, so traffic counts calls that carried something, not bytes.
        m_counters.traffic += tx.size() > 0;
        tvsw::tessal::StdVectorBuffer bytes;
        std::copy(tx.data(), tx.data() + tx.size(), bytes.reserve(m_quiet, tx.size()));
        bytes.commit(m_quiet, tx.size());
        tx.consume(m_quiet, tx.size());
        // Decoding calls frameReceived() on this object, which queues the replies. m_frame is a
        // member so that its content lasts from one write to the next.
        m_codec.decode(m_quiet, bytes, m_frame, *this);
    }

    void read(tvsw::tessal::Notifier &, tvsw::tessal::Buffer &rx) override
    {
        // Counted even when nothing waits, so reads also shows idle polling.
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
        // The top two bits of the first byte are the mode, and the next two bytes the id, high
        // byte first: 0x40 0x12 0x34 gives mode 1 and id 0x1234. Any payload behind them is not
        // passed on.
        for (Bytes &reply : m_respond(uint16_t(data[1] << 8 | data[2]), data[0] >> 6)) {
            m_pending.push_back(std::move(reply));
            ++m_counters.waiting;
        }
    }
    // Replies leave through read(), so this side of the portal has nothing to offer.
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    Respond m_respond;
    tvsw::tessal::SevenEDemarcatedCodec m_codec;
    tvsw::tessal::StdVectorBuffer m_frame;
    QuietNotifier m_quiet;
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
        // The function is copied into the endpoint, so a later change of respond affects new
        // connections only. The counters are shared by all endpoints, so the factory must outlive
        // them.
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
        // The host's commands go first, so replies queued by the device's handlers travel back in
        // the same call: one command and one reply return 2. Whatever the host queues in answer
        // waits for the next pump().
        int const toDevice = moveAll(m_host, m_device);
        return toDevice + moveAll(m_device, m_host);
    }

    template <typename Cmd>
    void reply(std::unique_ptr<Cmd> const &command)
    {
        // This only queues the command; it reaches the host with the next pump().
        m_device.queueCommand(command, 1);
    }

private:
    int moveAll(tvsw::tessal::ControlCentre &from, tvsw::tessal::ControlCentre &to)
    {
        // The count rises after a frame has been handled, so an empty queue returns 0.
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
    QuietNotifier m_notifier;
};

} // namespace login_test
