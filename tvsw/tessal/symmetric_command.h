#pragma once

#include "tvsw/tessal/command_header.h"
#include "tvsw/tessal/payload_reader.h"
#include "tvsw/tessal/payload_writer.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// A command whose payload reads and writes the same fields. Derived describes them once in
//   template <typename Self, typename Io> static void transferPayload(Self &self, Io &io, unsigned payloadMode)
// which is called with a PayloadReader on a Derived, or a PayloadWriter on a const Derived.
template <typename Derived>
struct SymmetricCommand : CommandHeader
{
    SymmetricCommand(uint16_t id, Mode m)
        : CommandHeader(id, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        PayloadReader io(extractor);
        Derived::transferPayload(static_cast<Derived &>(*this), io, payloadMode);
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        PayloadWriter io(inserter);
        Derived::transferPayload(static_cast<const Derived &>(*this), io, payloadMode);
    }
};

} // namespace control
} // namespace tessal
} // namespace tvsw
