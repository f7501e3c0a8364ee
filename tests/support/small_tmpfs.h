#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A small file system of its own mounted on a folder for as long as it lives, so that a test gets a
// disk that is really full ("No space left on device"), not a file-size limit. Mounting takes
// the capability for it (CI runs as root): isValid() is false where it cannot be had, and the test is
// then skipped, not passed.
class SmallTmpfs
{
public:
    SmallTmpfs(QString const &folder, qint64 bytes)
        : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        QByteArray const options = "size=" + QByteArray::number(bytes) + ",mode=0777";
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallTmpfs(SmallTmpfs const &) = delete;
    SmallTmpfs &operator=(SmallTmpfs const &) = delete;

    bool isValid() const { return m_mounted; }
    QString path() const { return QFile::decodeName(m_folder); }

    // Fills it with one file until no byte more fits, then gives back `free` bytes of it (whole pages).
    bool fillLeaving(qint64 free)
    {
        QByteArray const filler = m_folder + "/.filler";
        int const fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        QByteArray const block(4096, 'f');
        qint64 size = 0;
        ssize_t n = 0;
        while ((n = ::write(fd, block.constData(), std::size_t(block.size()))) > 0)
            size += n;
        bool const full = n < 0 && errno == ENOSPC;
        bool const given = ::ftruncate(fd, qMax<qint64>(0, size - free)) == 0;
        ::close(fd);
        return full && given;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};
