#pragma once

namespace tvsw {
namespace tessal {

class Buffer;
class Notifier;

// A byte transport.
class Endpoint
{
public:
    virtual ~Endpoint() = default;

    // Sends what it can of the valid bytes of tx and consumes the bytes sent.
    virtual void write(Notifier &notifier, Buffer &tx) = 0;
    // Appends the bytes available from the transport to rx (reserve and commit); never blocks.
    virtual void read(Notifier &notifier, Buffer &rx) = 0;
};

} // namespace tessal
} // namespace tvsw
