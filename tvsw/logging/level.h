#pragma once

namespace tvsw {
namespace logging {

enum class Level : int { DBUG = 0, INFO = 1, SUCC = 2, WARN = 3, EROR = 4, FAIL = 5, EVENT = 6 };

template <typename E>
struct EnumTraits;

template <>
struct EnumTraits<Level>
{
    static constexpr Level FIRST = Level::DBUG;
    static constexpr Level LAST = Level::EVENT;
};

// "DBUG" ... "EVENT"; "???INVALID???" for any other value.
char const *level_name(Level level);

} // namespace logging
} // namespace tvsw
