#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fwup {
class Provisioning;
}

namespace package_builder {

// What enciphering one block type needs.
struct Credentials
{
    std::string label;
    std::string secret;
    std::array<uint8_t, 32> key{};
};

// False when the provisioning has no label and secret for the block id; a key missing from the
// chosen set stays zero.
bool credentials_from_provisioning(fwup::Provisioning const &provisioning, std::string const &blockId,
                                   bool primaryKeySet, Credentials &out);

} // namespace package_builder
