/*
 * Loads, checks and saves a container made of a main header followed by blocks, each a header and
 * its data. Loading walks the source once, filling blocks_ and a matching list of measured lengths
 * and CRCs, and then compares these with the headers. Afterwards storage_ stays open, and
 * readRawBlockData serves stored bytes from it or from memory. Saving streams the blocks through
 * their own data sources and goes back to write the headers once sizes and CRCs are known.
 */
#include "tvsw/tvbv3/tvb_file.h"

#include "tvsw/security/crc32.h"
#include "tvsw/tvbv3/block_header_validator.h"
#include "tvsw/tvbv3/main_header_validator.h"
#include "tvsw/tvbv3/raw_block_data_source.h"
#include "tvsw/tvbv3/std_ifstream_source.h"
#include "tvsw/tvbv3/tvb_block.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace tvsw {
namespace tvbv3 {

namespace {
// Size of the save buffer, and so the upper limit for a source's chunk hint.
constexpr uint32_t SAVE_CHUNK = 4096;
// As large as the validators' reads of a block's data.
constexpr uint32_t LOAD_CHUNK = 32768;
// An index that no block can reach, so nothing is held.
constexpr std::size_t NO_HELD_BLOCK = std::numeric_limits<std::size_t>::max();
} // namespace

TvbFile::TvbFile() = default;
TvbFile::~TvbFile() = default;

// Opening and loading report failure by throwing, so true is the only result.
bool TvbFile::loadFromFile(std::string const &path)
{
    std::unique_ptr<FileSource> source = std::make_unique<StdIfstreamSource>(path.c_str());
    loadFromFileSource(std::move(source));
    return true;
}

void TvbFile::loadFromFileSource(std::unique_ptr<FileSource> &&source)
{
    loadFromFileSource(std::move(source), NO_HELD_BLOCK);
}

void TvbFile::loadFromFileSource(std::unique_ptr<FileSource> &&source, std::size_t heldBlock)
{
    if (!source)
        throw std::logic_error("null storage supplied for TVBv3 loading");
    storage_ = std::move(source);
    // Entries of an earlier load hold positions in the old source, so they go together with it.
    blocks_.clear();

    int32_t const size = storage_->size();
    if (size <= 255)
        throw std::runtime_error("File not large enough to hold main header");

    // Measuring the size can leave the source at its end, as StdIfstreamSource does.
    storage_->seekTo(0);
    std::array<uint8_t, MainHeader::SIZE> mainRaw{};
    if (storage_->read(mainRaw.data(), int32_t(mainRaw.size())) < int32_t(mainRaw.size()))
        throw std::runtime_error("Failed to read enough data for the main header");
    mainHeader_ = MainHeader(mainRaw);

    // The validator refers to this file, so the same object can compare block count and total size
    // once the loop has filled blocks_.
    MainHeaderValidator const mainValidator(*this, mainHeader_);
    if (!mainValidator.magicNumberIsValid())
        throw std::runtime_error("Main Header Magic Number Invalid");
    if (!mainValidator.versionNumberIsValid())
        throw std::runtime_error("Invalid Main Header TVB Version number.");
    if (!mainValidator.reservedBytesValid())
        throw std::runtime_error("Non-zero data in Main Header reserved space.");
    if (!mainValidator.headerCRCIsValid())
        throw std::runtime_error("Main Header CRC Invalid");

    // Source positions are int32_t. A size of 0x80000000 or more turns negative here and is
    // refused.
    if (int32_t(mainHeader_.dataSize()) < 0)
        throw std::out_of_range("TVB file too large for this implementation to handle");
    if (int32_t(mainHeader_.dataSize()) != size)
        throw std::runtime_error("File length != Main Header data length.");
    // The loop reads block headers from wherever the source stands, so it must stand right behind
    // the main header.
    if (storage_->position() != int32_t(MainHeader::SIZE))
        throw std::runtime_error("Failed to read in main header.");

    // Runs parallel to blocks_: entry i holds what was read for block i.
    std::vector<DataRead> dataRead;
    if (size >= int32_t(MainHeader::SIZE + BlockHeader::SIZE)) {
        int64_t end = MainHeader::SIZE;
        while (end + int64_t(BlockHeader::SIZE) <= size) {
            std::array<uint8_t, BlockHeader::SIZE> blockRaw{};
            if (storage_->read(blockRaw.data(), int32_t(blockRaw.size())) < int32_t(blockRaw.size()))
                throw std::runtime_error("Failed to read enough data for a block header");
            BlockHeader const header(blockRaw);
            if (!BlockHeaderValidator(header).magicNumberIsValid())
                throw std::runtime_error("Block Header Magic Invalid");

            uint32_t const start = uint32_t(storage_->position());
            uint32_t const dataSize = header.dataSize();
            // The sum may wrap, which takes two tests. With start 0x200, a data size of 0x80000000
            // gives a negative value and fails the first; 0xFFFFFF00 wraps to 0x100, passes the
            // first and fails the second because it is below the data size.
            uint32_t const sum = start + dataSize;
            if (int32_t(sum) < 0)
                throw std::out_of_range("TVB file block contents too large for this implementation to handle");
            if (sum < dataSize)
                throw std::out_of_range("Reported block length exceeds TVB 32-bit limit");

            // The block being read is appended at the end of this pass, so its index is the
            // current count.
            bool const held = blocks_.size() == heldBlock;
            std::vector<uint8_t> heldData;
            // Capped at the file size because dataSize comes from a header whose CRC has not been
            // checked yet.
            if (held)
                heldData.reserve(std::min<std::size_t>(dataSize, std::size_t(size)));
            DataRead const read = readBlockData(size, start, dataSize, held ? &heldData : nullptr);
            // Data that runs past the end of the file ends where its header says, as a seek there would.
            if (read.length < dataSize)
                storage_->seekForward(int32_t(dataSize - read.length));
            end = storage_->position();

            auto block = std::make_shared<TvbBlock>(*this);
            block->setHeader(header);
            // The block owns this source, hence only a weak link back.
            block->setDataSource(std::make_shared<RawBlockDataSource>(block, false));
            blocks_.push_back({block, start, uint32_t(end - int64_t(start)), held, std::move(heldData)});
            dataRead.push_back(read);
        }
    }

    if (!mainValidator.numberOfBlocksIsValid())
        throw std::runtime_error("Block count mis-match");
    // The main header's size is known to equal the file length, so a block running past the end,
    // or a tail too short for a block header, shows up here as a mismatch.
    if (!mainValidator.dataSizeIsValid())
        throw std::runtime_error("Data size mis-match");

    // The header CRC goes first, since the data checks compare against fields of that same header.
    // No data is read again.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        BlockHeaderValidator const validator(blocks_[i].block);
        if (!validator.headerCrcIsValid())
            throw std::runtime_error("Block header CRC invalid.");
        BlockHeaderValidator::DataChecks const data = validator.dataChecksOf(dataRead[i].length, dataRead[i].crc);
        if (!data.sizeValid)
            throw std::runtime_error("Block data size invalid.");
        if (!data.crcValid)
            throw std::runtime_error("Block data CRC invalid.");
    }
}

// Reads the block's stored bytes where the source stands, up to the end of the file at most.
TvbFile::DataRead TvbFile::readBlockData(int64_t fileSize, uint32_t start, uint32_t dataSize, std::vector<uint8_t> *held)
{
    DataRead read;
    uint64_t const available = uint64_t(std::max<int64_t>(0, fileSize - int64_t(start)));
    // In a file of 1000 bytes, a block that starts at 900 and claims 300 yields 100 wanted bytes.
    uint64_t const wanted = std::min<uint64_t>(dataSize, available);
    // Never larger than the data wanted; for an empty block it has no elements and the loop does
    // not run.
    std::vector<uint8_t> buffer(std::min<uint64_t>(LOAD_CHUNK, wanted));
    while (read.length < wanted) {
        int32_t const chunk = int32_t(std::min<uint64_t>(buffer.size(), wanted - read.length));
        int32_t const got = storage_->read(buffer.data(), chunk);
        // A source that runs dry leaves length below dataSize, which the size check after the walk
        // rejects.
        if (got <= 0)
            break;
        read.crc = CRYcrc32_CalcCrc32(buffer.data(), got, read.crc);
        if (held)
            held->insert(held->end(), buffer.begin(), buffer.begin() + got);
        read.length += uint64_t(got);
    }
    return read;
}

bool TvbFile::saveToFile(std::string const &path)
{
    // Opening empties the target at once, so the path must not be that of the loaded file, whose
    // bytes raw sources still read during the save.
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;

    std::array<uint8_t, MainHeader::SIZE> const zeros{};
    out.write(reinterpret_cast<char const *>(zeros.data()), zeros.size());
    uint64_t total = MainHeader::SIZE;

    std::vector<uint8_t> buffer(SAVE_CHUNK);
    for (BlockEntry const &entry : blocks_) {
        TvbBlock &block = *entry.block;
        std::streamoff const p0 = out.tellp();
        if (uint64_t(p0) >= (uint64_t(1) << 32))
            throw std::range_error("File exceeds 32 bit length limit.");
        // Keeps room for the block header, whose size and CRCs are known only after the data has
        // passed.
        out.write(reinterpret_cast<char const *>(zeros.data()), BlockHeader::SIZE);
        std::streamoff const p1 = out.tellp();

        block.beginSaveData();
        uint32_t chunk = block.chunkSizeHint();
        // A hint above the buffer size would let the source write past the buffer.
        if (chunk == 0 || chunk > SAVE_CHUNK)
            chunk = SAVE_CHUNK;
        for (;;) {
            uint32_t const n = block.outputChunk(buffer.data(), chunk);
            if (n == 0)
                break;
            out.write(reinterpret_cast<char const *>(buffer.data()), n);
            total += n;
        }
        block.endSaveData();

        std::streamoff const p2 = out.tellp();
        // The distance the stream moved must agree with the count kept by outputChunk.
        if (uint64_t(p2 - p1) != block.header().dataSize())
            throw std::runtime_error("Block data written length does not match block header.");
        out.seekp(p0);
        out.write(reinterpret_cast<char const *>(block.header().rawData()), BlockHeader::SIZE);
        // Back to the end, otherwise the next block would overwrite this one's data.
        out.seekp(p2);
        total += BlockHeader::SIZE;
    }

    // total covers headers and data alike. Size and block count are set before the CRC is
    // calculated, and the result replaces the zeros at the start.
    mainHeader_.setDataSize(uint32_t(total));
    mainHeader_.setNumberOfBlocks(uint32_t(blocks_.size()));
    mainHeader_.setHeaderCrc(mainHeader_.calculateCrc());
    out.seekp(0);
    out.write(reinterpret_cast<char const *>(mainHeader_.rawData()), MainHeader::SIZE);
    out.close();
    return true;
}

// Lengths are those recorded by the load; a block added since counts with its header alone.
uint32_t TvbFile::totalDataSize() const
{
    uint32_t total = MainHeader::SIZE;
    for (BlockEntry const &entry : blocks_)
        total += uint32_t(BlockHeader::SIZE) + entry.length;
    return total;
}

std::shared_ptr<TvbBlock> TvbFile::blockByIndex(std::size_t index) const
{
    if (index >= blocks_.size())
        throw std::out_of_range("Block index out of range.");
    return blocks_[index].block;
}

// To find a further block with the same id, pass the index after the last hit as start. Null means
// none is left.
std::shared_ptr<TvbBlock> TvbFile::blockById(std::array<uint8_t, 8> const &id, std::size_t start) const
{
    for (std::size_t i = start; i < blocks_.size(); ++i) {
        if (blocks_[i].block->header().blockId() == id)
            return blocks_[i].block;
    }
    return nullptr;
}

std::shared_ptr<TvbBlock> TvbFile::addBlock()
{
    return addBlock(std::make_shared<TvbBlock>(*this));
}

std::shared_ptr<TvbBlock> TvbFile::addBlock(std::shared_ptr<TvbBlock> block)
{
    // A block is tied to one file for life and reads its stored bytes through it, so a foreign
    // block would mix two storages.
    if (!block || &block->file() != this)
        throw std::logic_error("Attempt to add a block that belongs to another TvbFile.");
    // Nothing is stored for it yet, hence position and length 0; its content for a save comes from
    // its data source.
    blocks_.push_back({block, 0, 0, false, {}});
    return block;
}

// A linear search by address, run on each TvbBlock::readData call.
std::size_t TvbFile::lookupBlockIndex(TvbBlock const *block) const
{
    auto const it = std::find_if(blocks_.begin(), blocks_.end(),
                                 [block](BlockEntry const &entry) { return entry.block.get() == block; });
    if (it == blocks_.end())
        throw std::runtime_error("Block not in file.");
    return std::size_t(it - blocks_.begin());
}

uint32_t TvbFile::readRawBlockData(std::size_t index, uint32_t offset, uint8_t *buffer, uint32_t length)
{
    if (!storage_)
        throw std::runtime_error("Cannot read raw blocks because there is no file storage");
    if (index >= blocks_.size())
        throw std::out_of_range("Block index out of range.");
    BlockEntry const &entry = blocks_[index];
    if (entry.isHeld) {
        if (offset >= entry.held.size())
            return 0;
        uint32_t const count = uint32_t(std::min<std::size_t>(length, entry.held.size() - offset));
        std::memcpy(buffer, entry.held.data() + offset, count);
        return count;
    }
    // 64-bit so that a large offset cannot wrap back into the block.
    uint64_t const start = uint64_t(entry.position) + offset;
    uint64_t const end = uint64_t(entry.position) + entry.length;
    if (start > end)
        return 0;
    // Cut at the block's end: with length 100, a read of 50 bytes at offset 80 gets 20.
    uint64_t const count = std::min<uint64_t>(length, end - start);
    if (count == 0)
        return 0;
    // Blocks share one source, so the position is set anew for each read. The cast fits because
    // loading refuses blocks that end at 2^31 or beyond.
    storage_->seekTo(int32_t(start));
    int32_t const got = storage_->read(buffer, int32_t(count));
    return got < 0 ? 0 : uint32_t(got);
}

} // namespace tvbv3
} // namespace tvsw
