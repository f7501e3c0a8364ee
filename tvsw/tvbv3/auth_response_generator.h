#pragma once

#include <array>
#include <cstdint>

namespace tvsw {
namespace tvbv3 {

// Answers the challenge in an enciphered block's crypto header.
class AuthResponseGenerator
{
public:
    virtual std::array<uint8_t, 32> getResponse(std::array<uint8_t, 32> const &challenge) = 0;
    virtual ~AuthResponseGenerator() = default;
};

} // namespace tvbv3
} // namespace tvsw
