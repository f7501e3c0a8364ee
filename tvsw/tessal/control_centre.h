#pragma once

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/command_header.h"
#include "tvsw/tessal/control_event_sink.h"
#include "tvsw/tessal/mode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tvsw {
namespace tessal {

class Notifier;

// The command layer of one device conversation: typed handlers per command class, dispatch of
// received frames to them, and priority queues of outgoing commands (one command per frame).
// Single-threaded: everything, handlers included, runs on the thread that pumps the connection.
// The ControlCentre owns its handlers; handlers may queue commands and replace handlers while they run.
class ControlCentre
{
public:
    static constexpr uint8_t COMMAND_FRAME_TYPE = 0xFF;
    static constexpr size_t MESSAGE_CLASS_COUNT = 7;

    template <typename Cmd>
    using Handler = std::function<void(std::unique_ptr<Cmd> &&)>;
    using PreHandler = std::function<bool(control::Mode, uint8_t, uint16_t, const uint8_t *, size_t)>;
    using FallbackHandler = std::function<void(control::Mode, uint8_t, uint16_t, const uint8_t *, size_t)>;
    using Decoder = std::function<void(control::CommandExtractor &, control::Mode)>;

    ControlCentre() = default;
    ControlCentre(const ControlCentre &) = delete;
    ControlCentre &operator=(const ControlCentre &) = delete;

    // Registers the handler of Cmd's command id, replacing any earlier one.
    // Throws std::invalid_argument for an empty handler.
    template <typename Cmd>
    void setHandler(const Handler<Cmd> &handler)
    {
        if (!handler)
            throw std::invalid_argument("Handler functor can not be null");
        Handler<Cmd> copy = handler;
        auto &map = handlers_[Cmd::MESSAGE_CLASS];
        const auto existing = map.find(Cmd::COMMAND_ID);
        if (existing != map.end()) {
            if (sink_ != nullptr)
                sink_->handlerReplaced(Cmd::MESSAGE_CLASS, Cmd::COMMAND_ID);
            map.erase(existing);
        }
        map.emplace(Cmd::COMMAND_ID,
                    std::make_shared<const Decoder>([this, h = std::move(copy)](control::CommandExtractor &extractor,
                                                                                control::Mode mode) {
                        decodeAndDeliver<Cmd>(extractor, mode, h);
                    }));
    }

    // Serialises the command into the queue of the given priority (0, 2, anything else: 1).
    template <typename Cmd>
    void queueCommand(const std::unique_ptr<Cmd> &command, int priority)
    {
        if (!command)
            return;
        std::vector<uint8_t> bytes;
        EndianInserter inserter(bytes);
        control::write_command(inserter, *command);
        queues_[queueIndex(priority)].push_back(std::move(bytes));
    }

    // Dispatches one received frame. Frames that are not well-formed commands go to the event sink.
    void handleFrame(const uint8_t *data, size_t length);

    // The oldest command of the highest non-empty priority, copied into out with frame type 0xFF.
    bool nextOutgoingFrame(Notifier &notifier, uint8_t &frameType, Buffer &out);

    void setEventSink(ControlEventSink *sink) { sink_ = sink; }
    void setPreHandler(PreHandler handler) { preHandler_ = std::move(handler); }
    void setFallbackHandler(FallbackHandler handler) { fallbackHandler_ = std::move(handler); }

private:
    static size_t queueIndex(int priority) { return priority == 0 ? 0 : priority == 2 ? 2 : 1; }

    template <typename Cmd>
    void decodeAndDeliver(control::CommandExtractor &extractor, control::Mode mode, const Handler<Cmd> &handler)
    {
        auto command = std::make_unique<Cmd>(mode);
        if (mode == control::Mode::ERR) {
            if (command->readErrorBlock(extractor))
                command->readPayload(extractor, command->errorMode);
        } else {
            command->readPayload(extractor, static_cast<unsigned>(mode));
            if (extractor.exhausted()) {
                if (sink_ != nullptr)
                    sink_->malformedFrame();
                return;
            }
        }
        handler(std::move(command));
    }

    std::array<std::deque<std::vector<uint8_t>>, 3> queues_;
    PreHandler preHandler_;
    FallbackHandler fallbackHandler_;
    // Shared so that a handler that replaces itself while running does not destroy the running decoder.
    std::array<std::map<uint16_t, std::shared_ptr<const Decoder>>, MESSAGE_CLASS_COUNT> handlers_;
    ControlEventSink *sink_ = nullptr;
};

} // namespace tessal
} // namespace tvsw
