#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvsw {
namespace tvbv3 {

// The 256-byte record at the start of a container; every accessor works on the raw bytes in place.
class MainHeader
{
public:
    static constexpr std::size_t SIZE = 256;
    static constexpr uint32_t VERSION = 3;

    MainHeader();
    explicit MainHeader(std::array<uint8_t, SIZE> const &raw);

    uint32_t magicNumber() const { return fromRawData(0); }
    uint32_t numberOfBlocks() const { return fromRawData(4); }
    uint32_t dataSize() const { return fromRawData(8); }
    uint32_t versionNumber() const { return fromRawData(76); }
    uint32_t headerCrc() const { return fromRawData(188); }
    std::array<uint8_t, 64> buildDescription() const;
    std::array<uint8_t, 108> reservedBytes() const;
    std::array<uint8_t, 64> cryptoHash() const;
    uint8_t const *rawData() const { return raw_.data(); }

    void setNumberOfBlocks(uint32_t value) { toRawData(4, value); }
    void setDataSize(uint32_t value) { toRawData(8, value); }
    void setHeaderCrc(uint32_t value) { toRawData(188, value); }
    void setBuildDescription(std::array<uint8_t, 64> const &description);
    // Throws std::length_error for more than 64 bytes, leaving the header unchanged.
    void setBuildDescription(std::string const &description);

    // CRC-32 of bytes 0 to 187 from 0; not stored.
    uint32_t calculateCrc() const;

    // Little-endian 32-bit field at offset; std::out_of_range unless all four bytes are inside.
    uint32_t fromRawData(std::size_t offset) const;
    void toRawData(std::size_t offset, uint32_t value);

private:
    std::array<uint8_t, SIZE> raw_;
};

} // namespace tvbv3
} // namespace tvsw
