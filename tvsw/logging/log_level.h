#pragma once

namespace tvsw {
namespace log {

// Levels of the bridge to the application log; each line starts with the level's letter.
enum class Level : int { Debug = 0, Info = 1, Success = 2, Warning = 3, Error = 4, Failure = 5, Verbose = 6 };

} // namespace log
} // namespace tvsw
