#pragma once

#include "tvsw/logging/log_entry.h"

#include <sstream>

namespace tvsw {
namespace logging {

// An EVENT entry written as name("param", "param").
class EventLogEntry : public LogEntry
{
public:
    EventLogEntry(int module, char const *file, int line, int depth, char const *eventName);
    ~EventLogEntry() override;

    EventLogEntry &parameteriseString(char const *text);

    template <typename T>
    EventLogEntry &operator<<(T const &value)
    {
        stream_ << value;
        return *this;
    }

private:
    std::ostringstream stream_;
};

} // namespace logging
} // namespace tvsw
