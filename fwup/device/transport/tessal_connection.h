#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace tvsw {
namespace tessal {
class ControlCentre;
}
} // namespace tvsw

namespace fwup {

class FrameHandler;

// An open device connection, direct or tunnelled. It moves bytes only inside poll; the owner
// attaches its ControlCentre (not owned) and polls from the GUI thread. Releasing the last shared
// pointer closes the device.
class TessalConnection
{
public:
    virtual ~TessalConnection() = default;

    virtual void poll() = 0;
    // As poll(), and every frame decoded during this call is also handed to the handler.
    virtual void poll(FrameHandler *handler) = 0;
    // Decodes once more the bytes held of a frame not yet complete, giving that frame up, and hands on
    // what it finds as poll() does: for a reply awaited in vain, which line noise that looked like a
    // frame start may have taken in. Called before the request goes again.
    virtual void huntAgain() = 0;
    virtual void huntAgain(FrameHandler *handler) = 0;
    // Queues one raw frame; later polls encode and write it, after any queued commands.
    virtual void send(uint8_t frameType, QByteArray const &payload) = 0;
    virtual void setControlCentre(tvsw::tessal::ControlCentre *centre) = 0;
    // Whether the transport has failed since the connection was made: the unit left the bus (it was
    // unplugged, or it restarts). The transport may open the device again later, but not the
    // conversation: a unit that comes back has restarted and is logged out.
    virtual bool endpointFailed() const = 0;

    // A tunnelled connection for a "TNLV3" location, else a direct one from the first registered
    // connection-mechanism factory that accepts the location; null when nothing serves it.
    static std::shared_ptr<TessalConnection> establishConnection(QString const &location);
};

} // namespace fwup
