#pragma once

#include <cstdint>
#include <vector>

namespace tvsw {
namespace tessal {
namespace control {

// A byte vector sent as its length (a Prefix, big-endian) followed by its bytes.
template <typename Prefix>
class LpdVector : public std::vector<uint8_t>
{
public:
    using PrefixType = Prefix;
    using std::vector<uint8_t>::vector;
    using std::vector<uint8_t>::operator=;
    LpdVector() = default;
    LpdVector(const std::vector<uint8_t> &bytes)
        : std::vector<uint8_t>(bytes)
    {
    }
};

} // namespace control
} // namespace tessal
} // namespace tvsw
