#pragma once

#include "fwup/device/agents/device_clock.h"

#include "tvsw/tessal/file_put_lpd_command.h"
#include "tvsw/tessal/lpd_vector.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace fwup {

// The writing of an image into a unit's boot loader, chunk by chunk at the offsets the unit reports,
// and how far it got, for the warnings. The updater drives it and matches the replies.
class ImageTransfer
{
public:
    using FilePutLpdCommand = tvsw::tessal::control::FilePutLpdCommand<tvsw::tessal::control::LpdVector<uint16_t>>;

    static constexpr int CHUNK_SIZE = 1024;
    // A transfer fails after this many chunk writes in a row that take the unit no further, besides
    // the writes it takes to get back to the furthest offset from the start of the image.
    static constexpr int MAX_CHUNK_WRITES_WITHOUT_HEADWAY = 64;
    // A reply that names the chunk in flight is held this long for another answer behind it: a copy
    // of the answer that chunk was sent for comes ahead of the chunk's own answer, while a unit that
    // asks for the chunk again answers nothing else. Longer than the 250 ms in which identification
    // expects any answer, so a unit slow to write a chunk is not taken to ask for it again; short
    // enough that a chunk asked for again goes within a second.
    static constexpr int COPY_QUIET_MS = 300;
    static constexpr uint16_t IMAGE_FILE_ID = 11000;
    // Detector images are a few MB; the image is held in memory for the whole update.
    static constexpr qint64 MAX_IMAGE_SIZE = 16 * 1024 * 1024;

    // What an offset reported by the unit leads to.
    enum class Step {
        // At the first request: the boot loader holds a transfer of something else.
        ELSEWHERE,
        BEYOND_END,
        // The chunk at offset() goes next; ASKED_AGAIN: the chunk just sent goes again.
        CHUNK,
        ASKED_AGAIN,
        WRITTEN,
    };

    explicit ImageTransfer(DeviceClock clock);

    // Reads the image at path whole, once; false, with a warning, when it cannot be sent.
    bool readImage(QString const &path);
    void setImage(QByteArray const &image)
    {
        m_image = image;
        m_imageSize = image.size();
    }
    void clearImage()
    {
        m_image.clear();
        m_imageSize = 0;
    }
    // The update is over: its bytes go, while the texts still tell how far it got.
    void releaseImage() { m_image.clear(); }
    qint64 imageSize() const { return m_imageSize; }

    // A new update: nothing of the image written yet.
    void clear();
    // The unit's answer to the file-put request: the offset where the next chunk starts. `first`: the
    // answer to the request that begins the transfer, else to the chunk in flight.
    Step take(uint32_t offset, bool first);
    // The next chunk, from offset(), counted as written; only while makesHeadway().
    std::unique_ptr<FilePutLpdCommand> nextChunk();
    bool makesHeadway() const;
    // The offset lies within the image but beyond every chunk sent in this transfer: no answer of
    // the unit's can name it. (One beyond the image's end is the unit's answer, and a wrong one.)
    bool namesUnsentBytes(uint32_t offset) const;
    // Where the furthest chunk sent in this transfer ends.
    qint64 bytesSent() const { return m_sentEnd; }

    // Where the next chunk starts.
    qint64 offset() const { return m_offset; }
    // The whole image was written in this update, until the version check.
    bool written() const { return m_written; }
    void clearWritten() { m_written = false; }
    int chunksConfirmed() const { return m_chunksConfirmed; }
    double secondsSinceStart() const;
    // The share of the image the unit has taken, in percent.
    int percent() const;

    // How far the transfer had got, as the failure warnings say it.
    QString progressText() const;
    // Why the transfer gives up when it makes no headway.
    QString noHeadwayText() const;

private:
    // " - it asked for the chunk at offset N again K times in a row", while it does.
    QString askedAgainText() const;

    DeviceClock m_clock;
    // The image as read once by startUpdate: the bytes sent are the ones that were there then.
    QByteArray m_image;
    qint64 m_imageSize = 0;
    int64_t m_offset = 0;
    bool m_written = false;
    // The furthest offset so far, and the chunks written since it last moved on.
    int64_t m_furthestOffset = 0;
    int64_t m_sentEnd = 0;
    int64_t m_writesWithoutHeadway = 0;
    // How often in a row the unit has asked for the chunk at m_askedAgainOffset again.
    int64_t m_askedAgainOffset = -1;
    int m_askedAgainTimes = 0;
    // Whether the transfer has begun, when, the chunks written in it and those of them the unit took.
    bool m_started = false;
    qint64 m_startedAtMs = 0;
    int m_chunksWritten = 0;
    int m_chunksConfirmed = 0;
};

} // namespace fwup
