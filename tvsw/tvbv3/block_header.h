#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvsw {
namespace tvbv3 {

// The 88-byte record before each block's data; every accessor works on the raw bytes in place.
class BlockHeader
{
public:
    static constexpr std::size_t SIZE = 88;

    BlockHeader();
    explicit BlockHeader(std::array<uint8_t, SIZE> const &raw);

    bool operator==(BlockHeader const &other) const { return raw_ == other.raw_; }
    bool operator!=(BlockHeader const &other) const { return raw_ != other.raw_; }

    uint32_t magicNumber() const { return fromRawData(0); }
    uint32_t dataSize() const { return fromRawData(12); }
    uint32_t dataCrc() const { return fromRawData(16); }
    uint32_t headerCrc() const { return fromRawData(84); }
    std::array<uint8_t, 8> blockId() const;
    std::array<uint8_t, 64> buildDescription() const;
    uint8_t const *rawData() const { return raw_.data(); }

    void setMagicNumber(std::array<uint8_t, 4> const &magic);
    void setBlockId(std::array<uint8_t, 8> const &id);
    void setDataSize(uint32_t value) { toRawData(12, value); }
    void setDataCrc(uint32_t value) { toRawData(16, value); }
    void setHeaderCrc(uint32_t value) { toRawData(84, value); }
    void setBuildDescription(std::array<uint8_t, 64> const &description);
    // Throws std::length_error for more than 64 bytes, leaving the header unchanged.
    void setBuildDescription(std::string const &description);

    // CRC-32 of bytes 0 to 83 from 0; not stored.
    uint32_t calculateHeaderCrc() const;

    uint32_t fromRawData(std::size_t offset) const;
    void toRawData(std::size_t offset, uint32_t value);

private:
    std::array<uint8_t, SIZE> raw_;
};

} // namespace tvbv3
} // namespace tvsw
