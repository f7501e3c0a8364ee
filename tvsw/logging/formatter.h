#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace tvsw {
namespace logging {

class LogEntry;
class Sink;

// Turns entries into lines for its sinks. It does not own the sinks.
class Formatter
{
public:
    virtual ~Formatter();

    virtual char const *name() const = 0;
    virtual std::string format(LogEntry const &entry) = 0;
    // Text written to every sink at the moment it is installed; empty or null for none.
    virtual char const *header() const { return ""; }

    void installSink(Sink *sink);
    bool uninstallSink(Sink const *sink);
    void deliverToSinks(std::string const &line);
    std::size_t sinkCount() const { return sinks_.size(); }
    void sink(LogEntry const &entry);

private:
    std::deque<Sink *> sinks_;
};

} // namespace logging
} // namespace tvsw
