#pragma once

#include <QByteArray>

#include <cstdint>

namespace fwup {

// Receives the raw frames a connection decodes during one poll.
class FrameHandler
{
public:
    virtual ~FrameHandler() = default;
    virtual void onFrame(uint8_t frameType, QByteArray const &payload) = 0;
};

} // namespace fwup
