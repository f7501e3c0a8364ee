/*
 * Carries one device's frames inside the frames of a parent connection. send puts a port header
 * and the inner frame type before the payload and queues the result on the parent; the parent's
 * poll brings frames back through onFrame, which filters and unwraps them. poll receives first and
 * then wraps the waiting commands, so these leave with a later poll of the parent.
 */
#include "fwup/device/transport/tunnel_device_tessal_connection.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/control_centre.h"

#include <algorithm>

namespace fwup {

namespace {

constexpr uint8_t kPortMask = 0x0F;
constexpr uint8_t kOutBit = 0x10;
constexpr uint8_t kCommandFrameType = 0xFF;

// The low eight bits of a location's port, capped at the largest port of the one-byte header.
uint8_t wirePort(uint16_t port)
{
    // Port 0x0012 becomes 0x0F by the cap, while 0x0103 loses its high byte and becomes 3.
    return std::min<uint8_t>(static_cast<uint8_t>(port & 0xFF), kPortMask);
}

QByteArray bytes(std::initializer_list<uint8_t> values)
{
    QByteArray result;
    for (uint8_t value : values)
        result.append(char(value));
    return result;
}

} // namespace

TunnelDeviceTessalConnection::TunnelDeviceTessalConnection(TunnelInfo const &info)
    : facet(info.facet)
    , port(wirePort(info.tunnelPort))
    , parent(TessalConnection::establishConnection(info.location))
{
    if (!parent)
        return;
    // Both frames only wait in the parent's queue until it is polled. Queued here, they come
    // before anything sent through the tunnel.
    parent->send(kOpenFrameType, bytes({0x42, port, 0xA2}));
    parent->send(kOpenFrameType, bytes({0x44, port, wirePort(info.forwardingPort)}));
}

void TunnelDeviceTessalConnection::poll()
{
    if (!parent)
        return;
    parent->poll(this);
    if (!controlCentre)
        return;
    tvsw::tessal::StdVectorBuffer command;
    uint8_t frameType = kCommandFrameType;
    while (controlCentre->nextOutgoingFrame(*this, frameType, command)) {
        send(frameType, QByteArray(reinterpret_cast<char const *>(command.data()), int(command.size())));
        command.clear();
    }
}

void TunnelDeviceTessalConnection::poll(FrameHandler *handler)
{
    // Set only around the call, because onFrame runs inside the parent's poll and the handler is
    // not kept afterwards.
    frameHandler = handler;
    poll();
    frameHandler = nullptr;
}

void TunnelDeviceTessalConnection::huntAgain()
{
    if (parent)
        parent->huntAgain(this);
}

void TunnelDeviceTessalConnection::huntAgain(FrameHandler *handler)
{
    frameHandler = handler;
    huntAgain();
    frameHandler = nullptr;
}

void TunnelDeviceTessalConnection::send(uint8_t frameType, QByteArray const &payload)
{
    if (!parent)
        return;
    QByteArray wrapped;
    wrapped.reserve(payload.size() + 2);
    // Port 3 gives header 0x13 for FACET_OUT and 0x03 otherwise.
    wrapped.append(char(port | (facet == TunnelInfo::FACET_OUT ? kOutBit : 0)));
    wrapped.append(char(frameType));
    wrapped.append(payload);
    parent->send(kTunnelledFrameType, wrapped);
}

void TunnelDeviceTessalConnection::setControlCentre(tvsw::tessal::ControlCentre *centre)
{
    controlCentre = centre;
}

void TunnelDeviceTessalConnection::onFrame(uint8_t frameType, QByteArray const &payload)
{
    if (frameType != kTunnelledFrameType || payload.isEmpty())
        return;
    uint8_t const header = uint8_t(payload.at(0));
    // For port 3, header 0x13 is dropped, but 0x23 is accepted because the top three bits are not
    // looked at.
    if ((header & kPortMask) != port || (header & kOutBit) != 0)
        return;
    // A payload of the header alone yields type 0 and an empty inner frame, which still reaches
    // the frame handler.
    uint8_t const innerType = payload.size() >= 2 ? uint8_t(payload.at(1)) : 0;
    QByteArray const inner = payload.mid(2);
    if (controlCentre && innerType == kCommandFrameType)
        controlCentre->handleFrame(reinterpret_cast<uint8_t const *>(inner.constData()),
                                   size_t(inner.size()));
    if (frameHandler)
        frameHandler->onFrame(innerType, inner);
}

// The notifier role serves only to call nextOutgoingFrame; transport failures are asked of the
// parent instead.
void TunnelDeviceTessalConnection::notify(unsigned, unsigned) {}

void TunnelDeviceTessalConnection::notify(unsigned, unsigned, unsigned) {}

} // namespace fwup
