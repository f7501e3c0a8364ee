/*
 * Cuts a firmware image held in memory into chunks and keeps count of how a unit takes them. The
 * image is loaded first; then an offset the unit reports goes through take(), which moves the
 * current offset and tells the caller what to do, and nextChunk() builds the command from that
 * offset. Both feed the counters from which makesHeadway() decides whether to go on and the texts
 * tell how far the transfer got.
 */
#include "fwup/firmware/image_transfer.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QtGlobal>

namespace fwup {

ImageTransfer::ImageTransfer(DeviceClock clock)
    : m_clock(clock_or_steady(std::move(clock)))
{
}

// Leaves the image and its size alone, so it can run before or after loading. The -1 matches no
// reported offset, since those are unsigned.
void ImageTransfer::clear()
{
    m_offset = 0;
    m_written = false;
    m_furthestOffset = 0;
    m_sentEnd = 0;
    m_writesWithoutHeadway = 0;
    m_askedAgainOffset = -1;
    m_askedAgainTimes = 0;
    m_started = false;
    m_startedAtMs = 0;
    m_chunksWritten = 0;
    m_chunksConfirmed = 0;
}

ImageTransfer::Step ImageTransfer::take(uint32_t offset, bool first)
{
    qint64 const size = m_image.size();
    // Both refusals come before any state changes, so a rejected offset leaves the figures for the
    // warnings as they were.
    if (first && offset != 0)
        return Step::ELSEWHERE;
    if (offset > size)
        return Step::BEYOND_END;
    if (first) {
        m_started = true;
        m_startedAtMs = m_clock();
        m_chunksWritten = 0;
        m_chunksConfirmed = 0;
        m_sentEnd = 0;
    }
    // Only a strictly greater offset counts as headway; a unit that wanders among earlier offsets
    // keeps using up its allowance.
    if (first || offset > m_furthestOffset) {
        m_furthestOffset = offset;
        m_writesWithoutHeadway = 0;
    }
    // The first answer is left out because its offset 0 would equal the 0 that clear() puts in
    // m_offset.
    bool const askedAgain = !first && offset == m_offset;
    if (askedAgain) {
        m_askedAgainTimes = m_askedAgainOffset == m_offset ? m_askedAgainTimes + 1 : 1;
        m_askedAgainOffset = m_offset;
    } else {
        m_askedAgainTimes = 0;
        m_askedAgainOffset = -1;
        // The unit took the chunk: only such chunks count in the figures.
        if (!first)
            ++m_chunksConfirmed;
    }
    // A chunk goes only from an offset short of the image's end, so one asked for again is not the end.
    if (offset == size) {
        m_written = true;
        return Step::WRITTEN;
    }
    m_offset = offset;
    return askedAgain ? Step::ASKED_AGAIN : Step::CHUNK;
}

// A unit that takes the transfer back is followed all the way back to its furthest offset.
bool ImageTransfer::makesHeadway() const
{
    // The division rounds up: a furthest offset of 2500 gives 3 chunks, so 67 writes are allowed.
    int64_t const allowance = MAX_CHUNK_WRITES_WITHOUT_HEADWAY + (m_furthestOffset + CHUNK_SIZE - 1) / CHUNK_SIZE;
    return m_writesWithoutHeadway < allowance;
}

std::unique_ptr<ImageTransfer::FilePutLpdCommand> ImageTransfer::nextChunk()
{
    ++m_writesWithoutHeadway;
    ++m_chunksWritten;
    auto chunk = std::make_unique<FilePutLpdCommand>(tvsw::tessal::control::Mode::SET);
    chunk->fileId = IMAGE_FILE_ID;
    chunk->offset = static_cast<uint32_t>(m_offset);
    // The last chunk may be shorter: in a 2500-byte image the one at 2048 has 452 bytes. take()
    // returns before storing an offset equal to the image's size, so a chunk is not empty.
    qint64 const length = qMin<qint64>(CHUNK_SIZE, m_image.size() - m_offset);
    // A chunk sent again from further back must not lower the end already reached.
    m_sentEnd = qMax<int64_t>(m_sentEnd, m_offset + length);
    auto const *bytes = reinterpret_cast<uint8_t const *>(m_image.constData() + m_offset);
    chunk->data.assign(bytes, bytes + length);
    return chunk;
}

bool ImageTransfer::namesUnsentBytes(uint32_t offset) const
{
    // After one full chunk of a larger image, 1024 is the expected answer and gives false, while
    // 2048 gives true.
    return m_started && offset > m_sentEnd && qint64(offset) <= m_image.size();
}

double ImageTransfer::secondsSinceStart() const
{
    return double(m_clock() - m_startedAtMs) / 1000.0;
}

int ImageTransfer::percent() const
{
    float const share = float(m_offset) / float(m_image.size()) * 100.0f;
    return int(share);
}

QString ImageTransfer::progressText() const
{
    // Taken from m_imageSize because releaseImage() empties m_image while these texts may still be
    // asked for.
    qint64 const size = m_imageSize;
    if (m_written)
        return QStringLiteral("the whole image (%1 bytes) had been written").arg(size);
    if (!m_started)
        return QStringLiteral("no part of the image had been written yet");
    if (m_furthestOffset == 0)
        return QStringLiteral("none of the %1 bytes of the image had been written; the detector took none of the %2 "
                              "chunks sent")
                   .arg(size)
                   .arg(m_chunksWritten)
               + askedAgainText();
    qint64 const percent = size > 0 ? m_furthestOffset * 100 / size : 100;
    return QStringLiteral("%1 of %2 bytes of the image (%3%) had been written, in %4 chunks")
               .arg(m_furthestOffset)
               .arg(size)
               .arg(percent)
               .arg(m_chunksConfirmed)
           + askedAgainText();
}

QString ImageTransfer::noHeadwayText() const
{
    return QStringLiteral("Firmware transfer makes no headway: %1 chunks written without the detector reporting an "
                          "offset beyond %2")
               .arg(m_writesWithoutHeadway)
               .arg(m_furthestOffset)
           + askedAgainText();
}

QString ImageTransfer::askedAgainText() const
{
    if (m_askedAgainTimes == 0)
        return QString();
    QString const text = QStringLiteral(" - it asked for the chunk at offset %1 again").arg(m_askedAgainOffset);
    return m_askedAgainTimes == 1 ? text : text + QStringLiteral(" %1 times in a row").arg(m_askedAgainTimes);
}

// Read whole, once: a file changed in the middle of the transfer would otherwise send a mix.
bool ImageTransfer::readImage(QString const &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open" << path << "for reading:" << file.errorString();
        return false;
    }
    qint64 const size = file.size();
    if (size == 0) {
        qWarning() << "Refusing firmware image" << path << "- it holds no bytes";
        return false;
    }
    if (size > MAX_IMAGE_SIZE) {
        qWarning() << "Refusing firmware image" << path << "of" << size << "bytes: a detector image is at most"
                   << MAX_IMAGE_SIZE << "bytes";
        return false;
    }
    QByteArray image(int(size), Qt::Uninitialized);
    if (file.read(image.data(), size) != size) {
        qWarning() << "Failed to read firmware file" << path << "-" << file.errorString();
        return false;
    }
    // Reached only after a full read, so a failed one leaves the earlier image in place.
    setImage(image);
    return true;
}

} // namespace fwup
