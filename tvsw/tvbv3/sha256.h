#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace tvbv3 {
namespace detail {

// Incremental SHA-256 over LibTomCrypt.
class Sha256
{
public:
    Sha256();
    Sha256 &add(void const *data, std::size_t length);
    std::array<uint8_t, 32> finish();

private:
    alignas(16) unsigned char state_[512];
};

} // namespace detail
} // namespace tvbv3
} // namespace tvsw
