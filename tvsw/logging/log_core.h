#pragma once

namespace tvsw {
namespace log {
namespace detail {

// Per-level switches; call sites skip building values and calling the bridge when theirs is off.
struct LogCore
{
    static bool enabledLevels_[7];
};

} // namespace detail
} // namespace log
} // namespace tvsw
