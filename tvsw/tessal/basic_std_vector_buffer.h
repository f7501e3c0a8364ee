#pragma once

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/notifier.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tvsw {
namespace tessal {

// A Buffer over a std::vector. The valid bytes always start at the front of the storage; bytes
// reserved and not yet committed follow them. The storage is kept between frames (clear keeps the
// vector's capacity, reserve reuses earlier reservations), so steady traffic does not allocate.
template <typename Allocator>
class BasicStdVectorBuffer : public Buffer
{
public:
    BasicStdVectorBuffer() = default;
    explicit BasicStdVectorBuffer(const Allocator &allocator)
        : storage_(allocator)
    {
    }

    size_t size() const override { return used_; }

    uint8_t *data() override { return storage_.data(); }

    void consume(Notifier &notifier, size_t n) override
    {
        if (n > used_) {
            notifier.notify(notification::CATEGORY_BUFFER, notification::BUFFER_CONSUME_OVERRUN);
            n = used_;
        }
        if (n == 0)
            return;
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(n));
        used_ -= n;
    }

    void clear() override
    {
        used_ = 0;
        storage_.clear();
    }

    size_t freeSpace() const override { return kMaxSize - used_; }

    uint8_t *reserve(Notifier &, size_t n) override
    {
        if (storage_.size() - used_ < n)
            storage_.resize(used_ + n, 0);
        if (storage_.data() == nullptr)
            storage_.reserve(1); // even an empty reservation is never refused
        return storage_.data() + used_;
    }

    void commit(Notifier &notifier, size_t n) override
    {
        const size_t reserved = storage_.size() - used_;
        if (n > reserved) {
            notifier.notify(notification::CATEGORY_BUFFER, notification::BUFFER_COMMIT_OVERRUN);
            used_ = storage_.size();
            return;
        }
        used_ += n;
    }

    // Bytes held, valid and reserved.
    size_t storageSize() const { return storage_.size(); }

private:
    static constexpr size_t kMaxSize = 0x7FFFFFFFFFFFFFFF;

    std::vector<uint8_t, Allocator> storage_;
    size_t used_ = 0;
};

using StdVectorBuffer = BasicStdVectorBuffer<std::allocator<uint8_t>>;

} // namespace tessal
} // namespace tvsw
