#pragma once

#include "tools/package-builder/credentials.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes TVBv3 packages: blocks enciphered as the inverse of DecryptDataSource, each plaintext being a
// 15-byte metadata header and an image. Everything throws std::invalid_argument on bad arguments.
namespace package_builder {

using BlockId = std::array<uint8_t, 8>;

// Exactly eight characters.
BlockId block_id(std::string const &text);

struct MetadataHeader
{
    uint32_t headerVersion = 1;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint32_t hardwareCompatibility = 0;
};

// The 15 big-endian bytes, ending in the CRC-32 of the 11 before it.
std::vector<uint8_t> serialise_metadata_header(MetadataHeader const &header);

// Whole 32-byte units whose last byte is the padding count; an empty plaintext gives no units.
std::vector<uint8_t> pad_plaintext(std::vector<uint8_t> const &plaintext);

std::array<uint8_t, 128> random_crypto_header();

// The crypto header followed by the units XORed with the keystream; a trailing partial unit (only
// useful for broken fixtures) is XORed too.
std::vector<uint8_t> encipher_units(std::vector<uint8_t> const &units, Credentials const &credentials,
                                    std::array<uint8_t, 128> const &cryptoHeader);

// pad_plaintext, then encipher_units with a random crypto header.
std::vector<uint8_t> encipher(std::vector<uint8_t> const &plaintext, Credentials const &credentials);

// Repeatable pseudo-random bytes.
std::vector<uint8_t> filler_image(std::size_t size, uint32_t seed = 1);

// A detector simulator image: "OSIM", major, minor, patch, build, total size (LE32), filler.
std::vector<uint8_t> sim_image(uint8_t major, uint8_t minor, uint8_t patch, uint8_t build, uint32_t totalSize);

struct BlockInput
{
    BlockId id{};
    std::vector<uint8_t> storedData;  // exactly as it lands in the file
    std::string buildDescription;
};

// Metadata header plus image, enciphered.
BlockInput firmware_block(BlockId const &id, MetadataHeader const &header, std::vector<uint8_t> const &image,
                         Credentials const &credentials);

// Through TvbFile::saveToFile; false when the file cannot be written.
bool write_package(std::string const &path, std::vector<BlockInput> const &blocks,
                   std::string const &buildDescription = "tuu package builder");

} // namespace package_builder
