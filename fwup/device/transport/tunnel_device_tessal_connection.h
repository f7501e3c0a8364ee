#pragma once

#include "fwup/device/locators/tunnel_info.h"
#include "fwup/device/transport/frame_handler.h"
#include "fwup/device/transport/tessal_connection.h"
#include "tvsw/tessal/notifier.h"

#include <memory>

namespace fwup {

// A device reached through another one: its frames travel as 0xF4 frames with a one-byte port
// header over a parent connection, opened by two 0xF5 frames at construction. Only 0xF4 frames for
// this port with the direction bit (0x10) clear are taken from the parent.
class TunnelDeviceTessalConnection : public TessalConnection,
                                     public FrameHandler,
                                     public tvsw::tessal::Notifier
{
public:
    static constexpr uint8_t kOpenFrameType = 0xF5;
    static constexpr uint8_t kTunnelledFrameType = 0xF4;

    // Opens the parent from the inner location and queues the opening frames on it.
    explicit TunnelDeviceTessalConnection(TunnelInfo const &info);

    // False when the inner location gave no connection; such a tunnel moves nothing.
    bool hasParent() const { return parent != nullptr; }

    void poll() override;
    void poll(FrameHandler *handler) override;
    void huntAgain() override;
    void huntAgain(FrameHandler *handler) override;
    void send(uint8_t frameType, QByteArray const &payload) override;
    void setControlCentre(tvsw::tessal::ControlCentre *centre) override;
    // The tunnel lives on its parent's transport.
    bool endpointFailed() const override { return parent && parent->endpointFailed(); }

    void onFrame(uint8_t frameType, QByteArray const &payload) override;

    void notify(unsigned category, unsigned code) override;
    void notify(unsigned category, unsigned code, unsigned value) override;

private:
    uint8_t facet;
    uint8_t port;
    std::shared_ptr<TessalConnection> parent;
    tvsw::tessal::ControlCentre *controlCentre = nullptr;
    FrameHandler *frameHandler = nullptr;
};

} // namespace fwup
