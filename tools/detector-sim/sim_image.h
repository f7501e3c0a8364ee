#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace detector_sim {

// The image format the simulated detector's boot loader accepts: "OSIM", major, minor, patch and
// build (one byte each), the total image size including this header (uint32, little-endian), then
// filler up to that size. Header-only so that the package builder can write such images too.
struct SimImageHeader
{
    static constexpr size_t kSize = 12;
    static constexpr uint8_t kMagic[4] = {'O', 'S', 'I', 'M'};

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint8_t build = 0;
    uint32_t totalSize = 0;
};

// Filler depends on the offset, so that a chunk stored at the wrong place changes the image's digest.
inline uint8_t sim_image_filler_byte(size_t offset)
{
    uint32_t x = static_cast<uint32_t>(offset) * 0x9E3779B1u;
    return static_cast<uint8_t>(x >> 24);
}

// A whole image; totalSize is raised to the header size when smaller.
inline std::vector<uint8_t> write_sim_image(const SimImageHeader &header)
{
    size_t const total = header.totalSize < SimImageHeader::kSize ? SimImageHeader::kSize : header.totalSize;
    std::vector<uint8_t> image(total);
    for (size_t i = 0; i < 4; ++i)
        image[i] = SimImageHeader::kMagic[i];
    image[4] = header.major;
    image[5] = header.minor;
    image[6] = header.patch;
    image[7] = header.build;
    for (size_t i = 0; i < 4; ++i)
        image[8 + i] = static_cast<uint8_t>(total >> (8 * i));
    for (size_t i = SimImageHeader::kSize; i < total; ++i)
        image[i] = sim_image_filler_byte(i);
    return image;
}

inline std::vector<uint8_t> write_sim_image(uint8_t major, uint8_t minor, uint8_t patch, uint8_t build,
                                            uint32_t totalSize)
{
    SimImageHeader header;
    header.major = major;
    header.minor = minor;
    header.patch = patch;
    header.build = build;
    header.totalSize = totalSize;
    return write_sim_image(header);
}

// Reads the header from the first bytes of an image. False when fewer than 12 bytes are given, the
// magic differs or the declared size is smaller than the header.
inline bool parse_sim_image_header(const uint8_t *data, size_t size, SimImageHeader &header)
{
    if (data == nullptr || size < SimImageHeader::kSize)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        if (data[i] != SimImageHeader::kMagic[i])
            return false;
    }
    uint32_t total = 0;
    for (size_t i = 0; i < 4; ++i)
        total |= static_cast<uint32_t>(data[8 + i]) << (8 * i);
    if (total < SimImageHeader::kSize)
        return false;
    header.major = data[4];
    header.minor = data[5];
    header.patch = data[6];
    header.build = data[7];
    header.totalSize = total;
    return true;
}

} // namespace detector_sim
