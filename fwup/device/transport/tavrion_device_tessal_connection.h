#pragma once

#include "fwup/device/transport/connection_mechanism.h"
#include "fwup/device/transport/tessal_connection.h"
#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/frame_portal.h"
#include "tvsw/tessal/notifier.h"

#include <QPair>
#include <QVector>

#include <memory>

namespace fwup {

// A connection straight to a device over a transport endpoint and frame codec. Every decoded frame
// goes to the attached ControlCentre, whatever its type, and to the frame handler of the running
// poll; queued commands are sent before queued raw frames. Of the stack's notifications only the
// endpoint's I/O failure is kept (endpointFailed); the others are ignored.
class TavrionDeviceTessalConnection : public TessalConnection,
                                      public tvsw::tessal::FramePortal,
                                      public tvsw::tessal::Notifier
{
public:
    static constexpr int kPassesPerPoll = 5;

    // Takes the mechanism over. A mechanism without an endpoint or codec moves nothing.
    explicit TavrionDeviceTessalConnection(std::unique_ptr<ConnectionMechanism> mechanism);
    ~TavrionDeviceTessalConnection() override;

    TavrionDeviceTessalConnection(TavrionDeviceTessalConnection const &) = delete;
    TavrionDeviceTessalConnection &operator=(TavrionDeviceTessalConnection const &) = delete;

    void poll() override;
    void poll(FrameHandler *handler) override;
    void huntAgain() override;
    void huntAgain(FrameHandler *handler) override;
    void send(uint8_t frameType, QByteArray const &payload) override;
    void setControlCentre(tvsw::tessal::ControlCentre *centre) override;
    bool endpointFailed() const override { return failed; }

    void notify(unsigned category, unsigned code) override;
    void notify(unsigned category, unsigned code, unsigned value) override;

    void frameReceived(tvsw::tessal::Notifier &notifier, uint8_t frameType, uint8_t const *data,
                       size_t length) override;
    bool nextFrameToSend(tvsw::tessal::Notifier &notifier, uint8_t &frameType,
                         tvsw::tessal::Buffer *&payload) override;

    // Runs at most maxPasses passes of (read and decode; write, or fetch and encode one frame),
    // stopping once both directions are idle. Returns the number of passes run.
    int pump(int maxPasses);

private:
    tvsw::tessal::StdVectorBuffer rxFrameBuffer;
    tvsw::tessal::StdVectorBuffer txBuffer;
    tvsw::tessal::StdVectorBuffer rxRawBuffer;
    std::unique_ptr<ConnectionMechanism> mechanism;
    tvsw::tessal::Codec *const codec;
    tvsw::tessal::Endpoint *const endpoint;
    tvsw::tessal::StdVectorBuffer outgoingPayload;
    tvsw::tessal::ControlCentre *controlCentre = nullptr;
    QVector<QPair<uint8_t, QByteArray>> rawFrames;
    FrameHandler *frameHandler = nullptr;
    bool failed = false;
};

} // namespace fwup
