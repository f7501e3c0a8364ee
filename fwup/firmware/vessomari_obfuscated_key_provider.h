#pragma once

#include "fwup/firmware/obfuscated_key_id.h"
#include "tvsw/security/fixed_memory_block_key_defragmenter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwup {

// The application's key provider. Its memory block and index table come from the provisioning file;
// initialise takes them from there and leaves the provider not ready when they are missing or of
// the wrong size.
class VessomariObfuscatedKeyProvider : public tvsw::security::FixedMemoryBlockKeyDefragmenter<32, ObfuscatedKeyId>
{
public:
    static constexpr std::size_t MEMORY_SIZE = 32768;
    static constexpr std::size_t KEY_ID_COUNT = 32;

    VessomariObfuscatedKeyProvider();
    // The base points into this object's own storage.
    VessomariObfuscatedKeyProvider(VessomariObfuscatedKeyProvider const &) = delete;
    VessomariObfuscatedKeyProvider &operator=(VessomariObfuscatedKeyProvider const &) = delete;

protected:
    bool prepare() override;

private:
    std::vector<uint8_t> obfuscatedKeyMemory_;
    std::vector<uint16_t> generatedKeyIndexes_;
};

// The single provider, made and initialised on first call.
VessomariObfuscatedKeyProvider &vessomari_obfuscated_key_provider();

} // namespace fwup
