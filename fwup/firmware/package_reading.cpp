/*
 * Reads a package through a single function that hashes what it delivers, whether the bytes are
 * wanted by the container loader, by a raw read or only by the digest. All of them share one pass,
 * so they advance the same file position and the hash sees the bytes in file order. The pass is
 * shared because a loaded container may outlive this object; the device is held by reference and
 * must outlive both.
 */
#include "fwup/firmware/package_reading.h"

#include "tvsw/tvbv3/file_source.h"
#include "tvsw/tvbv3/tvb_file.h"

#include <QCryptographicHash>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

namespace fwup {

struct PackageReading::Pass
{
    explicit Pass(QIODevice &device)
        : file(device)
    {
    }

    // The next bytes of the file, hashed; -1 once it could not be read.
    qint64 pull(char *data, qint64 max)
    {
        // A failure is final: reading on after it could hash bytes from beyond a gap and yield a
        // digest of something that is not the file.
        if (failed)
            return -1;
        qint64 const got = file.read(data, max);
        if (got < 0) {
            failed = true;
            return -1;
        }
        hash.addData(data, int(got));
        consumed += got;
        return got;
    }

    QIODevice &file;
    QCryptographicHash hash{QCryptographicHash::Md5};
    qint64 consumed = 0;
    bool failed = false;
    bool finished = false;
    QByteArray digest;
};

namespace {

int32_t clamp32(qint64 value)
{
    // The container counts in 32 bits: a file of 3221225472 bytes is reported as 2147483647
    // instead of wrapping to a negative size.
    return int32_t(std::min<qint64>(value, std::numeric_limits<int32_t>::max()));
}

} // namespace

// The container's view of the file: it only ever goes forward, so that nothing is read twice. Bytes
// passed over are read and hashed all the same; going back fails as a refused seek does.
class PackageReading::Source : public tvsw::tvbv3::FileSource
{
public:
    explicit Source(std::shared_ptr<Pass> const &pass)
        : m_pass(pass)
        , m_size(clamp32(pass->file.size()))
        , m_position(pass->consumed)
    {
    }

    int32_t size() override { return m_size; }

    void seekForward(int32_t n) override
    {
        if (n < 0)
            throw std::runtime_error("Failed to seek forward");
        passOver(n);
    }

    void seekTo(int32_t position) override
    {
        if (position < m_position)
            throw std::runtime_error("Failed to seek to exact position");
        passOver(position - m_position);
    }

    int32_t position() override { return clamp32(m_position); }

    int32_t read(uint8_t *buffer, int32_t n) override
    {
        // Past the end of the file, where a seek may leave it.
        if (n <= 0 || m_position != m_pass->consumed)
            return 0;
        qint64 const got = m_pass->pull(reinterpret_cast<char *>(buffer), n);
        if (got < 0)
            throw std::runtime_error("Failed to read");
        m_position += got;
        return int32_t(got);
    }

private:
    void passOver(qint64 n)
    {
        // In a 100-byte file at position 90, a seek by 20 reads and hashes the last 10 bytes,
        // meets the end and still sets the position to 110. Position and consumed count then
        // differ, so later reads return 0 and further seeks read nothing.
        char scratch[32 * 1024];
        qint64 const target = m_position + n;
        while (m_position < target && m_position == m_pass->consumed) {
            qint64 const got = m_pass->pull(scratch, std::min<qint64>(sizeof scratch, target - m_position));
            if (got < 0)
                throw std::runtime_error("Failed to seek to exact position");
            if (got == 0)
                break;
            m_position += got;
        }
        m_position = target;
    }

    std::shared_ptr<Pass> m_pass;
    int32_t m_size;
    qint64 m_position;
};

PackageReading::PackageReading(QIODevice &file)
    : m_pass(std::make_shared<Pass>(file))
{
}

PackageReading::~PackageReading() = default;

std::shared_ptr<tvsw::tvbv3::TvbFile> PackageReading::container(std::size_t heldBlock, QString &failure)
{
    // Marked before the attempt, since the bytes a failed load consumed cannot be read again. For
    // the same reason heldBlock counts only on the first call.
    if (!m_loaded) {
        m_loaded = true;
        auto file = std::make_shared<tvsw::tvbv3::TvbFile>();
        try {
            file->loadFromFileSource(std::make_unique<Source>(m_pass), heldBlock);
            // Set only once loading has succeeded, so a half-loaded container is never handed out.
            m_container = file;
        } catch (std::exception const &e) {
            m_failure = QString::fromLatin1(e.what());
        }
    }
    failure = m_failure;
    return m_container;
}

qint64 PackageReading::read(char *data, qint64 max)
{
    return m_pass->pull(data, max);
}

QByteArray PackageReading::digest()
{
    // The rest is drained once and later calls return the stored digest. It also works after a
    // container failed to load for its content, as the bytes read until then are already hashed.
    if (!m_pass->finished) {
        m_pass->finished = true;
        char chunk[64 * 1024];
        qint64 got = 0;
        while ((got = m_pass->pull(chunk, sizeof chunk)) > 0) {
        }
        if (!m_pass->failed)
            m_pass->digest = m_pass->hash.result();
    }
    return m_pass->digest;
}

} // namespace fwup
