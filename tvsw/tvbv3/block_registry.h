#pragma once

#include "tvsw/tvbv3/auth_response_generator.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tvsw {
namespace tvbv3 {

using BlockId = std::array<uint8_t, 8>;
using AuthResponseGeneratorFactory = std::function<std::shared_ptr<AuthResponseGenerator>()>;

// Block id to factory of its response generators; filled during static initialisation, read afterwards.
std::map<BlockId, AuthResponseGeneratorFactory> &globalBlockRegistry();

} // namespace tvbv3
} // namespace tvsw
