#pragma once

#include "tvsw/tvbv3/block_header.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tvsw {
namespace tvbv3 {

class TvbFile;

// One block of a container: its header, and the data source the writer reads its bytes from.
class TvbBlock
{
public:
    // A forward-only stream of a block's bytes.
    class DataSource
    {
    public:
        virtual ~DataSource() = default;
        virtual void beginReadData() = 0;
        virtual void endReadData() = 0;
        // Up to max next bytes; 0 when none is available now.
        virtual uint32_t readChunk(uint8_t *buffer, uint32_t max) = 0;
        // Preferred chunk size, 0 for none.
        virtual uint32_t chunkSizeHint() const = 0;
        virtual bool endOfData() const = 0;
    };

    explicit TvbBlock(TvbFile &file);
    TvbBlock(TvbBlock const &) = delete;
    TvbBlock &operator=(TvbBlock const &) = delete;
    virtual ~TvbBlock() = default;

    // Stored bytes of this block from offset, read through the owning file.
    virtual uint32_t readData(std::size_t offset, uint8_t *buffer, uint32_t length);

    BlockHeader &header() { return header_; }
    BlockHeader const &header() const { return header_; }
    void setHeader(BlockHeader const &header) { header_ = header; }
    TvbFile &file() const { return file_; }
    std::shared_ptr<DataSource> const &dataSource() const { return dataSource_; }
    void setDataSource(std::shared_ptr<DataSource> source) { dataSource_ = std::move(source); }

    void beginSaveData();
    uint32_t chunkSizeHint() const;
    uint32_t outputChunk(uint8_t *buffer, uint32_t max);
    // Stores the data size and CRC gathered while saving, and the header CRC.
    void endSaveData();

    // Reads exactly n bytes unless the data ends or emptyReadLimit empty reads happen first.
    static uint32_t read_n_bytes_from_data_source(std::shared_ptr<DataSource> const &source, uint8_t *buffer,
                                                  uint32_t n, uint32_t emptyReadLimit);

private:
    BlockHeader header_;
    TvbFile &file_;
    std::shared_ptr<DataSource> dataSource_;
    uint32_t saveCrc_ = 0;
    uint32_t saveCount_ = 0;
};

} // namespace tvbv3
} // namespace tvsw
