#pragma once

#include "tvsw/tvbv3/file_source.h"

#include <QFile>
#include <QString>

namespace tvsw {
namespace tvbv3 {

// A file opened read-only through Qt; sizes past 2^31 - 1 are reported as 2^31 - 1.
class QFileSource : public FileSource
{
public:
    explicit QFileSource(QString const &path);
    // A file the caller has opened for reading, by its handle, read from its start; the handle stays
    // the caller's to close.
    explicit QFileSource(int handle);

    int32_t size() override;
    void seekForward(int32_t n) override;
    void seekTo(int32_t position) override;
    int32_t position() override;
    int32_t read(uint8_t *buffer, int32_t n) override;

private:
    QFile file_;
};

} // namespace tvbv3
} // namespace tvsw
