#pragma once

#include "tvsw/tvbv3/q_file_source.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace fwup {

// A QFileSource that serves reads and nearby seeks from a buffer of its own. Deciphering reads a
// block 32 bytes at a time, each read preceded by a seek, and every QFile seek is a system call
// that also drops QFile's buffer; this keeps the stream at the speed of the deciphering.
class BufferedQFileSource : public tvsw::tvbv3::QFileSource
{
public:
    explicit BufferedQFileSource(QString const &path);

    void seekForward(int32_t n) override;
    void seekTo(int32_t position) override;
    int32_t position() override;
    int32_t read(uint8_t *buffer, int32_t n) override;

private:
    bool inBuffer(int64_t position) const;
    void moveUnderlyingTo(int32_t position);
    void dropBuffer();

    std::vector<uint8_t> m_buffer;
    int64_t m_start = 0; // file position of m_buffer[0]
    int32_t m_length = 0;
    int32_t m_position = 0;
};

} // namespace fwup
