/*
 * Turns metadata headers and images into enciphered blocks and writes them as a TVBv3 file.
 * firmware_block joins the serialised header and the image, and encipher pads the result, draws a
 * random crypto header and runs encipher_units. write_package stores the finished bytes through a
 * TvbFile and does no enciphering itself.
 */
#include "tools/package-builder/package_builder.h"

#include "tools/detector-sim/sim_image.h"
#include "tools/package-builder/bytes_data_source.h"
#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/sha256.h"
#include "tvsw/tvbv3/tvb_block.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <random>
#include <stdexcept>

namespace package_builder {

using tvsw::tvbv3::detail::Sha256;

BlockId block_id(std::string const &text)
{
    // The copy below has no bound of its own, so the length must match the eight-byte array first.
    if (text.size() != 8)
        throw std::invalid_argument("a block id has eight characters: " + text);
    BlockId id;
    std::copy(text.begin(), text.end(), id.begin());
    return id;
}

std::vector<uint8_t> serialise_metadata_header(MetadataHeader const &header)
{
    std::vector<uint8_t> out;
    auto be32 = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    be32(header.headerVersion);
    out.push_back(header.major);
    out.push_back(header.minor);
    out.push_back(header.patch);
    be32(header.hardwareCompatibility);
    // The arguments are evaluated before be32 appends, so the checksum covers exactly the 4 + 3 +
    // 4 = 11 bytes written so far.
    be32(CRYcrc32_CalcCrc32(out.data(), int32_t(out.size()), 0));
    return out;
}

std::vector<uint8_t> pad_plaintext(std::vector<uint8_t> const &plaintext)
{
    std::vector<uint8_t> units = plaintext;
    if (units.empty())
        return units;
    std::size_t const rest = units.size() % 32;
    // A plaintext of 115 bytes leaves a rest of 19 and gets 13 bytes of padding, 128 in all. One
    // of 64 bytes gets a full extra unit and becomes 96, so the last byte is a count from 1 to 32
    // and not data.
    uint8_t const padding = uint8_t(rest == 0 ? 32 : 32 - rest);
    units.resize(units.size() + padding, 0);
    units.back() = padding;
    return units;
}

std::array<uint8_t, 128> random_crypto_header()
{
    std::random_device device;
    std::array<uint8_t, 128> header;
    for (uint8_t &b : header)
        b = uint8_t(device());
    return header;
}

// Derives a starting state from the crypto header and credentials, then XORs each unit with the
// hash of the current state. The order of the add calls decides the result, so changing it makes
// existing packages undecipherable.
std::vector<uint8_t> encipher_units(std::vector<uint8_t> const &units, Credentials const &credentials,
                                    std::array<uint8_t, 128> const &cryptoHeader)
{
    // The challenge uses only the first 96 header bytes, while the state below takes all 128.
    std::array<uint8_t, 32> const challenge = Sha256().add(cryptoHeader.data(), 96).finish();
    std::array<uint8_t, 32> const response = Sha256()
                                                 .add(credentials.label.data(), credentials.label.size())
                                                 .add(challenge.data(), challenge.size())
                                                 .add(credentials.secret.data(), credentials.secret.size())
                                                 .finish();
    std::array<uint8_t, 32> state = Sha256()
                                        .add(cryptoHeader.data(), cryptoHeader.size())
                                        .add(response.data(), response.size())
                                        .add(credentials.key.data(), credentials.key.size())
                                        .finish();
    // The header goes out in the clear because the state cannot be derived again without it.
    std::vector<uint8_t> out(cryptoHeader.begin(), cryptoHeader.end());
    for (std::size_t offset = 0; offset < units.size(); offset += 32) {
        std::array<uint8_t, 32> const keystream = Sha256().add(state.data(), state.size()).finish();
        for (std::size_t i = 0; i < 32 && offset + i < units.size(); ++i)
            out.push_back(units[offset + i] ^ keystream[i]);
        // Steps the state as a little-endian counter: a byte that wraps to zero carries into the
        // next, so FF 00 becomes 00 01. Without this step each unit would get the same keystream.
        for (uint8_t &b : state) {
            if (++b != 0)
                break;
        }
    }
    return out;
}

std::vector<uint8_t> encipher(std::vector<uint8_t> const &plaintext, Credentials const &credentials)
{
    // A new header for each call gives a new keystream even when the credentials are the same.
    return encipher_units(pad_plaintext(plaintext), credentials, random_crypto_header());
}

std::vector<uint8_t> filler_image(std::size_t size, uint32_t seed)
{
    std::vector<uint8_t> image(size);
    // Adding 1 makes seed 0 start at 1, since xorshift never leaves a zero state.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return image;
}

std::vector<uint8_t> sim_image(uint8_t major, uint8_t minor, uint8_t patch, uint8_t build, uint32_t totalSize)
{
    return detector_sim::write_sim_image(major, minor, patch, build, totalSize);
}

BlockInput firmware_block(BlockId const &id, MetadataHeader const &header, std::vector<uint8_t> const &image,
                         Credentials const &credentials)
{
    std::vector<uint8_t> plaintext = serialise_metadata_header(header);
    plaintext.insert(plaintext.end(), image.begin(), image.end());
    BlockInput input;
    input.id = id;
    input.storedData = encipher(plaintext, credentials);
    return input;
}

bool write_package(std::string const &path, std::vector<BlockInput> const &blocks, std::string const &buildDescription)
{
    tvsw::tvbv3::TvbFile file;
    file.mainHeader().setBuildDescription(buildDescription);
    for (BlockInput const &input : blocks) {
        auto block = file.addBlock();
        block->header().setBlockId(input.id);
        block->header().setBuildDescription(input.buildDescription);
        block->setDataSource(std::make_shared<BytesDataSource>(input.storedData));
    }
    return file.saveToFile(path);
}

} // namespace package_builder
