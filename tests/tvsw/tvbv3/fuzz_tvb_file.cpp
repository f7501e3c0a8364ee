// Arbitrary bytes as a container: loading and reading every block must fail only with the library's
// own exceptions.
#include "tvsw/tvbv3/decrypt_data_source.h"
#include "tvsw/tvbv3/fixed_secret_auth_response_generator.h"
#include "tvsw/tvbv3/product_metadata_block_reader.h"
#include "tvsw/tvbv3/raw_block_data_source.h"
#include "tvsw/tvbv3/tarnwick_control_box_block_reader.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <vector>

using namespace tvsw::tvbv3;

namespace {

class MemorySource : public FileSource
{
public:
    MemorySource(uint8_t const *data, size_t size) : bytes_(data, data + size) {}
    int32_t size() override { return int32_t(std::min<size_t>(bytes_.size(), INT32_MAX)); }
    void seekForward(int32_t n) override { position_ += n; }
    void seekTo(int32_t position) override { position_ = position; }
    int32_t position() override { return int32_t(std::min<int64_t>(position_, INT32_MAX)); }
    int32_t read(uint8_t *buffer, int32_t n) override
    {
        if (n <= 0 || position_ < 0 || uint64_t(position_) >= bytes_.size())
            return 0;
        size_t const count = std::min<size_t>(size_t(n), bytes_.size() - size_t(position_));
        std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += int64_t(count);
        return int32_t(count);
    }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

bool expected(std::exception const &e)
{
    return typeid(e) == typeid(std::runtime_error) || typeid(e) == typeid(std::out_of_range)
           || typeid(e) == typeid(std::logic_error);
}

template <typename F>
void guarded(F f)
{
    try {
        f();
    } catch (std::exception const &e) {
        if (!expected(e))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    auto generator = std::make_shared<FixedSecretAuthResponseGenerator>("fuzz label", "00000000_fuzzsecret");
    std::array<uint8_t, 32> const key{};
    TvbFile file;
    bool loaded = false;
    guarded([&] {
        file.loadFromFileSource(std::make_unique<MemorySource>(data, size));
        loaded = true;
    });
    if (!loaded)
        return 0;
    for (size_t i = 0; i < file.blockCount(); ++i) {
        auto const block = file.blockByIndex(i);
        guarded([&] {
            auto source = std::make_shared<DecryptDataSource>(std::make_shared<RawBlockDataSource>(block));
            source->setSecret(key);
            source->registerAuthGenerator(generator);
            source->beginReadData();
            uint8_t buffer[97];
            for (int guard = 0; guard < 100000 && !source->endOfData(); ++guard) {
                if (source->readChunk(buffer, sizeof buffer) == 0)
                    break;
            }
        });
        guarded([&] {
            TarnwickControlBoxBlockReader reader(block, generator, key);
            tarnwick::v1::KbuMetadataHeader header;
            reader.kbuMetadata(header);
            reader.isCompatibleWithHardwareVersion(3);
            if (auto image = reader.createKbuDataSource()) {
                image->beginReadData();
                uint8_t buffer[4096];
                while (!image->endOfData() && image->readChunk(buffer, sizeof buffer) != 0) {
                }
            }
        });
        guarded([&] { v1::ProductMetadataBlockReader<v1::EmptyExtendedHeaderFields> reader(block, generator, key); });
    }
    return 0;
}
