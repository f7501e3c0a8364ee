#pragma once

#include "tvsw/logging/message_log_entry.h"

namespace tvsw {
namespace logging {

// Scope object of one function: announces the function once, on its first entry.
class Logger
{
public:
    Logger(char const *file, int line, int module, char const *function);
    Logger(Logger const &) = delete;
    Logger &operator=(Logger const &) = delete;
    ~Logger();

    MessageLogEntry debug(int line);
    MessageLogEntry info(int line);
    MessageLogEntry success(int line);
    MessageLogEntry warning(int line);
    MessageLogEntry error(int line);
    MessageLogEntry failure(int line);

    int depth() const { return depth_; }

    static int totalLogDepth_;

private:
    MessageLogEntry entry(Level level, int line);

    bool announced_ = false;
    int depth_;
    char const *file_;
    int line_;
    int module_;
    char const *function_;
};

} // namespace logging
} // namespace tvsw
