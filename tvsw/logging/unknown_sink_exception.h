/*
 * Thrown by setup_combo when no sink factory has the name, which what() returns.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tvsw {
namespace logging {

class UnknownSinkException : public std::logic_error
{
public:
    explicit UnknownSinkException(std::string const &name) : std::logic_error(name) {}
};

} // namespace logging
} // namespace tvsw
