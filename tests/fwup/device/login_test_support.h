#pragma once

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
#include <QElapsedTimer>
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

// Passes everything on to the simulated detector and notes each command the host writes, with the
// time it was written.
class RecordingEndpoint : public tvsw::tessal::Endpoint, private tvsw::tessal::FramePortal
{
public:
    RecordingEndpoint(detector_sim::SimulatedDetector &detector, std::vector<SentCommand> &sent, QElapsedTimer &clock)
        : m_inner(detector)
        , m_decoder(256)
        , m_sent(sent)
        , m_clock(clock)
    {
    }

    void write(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &tx) override
    {
        std::vector<uint8_t> const pending(tx.data(), tx.data() + tx.size());
        m_inner.write(notifier, tx);
        size_t const written = pending.size() - tx.size();
        tvsw::tessal::StdVectorBuffer bytes;
        std::copy(pending.begin(), pending.begin() + long(written), bytes.reserve(m_quiet, written));
        bytes.commit(m_quiet, written);
        m_decoder.decode(m_quiet, bytes, m_frame, *this);
    }
    void read(tvsw::tessal::Notifier &notifier, tvsw::tessal::Buffer &rx) override { m_inner.read(notifier, rx); }

private:
    void frameReceived(tvsw::tessal::Notifier &, uint8_t, uint8_t const *data, size_t length) override
    {
        if (length >= 3)
            m_sent.push_back({uint16_t(data[1] << 8 | data[2]), data[0] >> 6, m_clock.elapsed()});
    }
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    detector_sim::SimulatedEndpoint m_inner;
    tvsw::tessal::SevenEDemarcatedCodec m_decoder;
    tvsw::tessal::StdVectorBuffer m_frame;
    SilentNotifier m_quiet;
    std::vector<SentCommand> &m_sent;
    QElapsedTimer &m_clock;
};

// Serves "SIM::<n>" locations with the n-th in-process detector of `detectors`, noting the commands
// sent to it in `sent`.
class SimulatedDetectorFactory : public fwup::ConnectionMechanismFactory
{
public:
    SimulatedDetectorFactory() { clock.start(); }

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
        mechanism->endpoint = std::make_unique<RecordingEndpoint>(*detectors[index], sent, clock);
        mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
        return mechanism;
    }

    std::vector<detector_sim::SimulatedDetector *> detectors;
    std::vector<SentCommand> sent;
    QElapsedTimer clock;
};


// A device played by a function: every command the host writes is decoded and handed to `respond`,
// whose answers (whole command frames, header included) come back on the next reads.
class ScriptedDeviceEndpoint : public tvsw::tessal::Endpoint, private tvsw::tessal::FramePortal
{
public:
    using Respond = std::function<std::vector<Bytes>(uint16_t id, int mode)>;

    explicit ScriptedDeviceEndpoint(Respond respond)
        : m_respond(std::move(respond))
        , m_codec(256)
    {
    }

    void write(tvsw::tessal::Notifier &, tvsw::tessal::Buffer &tx) override
    {
        tvsw::tessal::StdVectorBuffer bytes;
        std::copy(tx.data(), tx.data() + tx.size(), bytes.reserve(m_quiet, tx.size()));
        bytes.commit(m_quiet, tx.size());
        tx.consume(m_quiet, tx.size());
        m_codec.decode(m_quiet, bytes, m_frame, *this);
    }

    void read(tvsw::tessal::Notifier &, tvsw::tessal::Buffer &rx) override
    {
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
        for (Bytes &reply : m_respond(uint16_t(data[1] << 8 | data[2]), data[0] >> 6))
            m_pending.push_back(std::move(reply));
    }
    bool nextFrameToSend(tvsw::tessal::Notifier &, uint8_t &, tvsw::tessal::Buffer *&) override { return false; }

    Respond m_respond;
    tvsw::tessal::SevenEDemarcatedCodec m_codec;
    tvsw::tessal::StdVectorBuffer m_frame;
    SilentNotifier m_quiet;
    std::vector<Bytes> m_pending;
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
        mechanism->endpoint = std::make_unique<ScriptedDeviceEndpoint>(respond);
        mechanism->codec = std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
        return mechanism;
    }

    ScriptedDeviceEndpoint::Respond respond;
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

    void pump()
    {
        moveAll(m_host, m_device);
        moveAll(m_device, m_host);
    }

    template <typename Cmd>
    void reply(std::unique_ptr<Cmd> const &command)
    {
        m_device.queueCommand(command, 1);
    }

private:
    void moveAll(tvsw::tessal::ControlCentre &from, tvsw::tessal::ControlCentre &to)
    {
        for (;;) {
            tvsw::tessal::StdVectorBuffer frame;
            uint8_t frameType = 0;
            if (!from.nextOutgoingFrame(m_notifier, frameType, frame))
                return;
            to.handleFrame(frame.data(), frame.size());
        }
    }

    tvsw::tessal::ControlCentre &m_host;
    tvsw::tessal::ControlCentre m_device;
    SilentNotifier m_notifier;
};

} // namespace login_test
