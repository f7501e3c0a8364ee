#pragma once

#include "tvsw/logging/log_entry.h"

#include <sstream>

namespace tvsw {
namespace logging {

// An entry whose message is whatever was streamed into it.
class MessageLogEntry : public LogEntry
{
public:
    MessageLogEntry(Level level, int module, char const *file, int line, int depth);
    MessageLogEntry(MessageLogEntry &&other) noexcept;
    ~MessageLogEntry() override;

    template <typename T>
    MessageLogEntry &operator<<(T const &value)
    {
        stream_ << value;
        return *this;
    }

private:
    std::ostringstream stream_;
};

} // namespace logging
} // namespace tvsw
