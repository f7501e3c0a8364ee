/*
 * Splits a received frame into mode, message class and command id and offers it in turn to the
 * pre-handler, the decoder registered for that class and id, and the fallback handler; what nobody
 * takes is reported to the sink. In the other direction it moves one serialised command per call
 * from the priority queues into the caller's buffer.
 */
#include "tvsw/tessal/control_centre.h"

namespace tvsw {
namespace tessal {

void ControlCentre::handleFrame(const uint8_t *data, size_t length)
{
    // The header takes three bytes, so a length of 3 is the shortest accepted command and has an
    // empty payload.
    if (data == nullptr || length <= 2) {
        if (sink_ != nullptr)
            sink_->malformedFrame();
        return;
    }
    const uint8_t messageClass = data[0] & 0x3F;
    if (messageClass >= MESSAGE_CLASS_COUNT) {
        if (sink_ != nullptr)
            sink_->invalidMessageClass(messageClass);
        return;
    }
    const auto mode = static_cast<control::Mode>(data[0] >> 6);
    const auto commandId = static_cast<uint16_t>(data[1] << 8 | data[2]);
    const uint8_t *payload = data + 3;
    const size_t payloadLength = length - 3;

    if (preHandler_ && preHandler_(mode, messageClass, commandId, payload, payloadLength))
        return;

    const auto &map = handlers_[messageClass];
    const auto found = map.find(commandId);
    if (found != map.end()) {
        // This copy of the pointer keeps the decoder alive while it runs: a handler that registers
        // its own replacement erases the map entry found refers to.
        const std::shared_ptr<const Decoder> decoder = found->second;
        control::CommandExtractor extractor(payload, length, payloadLength);
        (*decoder)(extractor, mode);
        return;
    }
    if (fallbackHandler_) {
        fallbackHandler_(mode, messageClass, commandId, payload, payloadLength);
        return;
    }
    if (sink_ != nullptr)
        sink_->unhandledCommand(messageClass, commandId);
}

bool ControlCentre::nextOutgoingFrame(Notifier &notifier, uint8_t &frameType, Buffer &out)
{
    // Counts down, so queue 2 is served before 1 and 0; testing before the decrement ends the
    // unsigned loop after index 0.
    for (size_t index = queues_.size(); index-- > 0;) {
        auto &queue = queues_[index];
        if (queue.empty())
            continue;
        const std::vector<uint8_t> command = std::move(queue.front());
        queue.pop_front();
        uint8_t *area = out.reserve(notifier, command.size());
        if (area == nullptr)
            return false;
        std::memcpy(area, command.data(), command.size());
        out.commit(notifier, command.size());
        frameType = COMMAND_FRAME_TYPE;
        return true;
    }
    return false;
}

} // namespace tessal
} // namespace tvsw
