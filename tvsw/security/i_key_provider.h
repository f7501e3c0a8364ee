#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace security {

// Hands out fixed keys by id.
template <std::size_t KeySize, typename KeyId>
class IKeyProvider
{
public:
    virtual bool isReady() const = 0;
    virtual std::array<uint8_t, KeySize> getKey(KeyId id) const = 0;

protected:
    ~IKeyProvider() = default;
};

} // namespace security
} // namespace tvsw
