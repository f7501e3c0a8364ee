#pragma once

#include <cstdint>

namespace tvsw {
namespace tessal {

class Buffer;
class FramePortal;
class Notifier;

// Turns a raw byte stream into frames and back. A codec keeps its parser state between calls, so a
// frame may arrive split over any number of decode calls.
class Codec
{
public:
    virtual ~Codec() = default;

    // Examines every valid byte of input without consuming it (the caller empties input afterwards),
    // assembles the current frame's payload in frame and hands every good frame to the portal.
    virtual void decode(Notifier &notifier, Buffer &input, Buffer &frame, FramePortal &portal) = 0;
    // Appends one complete frame carrying the valid bytes of payload to output; payload is left as is.
    virtual void encode(Notifier &notifier, uint8_t frameType, Buffer &payload, Buffer &output) = 0;
};

} // namespace tessal
} // namespace tvsw
