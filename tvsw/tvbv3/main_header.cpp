/*
 * Keeps a container's main header as raw bytes, with fields copied in and out at fixed offsets.
 * After magic, block count and data size come the description at 12, version at 76, reserved bytes
 * at 80, header CRC at 188 and hash at 192. Setters leave the CRC alone, so it has to be
 * calculated and stored after the last change.
 */
#include "tvsw/tvbv3/main_header.h"

#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/raw_field.h"

#include <algorithm>

namespace tvsw {
namespace tvbv3 {

MainHeader::MainHeader()
{
    raw_.fill(0);
    std::copy_n("TVBF", 4, raw_.begin());
    toRawData(76, VERSION);
}

MainHeader::MainHeader(std::array<uint8_t, SIZE> const &raw) : raw_(raw) {}

std::array<uint8_t, 64> MainHeader::buildDescription() const
{
    std::array<uint8_t, 64> out;
    std::copy_n(raw_.begin() + 12, out.size(), out.begin());
    return out;
}

std::array<uint8_t, 108> MainHeader::reservedBytes() const
{
    std::array<uint8_t, 108> out;
    std::copy_n(raw_.begin() + 80, out.size(), out.begin());
    return out;
}

std::array<uint8_t, 64> MainHeader::cryptoHash() const
{
    std::array<uint8_t, 64> out;
    std::copy_n(raw_.begin() + 192, out.size(), out.begin());
    return out;
}

void MainHeader::setBuildDescription(std::array<uint8_t, 64> const &description)
{
    std::copy(description.begin(), description.end(), raw_.begin() + 12);
}

void MainHeader::setBuildDescription(std::string const &description)
{
    detail::set_description(raw_.data() + 12, description);
}

uint32_t MainHeader::calculateCrc() const
{
    // 188 is the CRC's own offset (80 + 108), so the reserved bytes are covered but the hash
    // behind the CRC is not.
    return CRYcrc32_CalcCrc32(raw_.data(), 188, 0);
}

uint32_t MainHeader::fromRawData(std::size_t offset) const
{
    return detail::read_le32(raw_.data(), raw_.size(), offset);
}

void MainHeader::toRawData(std::size_t offset, uint32_t value)
{
    detail::write_le32(raw_.data(), raw_.size(), offset, value);
}

} // namespace tvbv3
} // namespace tvsw
