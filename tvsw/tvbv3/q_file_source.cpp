/*
 * Reads a container through QFile, from a path or an already open handle, and turns Qt's failure
 * results into std::runtime_error. Qt's 64-bit size and position are limited to int32_t on the way
 * out.
 */
#include "tvsw/tvbv3/q_file_source.h"

#include <limits>
#include <stdexcept>

namespace tvsw {
namespace tvbv3 {

namespace {

int32_t clamp32(qint64 value)
{
    return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(value);
}

} // namespace

QFileSource::QFileSource(QString const &path) : file_(path)
{
    if (!file_.exists())
        throw std::runtime_error("File does not exist");
    if (!file_.open(QIODevice::ReadOnly))
        throw std::runtime_error("File could not be opened");
}

QFileSource::QFileSource(int handle)
{
    // The handle may stand anywhere in its file, so it is moved to 0 first; one that cannot seek,
    // such as a pipe, is refused.
    if (!file_.open(handle, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file_.seek(0))
        throw std::runtime_error("File could not be opened");
}

int32_t QFileSource::size()
{
    return clamp32(file_.size());
}

void QFileSource::seekForward(int32_t n)
{
    if (!file_.seek(file_.pos() + n))
        throw std::runtime_error("Failed to seek forward");
}

// QFile::seek is a system call that also drops QFile's read buffer; block reads seek before every
// read, mostly to where the previous one ended.
void QFileSource::seekTo(int32_t position)
{
    if (file_.pos() == position)
        return;
    if (!file_.seek(position))
        throw std::runtime_error("Failed to seek to exact position");
}

int32_t QFileSource::position()
{
    return clamp32(file_.pos());
}

int32_t QFileSource::read(uint8_t *buffer, int32_t n)
{
    if (n <= 0)
        return 0;
    qint64 const got = file_.read(reinterpret_cast<char *>(buffer), n);
    // Qt returns -1 for an error and 0 at the end, so only the error raises and a short count goes
    // back to the caller.
    if (got < 0)
        throw std::runtime_error("Failed to read");
    return int32_t(got);
}

} // namespace tvbv3
} // namespace tvsw
