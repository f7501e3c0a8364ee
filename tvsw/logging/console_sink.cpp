/*
 * Prints log lines to standard output and defines a static factory, named like the sink, that
 * creates a new sink on each call.
 */
#include "tvsw/logging/console_sink.h"

#include "tvsw/logging/managed_sink_factory.h"

#include <iostream>

namespace tvsw {
namespace logging {

char const *ConsoleSink::name() const
{
    return "console";
}

void ConsoleSink::write(std::string const &line)
{
    // Held through the flush so that lines from threads sharing this sink do not mix.
    std::lock_guard<std::mutex> lock(mutex_);
    std::cout << line << '\n';
    std::cout.flush();
}

namespace {

class ConsoleSinkFactory : public detail::ManagedSinkFactory
{
public:
    ConsoleSinkFactory() : ManagedSinkFactory("console") {}
    Sink *create(std::initializer_list<SetupOption> const &) override { return new ConsoleSink; }
};

ConsoleSinkFactory g_consoleSinkFactory;

} // namespace

} // namespace logging
} // namespace tvsw
