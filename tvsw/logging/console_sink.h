#pragma once

#include "tvsw/logging/sink.h"

#include <mutex>

namespace tvsw {
namespace logging {

// Writes each line and a line feed to standard output; safe to share between threads.
class ConsoleSink : public Sink
{
public:
    char const *name() const override;
    void write(std::string const &line) override;

private:
    std::mutex mutex_;
};

} // namespace logging
} // namespace tvsw
