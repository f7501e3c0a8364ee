/*
 * Serves reads from a 64 KiB buffer and keeps a logical position of its own, which may differ from
 * where the underlying file stands. Seeks that land in the buffer change only that position; other
 * seeks and refills work on the underlying file, and the buffer is then emptied or loaded anew at
 * the new position.
 */
#include "fwup/firmware/buffered_q_file_source.h"

#include <algorithm>
#include <cstring>

namespace fwup {

namespace {

constexpr int32_t s_bufferSize = 64 * 1024;

} // namespace

BufferedQFileSource::BufferedQFileSource(QString const &path)
    : QFileSource(path), m_buffer(s_bufferSize)
{
    m_position = QFileSource::position();
    m_start = m_position;
}

// The end of the buffer counts as inside, so that a seek to where the next read starts is free.
bool BufferedQFileSource::inBuffer(int64_t position) const
{
    return position >= m_start && position <= m_start + m_length;
}

void BufferedQFileSource::moveUnderlyingTo(int32_t position)
{
    if (QFileSource::position() != position)
        QFileSource::seekTo(position);
}

void BufferedQFileSource::dropBuffer()
{
    m_start = m_position;
    m_length = 0;
}

void BufferedQFileSource::seekForward(int32_t n)
{
    // Added in 64 bits, so a large n cannot overflow before the range check.
    int64_t const target = int64_t(m_position) + n;
    if (inBuffer(target)) {
        m_position = int32_t(target);
        return;
    }
    // The skip is relative, so the underlying file must first stand at the logical position.
    moveUnderlyingTo(m_position);
    QFileSource::seekForward(n);
    m_position = QFileSource::position();
    dropBuffer();
}

void BufferedQFileSource::seekTo(int32_t position)
{
    if (inBuffer(position)) {
        m_position = position;
        return;
    }
    QFileSource::seekTo(position);
    m_position = QFileSource::position();
    dropBuffer();
}

int32_t BufferedQFileSource::position()
{
    return m_position;
}

int32_t BufferedQFileSource::read(uint8_t *buffer, int32_t n)
{
    int32_t total = 0;
    while (total < n) {
        // The end is excluded here, unlike in inBuffer: no byte is left to copy there, and a count
        // of 0 would loop forever.
        if (m_position >= m_start && m_position < m_start + m_length) {
            int32_t const offset = int32_t(m_position - m_start);
            int32_t const count = std::min(n - total, m_length - offset);
            std::memcpy(buffer + total, m_buffer.data() + offset, size_t(count));
            total += count;
            m_position += count;
            continue;
        }
        moveUnderlyingTo(m_position);
        int32_t const wanted = n - total;
        // With nothing buffered, a request for 100000 bytes goes straight to the caller's memory;
        // if 60000 arrive, the remaining 40000 come through the buffer.
        if (wanted >= s_bufferSize) {
            int32_t const got = QFileSource::read(buffer + total, wanted);
            if (got <= 0)
                break;
            total += got;
            m_position += got;
            dropBuffer();
            continue;
        }
        int32_t const got = QFileSource::read(m_buffer.data(), s_bufferSize);
        m_start = m_position;
        m_length = std::max(got, 0);
        // Nothing more could be read, at the end or after an error: the bytes gathered so far are
        // returned, possibly 0.
        if (m_length == 0)
            break;
    }
    return total;
}

} // namespace fwup
