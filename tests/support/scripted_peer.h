#pragma once

#include "tests/support/quiet_notifier.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/control_centre.h"

#include <cstdint>
#include <memory>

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

    // The number of commands moved either way.
    int pump()
    {
        int const toDevice = moveAll(m_host, m_device);
        return toDevice + moveAll(m_device, m_host);
    }

    template <typename Cmd>
    void reply(std::unique_ptr<Cmd> const &command)
    {
        m_device.queueCommand(command, 1);
    }

private:
    int moveAll(tvsw::tessal::ControlCentre &from, tvsw::tessal::ControlCentre &to)
    {
        for (int moved = 0;; ++moved) {
            tvsw::tessal::StdVectorBuffer frame;
            uint8_t frameType = 0;
            if (!from.nextOutgoingFrame(m_notifier, frameType, frame))
                return moved;
            to.handleFrame(frame.data(), frame.size());
        }
    }

    tvsw::tessal::ControlCentre &m_host;
    tvsw::tessal::ControlCentre m_device;
    QuietNotifier m_notifier;
};
