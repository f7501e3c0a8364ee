/*
 * Holds one log record and the flag that decides whether its destructor hands it on. Copying is
 * deleted and moving clears the source's flag, so passing an entry along does not deliver it
 * twice.
 */
#pragma once

#include "tvsw/logging/level.h"

#include <ctime>
#include <string>

namespace tvsw {
namespace logging {

// One record; handed to every installed formatter when it is destroyed.
class LogEntry
{
public:
    LogEntry(Level level, int module, char const *file, int line, int depth);
    LogEntry(LogEntry const &) = delete;
    LogEntry &operator=(LogEntry const &) = delete;
    virtual ~LogEntry();

    std::time_t time() const { return time_; }
    Level level() const { return level_; }
    int module() const { return module_; }
    char const *file() const { return file_; }
    int line() const { return line_; }
    int depth() const { return depth_; }
    std::string const &message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    bool deliver() const { return deliver_; }
    // Setting false before destruction drops the record.
    void setDeliver(bool deliver) { deliver_ = deliver; }

protected:
    // The moved-from entry is not delivered.
    LogEntry(LogEntry &&other) noexcept;

private:
    // Taken at construction, so it can be earlier than the delivery.
    std::time_t time_;
    Level level_;
    int module_;
    // Only the pointer is kept, so the text must outlive the entry.
    char const *file_;
    int line_;
    int depth_;
    std::string message_;
    bool deliver_ = true;
};

} // namespace logging
} // namespace tvsw
