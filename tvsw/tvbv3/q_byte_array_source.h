#pragma once

#include "tvsw/tvbv3/file_source.h"

#include <QByteArray>

namespace tvsw {
namespace tvbv3 {

// A container's bytes already read into memory, so that what is checked of them and what is read from
// them are the same bytes; sizes past 2^31 - 1 are reported as 2^31 - 1.
class QByteArraySource : public FileSource
{
public:
    explicit QByteArraySource(QByteArray bytes);

    int32_t size() override;
    void seekForward(int32_t n) override;
    void seekTo(int32_t position) override;
    int32_t position() override;
    int32_t read(uint8_t *buffer, int32_t n) override;

private:
    QByteArray bytes_;
    int64_t position_ = 0;
};

} // namespace tvbv3
} // namespace tvsw
