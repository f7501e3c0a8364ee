#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace package_builder {

// What enciphering one block type needs.
struct Credentials
{
    std::string label;
    std::string secret;
    std::array<uint8_t, 32> key{};
};

// Block ids, labels, secrets and keys of a provisioning file (the program's JSON schema).
class ProvisioningData
{
public:
    // False with a reason when the file is missing or is not a JSON object.
    bool load(std::string const &path, std::string *error = nullptr);

    // False when the id has no label and secret; a key missing from the chosen set stays zero.
    bool credentials(std::string const &blockId, bool primaryKeySet, Credentials &out) const;
    std::vector<std::string> blockIds() const;

private:
    struct Entry
    {
        std::string label;
        std::string secret;
        std::array<uint8_t, 32> primary{};
        std::array<uint8_t, 32> secondary{};
    };
    std::map<std::string, Entry> entries_;
};

} // namespace package_builder
