#pragma once

#include "tvsw/tvbv3/file_source.h"

#include <fstream>

namespace tvsw {
namespace tvbv3 {

// A file read through std::ifstream; failed stream operations raise std::ios_base::failure.
class StdIfstreamSource : public FileSource
{
public:
    explicit StdIfstreamSource(char const *path);

    int32_t size() override;
    void seekForward(int32_t n) override;
    void seekTo(int32_t position) override;
    int32_t position() override;
    int32_t read(uint8_t *buffer, int32_t n) override;

private:
    std::ifstream stream_;
    int32_t size_ = -1;
};

} // namespace tvbv3
} // namespace tvsw
