#pragma once

#include <string>

namespace tvsw {
namespace logging {

// A named setting handed to a formatter or sink factory.
struct SetupOption
{
    std::string name;
    std::string value;
};

} // namespace logging
} // namespace tvsw
