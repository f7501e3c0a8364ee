#pragma once

#include "tvsw/logging/setup_option.h"

#include <initializer_list>

namespace tvsw {
namespace logging {

class Sink;

namespace detail {

// Enters itself in sink_factories() under its name for as long as it lives.
class ManagedSinkFactory
{
public:
    explicit ManagedSinkFactory(char const *name);
    ManagedSinkFactory(ManagedSinkFactory const &) = delete;
    ManagedSinkFactory &operator=(ManagedSinkFactory const &) = delete;

    virtual Sink *create(std::initializer_list<SetupOption> const &options) = 0;
    virtual ~ManagedSinkFactory();

private:
    char const *name_;
};

} // namespace detail
} // namespace logging
} // namespace tvsw
