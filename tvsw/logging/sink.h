/*
 * Abstract output end of the log: formatters hand it their finished text.
 */
#pragma once

#include <string>

namespace tvsw {
namespace logging {

class Sink
{
public:
    virtual ~Sink() = default;
    virtual char const *name() const = 0;
    virtual void write(std::string const &line) = 0;
};

} // namespace logging
} // namespace tvsw
