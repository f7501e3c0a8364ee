#pragma once

#include "tvsw/logging/log_core.h"
#include "tvsw/logging/log_locally.h"
#include "tvsw/security/i_key_provider.h"
#include "tvsw/security/software_component.h"

#include <cstddef>
#include <cstdint>

namespace tvsw {
namespace security {

// Keeps its keys scattered through one memory block: byte i of key id is the block's byte at the i-th
// index of the id's row of the index table. Not ready, or an index outside the block, gives zeros.
template <std::size_t KeySize, typename KeyId>
class FixedMemoryBlockKeyDefragmenter : public eaf::SoftwareComponent, public IKeyProvider<KeySize, KeyId>
{
public:
    FixedMemoryBlockKeyDefragmenter(uint8_t const *block, std::size_t blockSize, uint16_t const *indexes,
                                    std::size_t rowCount)
        : block_(block), blockSize_(blockSize), indexes_(indexes), rowCount_(rowCount)
    {
    }
    virtual ~FixedMemoryBlockKeyDefragmenter() = default;

    void initialise() override { ready_ = prepare(); }
    void finalise() override {}

    bool isReady() const override { return ready_; }

    std::array<uint8_t, KeySize> getKey(KeyId id) const override
    {
        std::array<uint8_t, KeySize> key{};
        if (!ready_) {
            if (log::detail::LogCore::enabledLevels_[int(log::Level::Warning)]) {
                log::Value const value = log::Value::integer(int32_t(id));
                log::impl::log_locally(log::Level::Warning, 0, __FILE__, __LINE__, "Providing Empty Key Id: %1",
                                       &value, 1);
            }
            return key;
        }
        long long const row = static_cast<long long>(id);
        if (row < 0 || static_cast<unsigned long long>(row) >= rowCount_)
            return key;
        uint16_t const *indexes = indexes_ + std::size_t(row) * KeySize;
        for (std::size_t i = 0; i < KeySize; ++i) {
            if (indexes[i] >= blockSize_)
                return std::array<uint8_t, KeySize>{};
            key[i] = block_[indexes[i]];
        }
        return key;
    }

protected:
    // Decides the ready flag; by default the block and table just have to be there.
    virtual bool prepare() { return block_ && blockSize_ && indexes_ && rowCount_; }

    void setMemory(uint8_t const *block, std::size_t blockSize, uint16_t const *indexes, std::size_t rowCount)
    {
        block_ = block;
        blockSize_ = blockSize;
        indexes_ = indexes;
        rowCount_ = rowCount;
    }

private:
    uint8_t const *block_;
    std::size_t blockSize_;
    uint16_t const *indexes_;
    std::size_t rowCount_;
    bool ready_ = false;
};

} // namespace security
} // namespace tvsw
