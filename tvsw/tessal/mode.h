#pragma once

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The two top bits of a command's first byte.
enum class Mode : uint8_t {
    GET = 0, // request the value
    SET = 1, // request an action or set a value
    INF = 2, // the reply carrying the value
    ERR = 3, // error reply: an error block, then the payload of the mode it names
};

} // namespace control
} // namespace tessal
} // namespace tvsw
