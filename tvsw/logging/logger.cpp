/*
 * Tracks how deeply functions are nested and creates log entries that carry that depth. A Logger
 * raises a shared counter when built and lowers it when destroyed. Its first request for an entry
 * also creates one for the function itself.
 */
#include "tvsw/logging/logger.h"

namespace tvsw {
namespace logging {

namespace {

class FunctionLogEntry : public LogEntry
{
public:
    FunctionLogEntry(int module, char const *file, int line, int depth, char const *function)
        : LogEntry(Level::INFO, module, file, line, depth)
    {
        setMessage(function ? function : "");
    }
};

} // namespace

// Starting at -1 gives the outermost Logger depth 0 and one nested in it depth 1.
int Logger::totalLogDepth_ = -1;

Logger::Logger(char const *file, int line, int module, char const *function)
    : depth_(++totalLogDepth_), file_(file), line_(line), module_(module), function_(function)
{
}

Logger::~Logger()
{
    --totalLogDepth_;
}

MessageLogEntry Logger::entry(Level level, int line)
{
    if (!announced_) {
        announced_ = true;
        // The temporary is destroyed at the end of this statement, before the message entry is
        // built.
        FunctionLogEntry(module_, file_, line_, depth_, function_);
    }
    return MessageLogEntry(level, module_, file_, line, depth_);
}

MessageLogEntry Logger::debug(int line) { return entry(Level::DBUG, line); }
MessageLogEntry Logger::info(int line) { return entry(Level::INFO, line); }
MessageLogEntry Logger::success(int line) { return entry(Level::SUCC, line); }
MessageLogEntry Logger::warning(int line) { return entry(Level::WARN, line); }
MessageLogEntry Logger::error(int line) { return entry(Level::EROR, line); }
MessageLogEntry Logger::failure(int line) { return entry(Level::FAIL, line); }

} // namespace logging
} // namespace tvsw
