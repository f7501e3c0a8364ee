#pragma once

#include "tvsw/logging/setup_option.h"

#include <initializer_list>

namespace tvsw {
namespace logging {

class Formatter;

namespace detail {

// Enters itself in formatter_factories() under its name for as long as it lives.
class ManagedFormatterFactory
{
public:
    explicit ManagedFormatterFactory(char const *name);
    ManagedFormatterFactory(ManagedFormatterFactory const &) = delete;
    ManagedFormatterFactory &operator=(ManagedFormatterFactory const &) = delete;

    virtual Formatter *create(std::initializer_list<SetupOption> const &options) = 0;
    virtual ~ManagedFormatterFactory();

private:
    char const *name_;
};

} // namespace detail
} // namespace logging
} // namespace tvsw
