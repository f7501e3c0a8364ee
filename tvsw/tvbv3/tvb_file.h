#pragma once

#include "tvsw/tvbv3/file_source.h"
#include "tvsw/tvbv3/main_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvsw {
namespace tvbv3 {

class TvbBlock;

// A TVBv3 container: main header, blocks in file order and the source they are read from.
// Every failure is an exception with a fixed text. One thread at a time.
class TvbFile
{
public:
    TvbFile();
    TvbFile(TvbFile const &) = delete;
    TvbFile &operator=(TvbFile const &) = delete;
    ~TvbFile();

    bool loadFromFile(std::string const &path);
    // Reads the source once, from its start to its end: each block's data is checked as it passes.
    void loadFromFileSource(std::unique_ptr<FileSource> &&source);
    // The same, with the stored data of the block at heldBlock kept in memory as it passes, so that
    // reading that block later reads nothing of the source again.
    void loadFromFileSource(std::unique_ptr<FileSource> &&source, std::size_t heldBlock);
    // False only when the file cannot be created.
    bool saveToFile(std::string const &path);

    uint32_t totalDataSize() const;
    std::size_t blockCount() const { return blocks_.size(); }
    MainHeader &mainHeader() { return mainHeader_; }
    MainHeader const &mainHeader() const { return mainHeader_; }

    std::shared_ptr<TvbBlock> blockByIndex(std::size_t index) const;
    std::shared_ptr<TvbBlock> blockById(std::array<uint8_t, 8> const &id, std::size_t start = 0) const;
    std::shared_ptr<TvbBlock> addBlock();
    std::shared_ptr<TvbBlock> addBlock(std::shared_ptr<TvbBlock> block);
    std::size_t lookupBlockIndex(TvbBlock const *block) const;

    uint32_t readRawBlockData(std::size_t index, uint32_t offset, uint8_t *buffer, uint32_t length);

private:
    struct BlockEntry
    {
        std::shared_ptr<TvbBlock> block;
        uint32_t position;
        uint32_t length;
        bool isHeld = false;
        std::vector<uint8_t> held;
    };
    // What a load read of one block's data.
    struct DataRead
    {
        uint64_t length = 0;
        uint32_t crc = 0;
    };

    DataRead readBlockData(int64_t fileSize, uint32_t start, uint32_t dataSize, std::vector<uint8_t> *held);

    MainHeader mainHeader_;
    std::vector<BlockEntry> blocks_;
    std::unique_ptr<FileSource> storage_;
};

} // namespace tvbv3
} // namespace tvsw
