/*
 * Keeps a block's header as its raw bytes and copies fields in and out at fixed offsets: magic 0,
 * id 4, data size 12, data CRC 16, description 20, header CRC 84. Setters leave the header CRC as
 * it was. After the last change a caller therefore has to pass calculateHeaderCrc to setHeaderCrc,
 * or the two disagree.
 */
#include "tvsw/tvbv3/block_header.h"

#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/raw_field.h"

#include <algorithm>

namespace tvsw {
namespace tvbv3 {

BlockHeader::BlockHeader()
{
    raw_.fill(0);
    std::copy_n("TVBB", 4, raw_.begin());
}

BlockHeader::BlockHeader(std::array<uint8_t, SIZE> const &raw) : raw_(raw) {}

std::array<uint8_t, 8> BlockHeader::blockId() const
{
    std::array<uint8_t, 8> out;
    std::copy_n(raw_.begin() + 4, out.size(), out.begin());
    return out;
}

std::array<uint8_t, 64> BlockHeader::buildDescription() const
{
    std::array<uint8_t, 64> out;
    std::copy_n(raw_.begin() + 20, out.size(), out.begin());
    return out;
}

void BlockHeader::setMagicNumber(std::array<uint8_t, 4> const &magic)
{
    std::copy(magic.begin(), magic.end(), raw_.begin());
}

void BlockHeader::setBlockId(std::array<uint8_t, 8> const &id)
{
    std::copy(id.begin(), id.end(), raw_.begin() + 4);
}

void BlockHeader::setBuildDescription(std::array<uint8_t, 64> const &description)
{
    std::copy(description.begin(), description.end(), raw_.begin() + 20);
}

void BlockHeader::setBuildDescription(std::string const &description)
{
    detail::set_description(raw_.data() + 20, description);
}

uint32_t BlockHeader::calculateHeaderCrc() const
{
    // 84 is the stored CRC's own offset, just past the description (20 + 64), so the result does
    // not depend on the value stored there.
    return CRYcrc32_CalcCrc32(raw_.data(), 84, 0);
}

uint32_t BlockHeader::fromRawData(std::size_t offset) const
{
    return detail::read_le32(raw_.data(), raw_.size(), offset);
}

void BlockHeader::toRawData(std::size_t offset, uint32_t value)
{
    detail::write_le32(raw_.data(), raw_.size(), offset, value);
}

} // namespace tvbv3
} // namespace tvsw
