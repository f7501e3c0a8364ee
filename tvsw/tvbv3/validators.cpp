/*
 * Compares the header fields of a container with fixed values, recalculated CRCs and the data
 * itself, and reports the results as booleans for the caller to act on. The block count and total
 * size tests look at the blocks the file has collected, so they make sense only after the load has
 * walked them. Block data can be checked by reading it through the block, or from a length and CRC
 * already measured.
 */
#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/block_header_validator.h"
#include "tvsw/tvbv3/main_header.h"
#include "tvsw/tvbv3/main_header_validator.h"
#include "tvsw/tvbv3/tvb_block.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tvsw {
namespace tvbv3 {

namespace {
constexpr uint32_t CHECK_BUFFER_SIZE = 32768;
}

MainHeaderValidator::MainHeaderValidator(TvbFile const &file, MainHeader const &header)
    : file_(file), header_(header)
{
}

bool MainHeaderValidator::magicNumberIsValid() const
{
    return std::memcmp(header_.rawData(), "TVBF", 4) == 0;
}

bool MainHeaderValidator::versionNumberIsValid() const
{
    return header_.versionNumber() == MainHeader::VERSION;
}

bool MainHeaderValidator::reservedBytesValid() const
{
    auto const reserved = header_.reservedBytes();
    return std::all_of(reserved.begin(), reserved.end(), [](uint8_t b) { return b == 0; });
}

bool MainHeaderValidator::headerCRCIsValid() const
{
    return header_.calculateCrc() == header_.headerCrc();
}

bool MainHeaderValidator::numberOfBlocksIsValid() const
{
    return header_.numberOfBlocks() == file_.blockCount();
}

bool MainHeaderValidator::dataSizeIsValid() const
{
    return header_.dataSize() == file_.totalDataSize();
}

// The header is taken through block_ because the parameter is empty after the move. The block must
// not be null.
BlockHeaderValidator::BlockHeaderValidator(std::shared_ptr<TvbBlock> block)
    : block_(std::move(block)), header_(block_->header())
{
}

// Without a block the header tests and dataChecksOf work; the checks that read data return false.
BlockHeaderValidator::BlockHeaderValidator(BlockHeader const &header) : header_(header) {}

bool BlockHeaderValidator::magicNumberIsValid() const
{
    return std::memcmp(header_.rawData(), "TVBB", 4) == 0;
}

bool BlockHeaderValidator::headerCrcIsValid() const
{
    return header_.calculateHeaderCrc() == header_.headerCrc();
}

// Reads until nothing comes back instead of stopping at dataSize, so surplus data is noticed too.
bool BlockHeaderValidator::dataSizeIsValid() const
{
    if (!block_)
        return false;
    std::vector<uint8_t> buffer(CHECK_BUFFER_SIZE);
    uint64_t total = 0;
    for (;;) {
        // Beyond this the total no longer fits a 32-bit size, and TvbBlock::readData returns
        // nothing for such an offset.
        if (total > UINT32_MAX)
            return false;
        uint32_t const got = block_->readData(size_t(total), buffer.data(), CHECK_BUFFER_SIZE);
        if (got == 0)
            break;
        total += got;
    }
    return total == header_.dataSize();
}

bool BlockHeaderValidator::dataCrcIsValid() const
{
    if (!block_)
        return false;
    std::vector<uint8_t> buffer(CHECK_BUFFER_SIZE);
    uint32_t crc = 0;
    uint64_t offset = 0;
    while (offset < header_.dataSize()) {
        uint32_t const got = block_->readData(size_t(offset), buffer.data(), CHECK_BUFFER_SIZE);
        if (got == 0)
            break;
        crc = CRYcrc32_CalcCrc32(buffer.data(), int32_t(got), crc);
        offset += got;
    }
    return crc == header_.dataCrc();
}

// The size check reads the data in the same pieces as the CRC check, so when the size is right the
// CRC of what it read is the CRC check's answer.
BlockHeaderValidator::DataChecks BlockHeaderValidator::dataChecks() const
{
    if (!block_)
        return {false, false};
    std::vector<uint8_t> buffer(CHECK_BUFFER_SIZE);
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
        if (total > UINT32_MAX)
            return {false, dataCrcIsValid()};
        uint32_t const got = block_->readData(size_t(total), buffer.data(), CHECK_BUFFER_SIZE);
        if (got == 0)
            break;
        crc = CRYcrc32_CalcCrc32(buffer.data(), int32_t(got), crc);
        total += got;
    }
    // With a wrong size, crc covers other bytes than dataCrcIsValid would. For a dataSize of 32768
    // and 40000 stored bytes, that method stops after the first 32768, while crc here spans all
    // 40000.
    if (total != header_.dataSize())
        return {false, dataCrcIsValid()};
    return {true, crc == header_.dataCrc()};
}

// Judges data that was measured as it passed, without reading it again. crcRead must be a CRC
// begun at 0 over the stored bytes in order, as in dataCrcIsValid.
BlockHeaderValidator::DataChecks BlockHeaderValidator::dataChecksOf(uint64_t lengthRead, uint32_t crcRead) const
{
    return {lengthRead == header_.dataSize(), crcRead == header_.dataCrc()};
}

} // namespace tvbv3
} // namespace tvsw
