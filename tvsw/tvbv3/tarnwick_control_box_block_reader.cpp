/*
 * Deciphers a block's data and answers questions about the metadata header at its start. The
 * constructor puts a deciphering source on top of a CRC-checking one; each query then goes through
 * readHeaderFromBlock, which restarts that stack, parses the header into header_ and compares its
 * checksum. The source handed out for the image wraps the same deciphering source, so finish
 * reading the image before making another query.
 */
#include "tvsw/tvbv3/tarnwick_control_box_block_reader.h"

#include "tvsw/logging/logging.h"
#include "tvsw/logging/message_log_entry.h"
#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/crc_checked_block_data_source.h"
#include "tvsw/tvbv3/decrypt_data_source.h"

#include <stdexcept>

namespace tvsw {
namespace tvbv3 {

namespace {

// Version 4, software version 3, hardware mask 4 and checksum 4 bytes: 4 + 3 + 4 + 4 = 15.
constexpr uint32_t HEADER_LENGTH = 15;

// Big-endian: bytes 00 00 01 02 give 258. Widening before the shift keeps the top byte out of an
// int's sign bit.
uint32_t be32(uint8_t const *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Presents the image without its metadata header, by starting the shared source again and
// discarding 15 bytes in beginReadData.
class TarnwickKbuDataSource : public TvbBlock::DataSource
{
public:
    explicit TarnwickKbuDataSource(std::shared_ptr<TvbBlock::DataSource> inner) : inner_(std::move(inner)) {}

    void beginReadData() override
    {
        if (!inner_)
            return;
        inner_->beginReadData();
        uint8_t scratch[HEADER_LENGTH] = {};
        if (TvbBlock::read_n_bytes_from_data_source(inner_, scratch, HEADER_LENGTH, 5) < HEADER_LENGTH)
            throw std::runtime_error("Insufficient data to skip KBU Metadata Header.");
    }
    void endReadData() override
    {
        if (inner_)
            inner_->endReadData();
    }
    uint32_t readChunk(uint8_t *buffer, uint32_t max) override { return inner_ ? inner_->readChunk(buffer, max) : 0; }
    uint32_t chunkSizeHint() const override { return inner_ ? inner_->chunkSizeHint() : 0; }
    bool endOfData() const override { return !inner_ || inner_->endOfData(); }

private:
    std::shared_ptr<TvbBlock::DataSource> inner_;
};

} // namespace

TarnwickControlBoxBlockReader::TarnwickControlBoxBlockReader(std::shared_ptr<TvbBlock> block,
                                                             std::shared_ptr<AuthResponseGenerator> const &generator,
                                                             std::array<uint8_t, 32> const &key)
    : block_(std::move(block))
{
    dataSource_ = std::make_shared<DecryptDataSource>(std::make_shared<CrcCheckedBlockDataSource>(block_));
    dataSource_->setSecret(key);
    dataSource_->registerAuthGenerator(generator);
}

bool TarnwickControlBoxBlockReader::readHeaderFromBlock()
{
    if (!block_)
        return false;
    dataSource_->beginReadData();
    uint8_t bytes[HEADER_LENGTH] = {};
    if (TvbBlock::read_n_bytes_from_data_source(dataSource_, bytes, HEADER_LENGTH, 5) < HEADER_LENGTH)
        return false;
    header_.headerVersion = be32(bytes);
    if (header_.headerVersion == 1) {
        header_.softwareMajor = bytes[4];
        header_.softwareMinor = bytes[5];
        header_.softwarePatch = bytes[6];
        header_.hardwareCompatibility = be32(bytes + 7);
        header_.checksum = be32(bytes + 11);
    }
    // The checksum covers the 11 bytes that precede it.
    if (CRYcrc32_CalcCrc32(bytes, 11, 0) == header_.checksum)
        return true;
    using namespace tvsw::logging;
    if (is_enabled(Level::WARN, 0, __FILE__))
        MessageLogEntry(Level::WARN, 0, __FILE__, __LINE__, 0) << "Header checksum mis-matched.";
    return false;
}

bool TarnwickControlBoxBlockReader::isValid()
{
    return readHeaderFromBlock();
}

bool TarnwickControlBoxBlockReader::kbuMetadata(tarnwick::v1::KbuMetadataHeader &header)
{
    if (!readHeaderFromBlock())
        return false;
    // The caller's struct is written only after the checksum has matched.
    header = header_;
    return true;
}

bool TarnwickControlBoxBlockReader::softwareVersion(uint8_t &major, uint8_t &minor, uint8_t &patch)
{
    if (!readHeaderFromBlock())
        return false;
    major = header_.softwareMajor;
    minor = header_.softwareMinor;
    patch = header_.softwarePatch;
    return true;
}

bool TarnwickControlBoxBlockReader::isCompatibleWithHardwareVersion(uint8_t hardwareVersion)
{
    if (!readHeaderFromBlock() || hardwareVersion >= 32)
        return false;
    // Bit n stands for hardware version n: a mask of 0x5 accepts 0 and 2. Versions from 32 up were
    // refused above because shifting a 32-bit value that far is undefined.
    return (header_.hardwareCompatibility >> hardwareVersion) & 1u;
}

std::shared_ptr<TvbBlock::DataSource> TarnwickControlBoxBlockReader::createKbuDataSource()
{
    if (!readHeaderFromBlock())
        return nullptr;
    // The header just read need not be rewound, since the wrapper starts the source again itself.
    // It also co-owns that source.
    return std::make_shared<TarnwickKbuDataSource>(dataSource_);
}

} // namespace tvbv3
} // namespace tvsw
