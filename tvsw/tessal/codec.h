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
    // Gives up the frame being read and decodes the bytes it took once more, as if they arrived now,
    // giving up any frame still incomplete among them too: for a reply awaited in vain, which a false
    // frame start may have taken in. A codec whose frames cannot take others in has nothing to do.
    virtual void huntAgain(Notifier &notifier, Buffer &frame, FramePortal &portal)
    {
        (void)notifier;
        (void)frame;
        (void)portal;
    }
};

} // namespace tessal
} // namespace tvsw
