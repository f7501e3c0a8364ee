#pragma once

#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace tessal {

class Buffer;
class Notifier;

// Sits between a codec and whatever consumes and produces frames.
class FramePortal
{
public:
    virtual ~FramePortal() = default;

    // One frame that passed the codec's checks; data is valid only during the call.
    virtual void frameReceived(Notifier &notifier, uint8_t frameType, const uint8_t *data,
                               size_t length) = 0;
    // False when nothing is waiting. When true, frameType is set and payload points to a buffer owned
    // by the portal; the caller encodes it and then clears that buffer.
    virtual bool nextFrameToSend(Notifier &notifier, uint8_t &frameType, Buffer *&payload) = 0;
};

} // namespace tessal
} // namespace tvsw
