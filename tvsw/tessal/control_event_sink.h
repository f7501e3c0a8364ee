#pragma once

#include <cstdint>

namespace tvsw {
namespace tessal {

// Diagnostics of ControlCentre's dispatch. Not owned by the ControlCentre and never deleted through
// this interface.
class ControlEventSink
{
public:
    virtual void handlerReplaced(uint8_t messageClass, uint16_t commandId) = 0;
    virtual void invalidMessageClass(uint8_t messageClass) = 0;
    virtual void unhandledCommand(uint8_t messageClass, uint16_t commandId) = 0;
    virtual void malformedFrame() = 0;

protected:
    ~ControlEventSink() = default;
};

} // namespace tessal
} // namespace tvsw
