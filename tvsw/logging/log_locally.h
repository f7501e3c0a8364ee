#pragma once

#include "tvsw/logging/log_level.h"
#include "tvsw/logging/log_value.h"

namespace tvsw {
namespace log {
namespace impl {

// Formats "L|file:line|text" (at most 199 characters, a cut line ends in "~"), replacing %1 to %9 by
// the values and %% by %, and hands it to the Qt message function of the level.
void log_locally(Level level, unsigned short module, char const *file, int line, char const *format,
                 Value const *values, int count);

} // namespace impl
} // namespace log
} // namespace tvsw
