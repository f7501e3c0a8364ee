/*
 * Answers a challenge by hashing it between a fixed label and secret, and holds the registry that
 * maps block ids to generator factories.
 */
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"

#include "tvsw/tvbv3/block_registry.h"
#include "tvsw/tvbv3/sha256.h"

namespace tvsw {
namespace tvbv3 {

FixedSecretAuthResponseGenerator::FixedSecretAuthResponseGenerator(std::string const &label,
                                                                   std::string const &secret)
    : label_(label), secret_(secret)
{
}

std::array<uint8_t, 32> FixedSecretAuthResponseGenerator::getResponse(std::array<uint8_t, 32> const &challenge)
{
    return detail::Sha256()
        .add(label_.data(), label_.size())
        .add(challenge.data(), challenge.size())
        .add(secret_.data(), secret_.size())
        .finish();
}

std::map<BlockId, AuthResponseGeneratorFactory> &globalBlockRegistry()
{
    // Being local to the function, the map is built on the first call, so static initialisers can
    // add entries in whatever order they run.
    static std::map<BlockId, AuthResponseGeneratorFactory> registry;
    return registry;
}

} // namespace tvbv3
} // namespace tvsw
