/*
 * Builds LibTomCrypt's hash state inside the object's own byte buffer: construct, add the pieces
 * in order, then finish once.
 */
#include "tvsw/tvbv3/sha256.h"

#include <tomcrypt.h>

#include <new>

namespace tvsw {
namespace tvbv3 {
namespace detail {

static_assert(sizeof(hash_state) <= 512, "hash_state does not fit");

Sha256::Sha256()
{
    sha256_init(new (state_) hash_state);
}

Sha256 &Sha256::add(void const *data, std::size_t length)
{
    sha256_process(reinterpret_cast<hash_state *>(state_), static_cast<unsigned char const *>(data),
                   static_cast<unsigned long>(length));
    return *this;
}

std::array<uint8_t, 32> Sha256::finish()
{
    std::array<uint8_t, 32> out{};
    // sha256_done closes the state, so another digest needs a new object.
    sha256_done(reinterpret_cast<hash_state *>(state_), out.data());
    return out;
}

} // namespace detail
} // namespace tvbv3
} // namespace tvsw
