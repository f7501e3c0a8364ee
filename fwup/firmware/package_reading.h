#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <memory>

namespace tvsw {
namespace tvbv3 {
class TvbFile;
}
} // namespace tvsw

namespace fwup {

// One read of a package file from its start to its end, shared by every extractor asked for its image:
// each byte is read once and hashed as it passes, so the digest is of the very bytes the image came from.
class PackageReading
{
public:
    // `file` is open for reading at its start, and is read only through this object from now on.
    explicit PackageReading(QIODevice &file);
    ~PackageReading();

    PackageReading(PackageReading const &) = delete;
    PackageReading &operator=(PackageReading const &) = delete;

    // The file as a TVBv3 container, loaded by the first call with the data of the block at heldBlock
    // held in memory; a later call gets the same container, or the same failure. Its other blocks
    // cannot be read. Null when it does not load, with the loader's reason in `failure`.
    std::shared_ptr<tvsw::tvbv3::TvbFile> container(std::size_t heldBlock, QString &failure);
    // For a package that is not read as a container: its next bytes, at most max; 0 at its end, -1
    // when it cannot be read.
    qint64 read(char *data, qint64 max);
    // The MD5 digest of the whole file, what is left of it read first; empty when it cannot be read to
    // its end.
    QByteArray digest();

private:
    struct Pass;
    class Source;

    std::shared_ptr<Pass> m_pass;
    std::shared_ptr<tvsw::tvbv3::TvbFile> m_container;
    bool m_loaded = false;
    QString m_failure;
};

} // namespace fwup
