/*
 * Owns the storage that the key defragmenter base reads, fills it from the provisioning data, and
 * hands out one shared provider.
 */
#include "fwup/firmware/vessomari_obfuscated_key_provider.h"

#include "fwup/device/records/provisioning.h"

#include <algorithm>

namespace fwup {

// The base is constructed before the vectors, so it gets null pointers first and the real ones in
// the body. The vectors must not be resized later, or those pointers would dangle.
VessomariObfuscatedKeyProvider::VessomariObfuscatedKeyProvider()
    : FixedMemoryBlockKeyDefragmenter(nullptr, MEMORY_SIZE, nullptr, KEY_ID_COUNT),
      obfuscatedKeyMemory_(MEMORY_SIZE, 0), generatedKeyIndexes_(KEY_ID_COUNT * 32, 0)
{
    setMemory(obfuscatedKeyMemory_.data(), MEMORY_SIZE, generatedKeyIndexes_.data(), KEY_ID_COUNT);
}

bool VessomariObfuscatedKeyProvider::prepare()
{
    QByteArray const memory = Provisioning::instance().keyMemoryBlock();
    QVector<quint16> const indexes = Provisioning::instance().keyIndexes();
    bool const complete = std::size_t(memory.size()) == MEMORY_SIZE
                          && std::size_t(indexes.size()) == generatedKeyIndexes_.size();
    // Cleared before the early return, so nothing from an earlier load outlasts a failed one.
    std::fill(obfuscatedKeyMemory_.begin(), obfuscatedKeyMemory_.end(), 0);
    std::fill(generatedKeyIndexes_.begin(), generatedKeyIndexes_.end(), 0);
    if (!complete)
        return false;
    std::copy(memory.begin(), memory.end(), obfuscatedKeyMemory_.begin());
    std::copy(indexes.begin(), indexes.end(), generatedKeyIndexes_.begin());
    return true;
}

VessomariObfuscatedKeyProvider &vessomari_obfuscated_key_provider()
{
    static VessomariObfuscatedKeyProvider provider;
    // The static runs initialise() once; its result is dropped, so callers get the provider even
    // after a failed load.
    static bool const initialised = (provider.initialise(), true);
    (void)initialised;
    return provider;
}

} // namespace fwup
