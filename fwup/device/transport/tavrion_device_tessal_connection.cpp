/*
 * Moves bytes between an endpoint and a codec in a bounded number of passes. poll sets the frame
 * handler for the length of the call and runs pump, which decodes what was read and, once txBuffer
 * is empty, asks nextFrameToSend for the next frame to encode. The object passes itself to codec
 * and endpoint as notifier and portal, so decoded frames come back through frameReceived and an
 * I/O failure through notify.
 */
#include "fwup/device/transport/tavrion_device_tessal_connection.h"

#include "fwup/device/transport/frame_handler.h"
#include "tvsw/tessal/control_centre.h"

#include <cstring>

namespace fwup {

// codec and endpoint point into the mechanism, which stays the owner. They are read from the
// member, since the parameter has been moved from, so mechanism must stay declared before them.
TavrionDeviceTessalConnection::TavrionDeviceTessalConnection(
    std::unique_ptr<ConnectionMechanism> mechanism_)
    : mechanism(std::move(mechanism_))
    , codec(mechanism ? mechanism->codec.get() : nullptr)
    , endpoint(mechanism ? mechanism->endpoint.get() : nullptr)
{
}

TavrionDeviceTessalConnection::~TavrionDeviceTessalConnection() = default;

void TavrionDeviceTessalConnection::poll()
{
    frameHandler = nullptr;
    pump(kPassesPerPoll);
}

void TavrionDeviceTessalConnection::poll(FrameHandler *handler)
{
    frameHandler = handler;
    pump(kPassesPerPoll);
    frameHandler = nullptr;
}

void TavrionDeviceTessalConnection::huntAgain()
{
    huntAgain(nullptr);
}

void TavrionDeviceTessalConnection::huntAgain(FrameHandler *handler)
{
    // Nothing is read or written here, so a missing endpoint does not matter.
    if (!codec)
        return;
    frameHandler = handler;
    codec->huntAgain(*this, rxFrameBuffer, *this);
    frameHandler = nullptr;
}

void TavrionDeviceTessalConnection::send(uint8_t frameType, QByteArray const &payload)
{
    rawFrames.append(qMakePair(frameType, payload));
}

void TavrionDeviceTessalConnection::setControlCentre(tvsw::tessal::ControlCentre *centre)
{
    controlCentre = centre;
}

void TavrionDeviceTessalConnection::notify(unsigned category, unsigned code)
{
    if (category == tvsw::tessal::notification::CATEGORY_ENDPOINT
        && code == tvsw::tessal::notification::ENDPOINT_IO_FAILED)
        failed = true;
}

void TavrionDeviceTessalConnection::notify(unsigned category, unsigned code, unsigned)
{
    notify(category, code);
}

int TavrionDeviceTessalConnection::pump(int maxPasses)
{
    if (!codec || !endpoint)
        return 0;
    bool inputIdle = false;
    bool outputIdle = false;
    int passes = 0;
    // The idle flags are never reset within a call. With no input and one short raw frame queued,
    // pass 1 encodes it, pass 2 writes it and pass 3 finds nothing more, so 3 is returned.
    while (passes < maxPasses && !(inputIdle && outputIdle)) {
        ++passes;
        endpoint->read(*this, rxRawBuffer);
        if (rxRawBuffer.size() > 0) {
            codec->decode(*this, rxRawBuffer, rxFrameBuffer, *this);
            rxRawBuffer.clear();
        } else {
            inputIdle = true;
        }

        // Bytes left from a partial write go out before another frame is fetched, and output does
        // not count as idle meanwhile.
        if (txBuffer.size() > 0) {
            endpoint->write(*this, txBuffer);
            continue;
        }
        uint8_t frameType = 0;
        tvsw::tessal::Buffer *payload = nullptr;
        if (!nextFrameToSend(*this, frameType, payload)) {
            outputIdle = true;
        } else if (payload) {
            codec->encode(*this, frameType, *payload, txBuffer);
            payload->clear();
        } else {
            notify(tvsw::tessal::notification::CATEGORY_FRAME_PORTAL,
                   tvsw::tessal::notification::PORTAL_NULL_PAYLOAD);
        }
    }
    return passes;
}

void TavrionDeviceTessalConnection::frameReceived(tvsw::tessal::Notifier &, uint8_t frameType,
                                                  uint8_t const *data, size_t length)
{
    if (controlCentre)
        controlCentre->handleFrame(data, length);
    // The handler gets a copy of the bytes, so it may keep them after the decode buffer is reused.
    if (frameHandler)
        frameHandler->onFrame(frameType,
                              QByteArray(reinterpret_cast<char const *>(data), int(length)));
}

bool TavrionDeviceTessalConnection::nextFrameToSend(tvsw::tessal::Notifier &notifier,
                                                    uint8_t &frameType,
                                                    tvsw::tessal::Buffer *&payload)
{
    if (controlCentre && controlCentre->nextOutgoingFrame(notifier, frameType, outgoingPayload)) {
        payload = &outgoingPayload;
        return true;
    }
    if (rawFrames.isEmpty())
        return false;
    QPair<uint8_t, QByteArray> const frame = rawFrames.takeFirst();
    outgoingPayload.clear();
    size_t const length = size_t(frame.second.size());
    if (length > 0) {
        uint8_t *const area = outgoingPayload.reserve(notifier, length);
        if (area) {
            std::memcpy(area, frame.second.constData(), length);
            outgoingPayload.commit(notifier, length);
        }
    }
    // payload points to a member, so it outlives this call; pump clears it after encoding.
    frameType = frame.first;
    payload = &outgoingPayload;
    return true;
}

} // namespace fwup
