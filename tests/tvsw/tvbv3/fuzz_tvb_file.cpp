// Arbitrary bytes as a container: loading and reading every block must fail only with the library's
// own exceptions. The first byte chooses how the rest is used, so that the fuzzer also gets past the
// CRCs and the cipher: 0 the bytes as they are, 1 the bytes with every CRC and length made to fit,
// 2 the bytes as block plaintexts that are enciphered and packed into a well-formed container, which
// must then load and decipher back to exactly those plaintexts. Log lines are not printed.
#include "tests/support/fuzz_support.h"
#include "tests/tvsw/tvbv3/tvb_fuzz_credentials.h"
#include "tools/package-builder/package_builder.h"
#include "tvsw/security/crc32.h"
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

// Serves a private copy of the bytes. The position is kept in 64 bits and is not checked on a
// seek, so a position before the start or past the end shows up as a read of 0 bytes.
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
        // The sign tests come before the casts: a negative n or position turned into an unsigned
        // type would become a huge number.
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

package_builder::Credentials const &credentials()
{
    return tvb_fuzz_credentials();
}

// Stores the low byte first. The caller must make sure that offset + 4 lies within the vector, as
// nothing is checked here; the same holds for get_le32.
void put_le32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t get_le32(std::vector<uint8_t> const &bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16
           | uint32_t(bytes[offset + 3]) << 24;
}

// Makes magics, version, reserved bytes, lengths and CRCs fit wherever the bytes leave room for them.
void make_consistent(std::vector<uint8_t> &bytes)
{
    // Without room for the 256-byte main header nothing is changed, and the loader gets the bytes
    // as they came.
    if (bytes.size() < 256)
        return;
    std::memcpy(bytes.data(), "TVBF", 4);
    put_le32(bytes, 76, 3);
    std::memset(bytes.data() + 80, 0, 108);
    size_t position = 256;
    uint32_t count = 0;
    // A block needs its 88-byte header. When fewer bytes are left the loop ends, and the resize
    // below cuts them off so that the file size field fits.
    while (position + 88 <= bytes.size()) {
        std::memcpy(bytes.data() + position, "TVBB", 4);
        size_t const room = bytes.size() - position - 88;
        // Keeps the length found in the input as far as it can: 5000 becomes 904, or 500 if no
        // more than 500 bytes follow the header. A block from packed_plaintexts must be stored in
        // fewer than 4096 bytes, or the modulo would cut it short.
        uint32_t const length = uint32_t(std::min<size_t>(get_le32(bytes, position + 12) % 4096, room));
        put_le32(bytes, position + 12, length);
        // The data CRC has to be in place before the header CRC is taken, because the latter
        // covers bytes 0 to 83, which include the length and the data CRC.
        put_le32(bytes, position + 16, CRYcrc32_CalcCrc32(bytes.data() + position + 88, int32_t(length), 0));
        put_le32(bytes, position + 84, CRYcrc32_CalcCrc32(bytes.data() + position, 84, 0));
        position += 88 + length;
        ++count;
    }
    bytes.resize(position);
    put_le32(bytes, 4, count);
    put_le32(bytes, 8, uint32_t(bytes.size()));
    // Comes last for the same reason: the first 188 bytes include the block count and the file
    // size written just above.
    put_le32(bytes, 188, CRYcrc32_CalcCrc32(bytes.data(), 188, 0));
}

// Each chunk of the input (a length byte, then four times that many bytes) becomes one block's
// plaintext, its first 15 bytes given a matching metadata checksum when there are that many.
std::vector<uint8_t> packed_plaintexts(uint8_t const *data, size_t size, std::vector<std::vector<uint8_t>> &plaintexts)
{
    // Room for the main header, which make_consistent fills in at the end.
    std::vector<uint8_t> file(256, 0);
    std::array<uint8_t, 128> cryptoHeader{};
    size_t at = 0;
    while (at < size) {
        // The loop condition keeps size - at - 1 from going below zero. A length byte of 3 asks
        // for 12 bytes; if 5 are left, the plaintext has 5, and with none left it is empty.
        size_t const length = std::min<size_t>(size_t(data[at]) * 4, size - at - 1);
        std::vector<uint8_t> plain(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        if (plain.size() >= 15) {
            // The checksum of bytes 0 to 10 goes into bytes 11 to 14 with the high byte first,
            // unlike the little-endian fields of the container.
            uint32_t const crc = CRYcrc32_CalcCrc32(plain.data(), 11, 0);
            for (int i = 0; i < 4; ++i)
                plain[size_t(11 + i)] = uint8_t(crc >> (24 - 8 * i));
        }
        // Kept after the checksum was patched in, so that the comparison after deciphering sees
        // what was really enciphered.
        plaintexts.push_back(plain);
        cryptoHeader[0] = uint8_t(at);
        std::vector<uint8_t> const stored =
            package_builder::encipher_units(package_builder::pad_plaintext(plain), credentials(), cryptoHeader);
        std::vector<uint8_t> header(88, 0);
        put_le32(header, 12, uint32_t(stored.size()));
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), stored.begin(), stored.end());
    }
    make_consistent(file);
    return file;
}

// typeid compares the exact dynamic type, so derived classes do not pass: std::invalid_argument is
// refused although it is a std::logic_error.
bool expected(std::exception const &e)
{
    return typeid(e) == typeid(std::runtime_error) || typeid(e) == typeid(std::out_of_range)
           || typeid(e) == typeid(std::logic_error);
}

// Swallows the expected exceptions and aborts on any other std::exception, which the fuzzer
// reports as a crash. What does not derive from std::exception is not caught here.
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
    fuzz_silence_messages();
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::vector<std::vector<uint8_t>> plaintexts;
    bool const packed = data[0] == 2;
    if (data[0] == 1)
        make_consistent(bytes);
    else if (packed)
        bytes = packed_plaintexts(data + 1, size - 1, plaintexts);
    else if (data[0] != 0)
        return 0;

    auto generator = std::make_shared<FixedSecretAuthResponseGenerator>(credentials().label, credentials().secret);
    std::array<uint8_t, 32> const key = credentials().key;
    TvbFile file;
    // Set after the load has returned, so it stays false when guarded swallowed an exception.
    bool loaded = false;
    guarded([&] {
        file.loadFromFileSource(std::make_unique<MemorySource>(bytes.data(), bytes.size()));
        loaded = true;
    });
    // Modes 0 and 1 may be refused by the loader; a container built from plaintexts may not.
    fuzz_check(loaded || !packed);
    if (!loaded)
        return 0;
    // Equal counts also keep plaintexts[i] within range in the loop.
    fuzz_check(!packed || file.blockCount() == plaintexts.size());
    for (size_t i = 0; i < file.blockCount(); ++i) {
        auto const block = file.blockByIndex(i);
        // Left outside guarded on purpose: the container is well-formed, so even an exception of
        // an expected type must end the run.
        if (packed) {
            auto source = std::make_shared<DecryptDataSource>(std::make_shared<RawBlockDataSource>(block));
            source->setSecret(key);
            source->registerAuthGenerator(generator);
            source->beginReadData();
            std::vector<uint8_t> deciphered;
            // 97 is no multiple of the 32-byte cipher unit, so a full read can end inside a unit.
            uint8_t buffer[97];
            // The turn limit makes a source that never reports its end fail the check below
            // instead of hanging.
            for (int guard = 0; guard < 100000 && !source->endOfData(); ++guard) {
                uint32_t const n = source->readChunk(buffer, sizeof buffer);
                if (n == 0)
                    break;
                deciphered.insert(deciphered.end(), buffer, buffer + n);
            }
            fuzz_check(source->endOfData() && deciphered == plaintexts[i]);
        }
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
        // Results are ignored, since arbitrary plaintext may or may not hold a valid header; what
        // counts is which exceptions escape.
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
        // Constructing is enough, as this reader reads and checks the header in its constructor.
        guarded([&] { v1::ProductMetadataBlockReader<v1::EmptyExtendedHeaderFields> reader(block, generator, key); });
    }
    return 0;
}
