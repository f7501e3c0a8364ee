/*
 * Thrown by setup_combo for an unregistered formatter name; what() returns just that name.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tvsw {
namespace logging {

class UnknownFormatterException : public std::logic_error
{
public:
    explicit UnknownFormatterException(std::string const &name) : std::logic_error(name) {}
};

} // namespace logging
} // namespace tvsw
