/*
 * Builds log records that deliver themselves on destruction. The derived destructors run first and
 * turn their stream into the message, then the LogEntry destructor passes the record on.
 */
#include "tvsw/logging/log_entry.h"

#include "tvsw/logging/event_log_entry.h"
#include "tvsw/logging/logging.h"
#include "tvsw/logging/message_log_entry.h"

namespace tvsw {
namespace logging {

LogEntry::LogEntry(Level level, int module, char const *file, int line, int depth)
    : time_(std::time(nullptr)), level_(level), module_(module), file_(file), line_(line), depth_(depth)
{
}

LogEntry::LogEntry(LogEntry &&other) noexcept
    : time_(other.time_), level_(other.level_), module_(other.module_), file_(other.file_), line_(other.line_),
      depth_(other.depth_), message_(std::move(other.message_)), deliver_(other.deliver_)
{
    // Without this, the moved-from entry would deliver a second record when it is destroyed.
    other.deliver_ = false;
}

LogEntry::~LogEntry()
{
    // The derived part is already gone here, so the message must have been set before.
    if (deliver_)
        detail::deliver(*this);
}

MessageLogEntry::MessageLogEntry(Level level, int module, char const *file, int line, int depth)
    : LogEntry(level, module, file, line, depth)
{
}

MessageLogEntry::MessageLogEntry(MessageLogEntry &&other) noexcept
    : LogEntry(std::move(other)), stream_(std::move(other.stream_))
{
}

MessageLogEntry::~MessageLogEntry()
{
    if (deliver())
        setMessage(stream_.str());
}

EventLogEntry::EventLogEntry(int module, char const *file, int line, int depth, char const *eventName)
    : LogEntry(Level::EVENT, module, file, line, depth)
{
    stream_ << (eventName ? eventName : "") << '(';
}

// Quotes inside the text get a backslash, and a null text is written as an empty pair of quotes.
EventLogEntry &EventLogEntry::parameteriseString(char const *text)
{
    stream_ << '"';
    for (char const *c = text ? text : ""; *c; ++c) {
        if (*c == '"')
            stream_ << '\\';
        stream_ << *c;
    }
    stream_ << "\", ";
    return *this;
}

EventLogEntry::~EventLogEntry()
{
    std::string text = stream_.str();
    // Each parameter ends with a separator, so the last one is removed: open("a", "b",  becomes
    // open("a", "b").
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0)
        text.erase(text.size() - 2);
    text += ')';
    setMessage(std::move(text));
}

} // namespace logging
} // namespace tvsw
