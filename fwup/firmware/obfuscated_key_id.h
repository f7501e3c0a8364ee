#pragma once

#include <cstdint>

namespace fwup {

// Key ids of the application's key provider: rows 0 to 31 of its index table.
enum class ObfuscatedKeyId : int32_t {};

} // namespace fwup
