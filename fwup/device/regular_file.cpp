#include "fwup/device/regular_file.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fwup {

namespace {

QString const s_notRegular = QStringLiteral("not a regular file");
QString const s_folder = QStringLiteral("a folder");
QString const s_symbolicLink = QStringLiteral("a symbolic link");
QString const s_replacedLink = QStringLiteral("a symbolic link was in its place; replaced by a fresh file");

RegularFile outcome(RegularFile::Status status, QString const &reason = QString())
{
    RegularFile result;
    result.status = status;
    result.reason = reason;
    return result;
}

#ifdef Q_OS_UNIX
QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool is_symbolic_link(QByteArray const &name)
{
    struct stat info;
    return ::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Takes over fd: on anything but a regular file it is closed. O_NONBLOCK, which kept the open from
// waiting for the other end of a FIFO, is cleared: reads and writes of a regular file wait as usual.
RegularFile adopt_regular(QFile &file, int fd, QIODevice::OpenMode mode, bool truncate)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        RegularFile const failed = outcome(RegularFile::OpenFailed, error_text(errno));
        ::close(fd);
        return failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return S_ISDIR(info.st_mode) ? outcome(RegularFile::OpenFailed, s_folder)
                                     : outcome(RegularFile::Refused, s_notRegular);
    }
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (truncate && ::ftruncate(fd, 0) != 0)) {
        RegularFile const failed = outcome(RegularFile::OpenFailed, error_text(errno));
        ::close(fd);
        return failed;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return outcome(RegularFile::OpenFailed, file.errorString());
    }
    return outcome(RegularFile::Opened);
}
#endif

} // namespace

RegularFile RegularFile::openForReading(QFile &file, QString const &path, Links links)
{
    file.close();
#ifdef Q_OS_UNIX
    QByteArray const name = QFile::encodeName(path);
    int const fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == RefuseLinks ? O_NOFOLLOW : 0));
    if (fd < 0) {
        int const error = errno;
        if (error == ENOENT)
            return outcome(Missing);
        if (links == RefuseLinks && is_symbolic_link(name))
            return outcome(Refused, s_symbolicLink);
        // A socket.
        if (error == ENXIO)
            return outcome(Refused, s_notRegular);
        return outcome(OpenFailed, error_text(error));
    }
    return adopt_regular(file, fd, QIODevice::ReadOnly, false);
#else
    QFileInfo const info(path);
    if (links == RefuseLinks && info.isSymLink())
        return outcome(Refused, s_symbolicLink);
    if (!info.exists())
        return outcome(Missing);
    if (info.isDir())
        return outcome(OpenFailed, s_folder);
    if (!info.isFile())
        return outcome(Refused, s_notRegular);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return outcome(OpenFailed, file.errorString());
    return outcome(Opened);
#endif
}

RegularFile RegularFile::read(QString const &path, qint64 maxSize, QByteArray &content, Links links)
{
    content.clear();
    QFile file;
    RegularFile const opened = openForReading(file, path, links);
    if (opened.status != Opened)
        return opened;
    QString const tooLarge = QStringLiteral("larger than %1 bytes").arg(maxSize);
    if (file.size() > maxSize)
        return outcome(Refused, tooLarge);
    // The file may grow while it is read: never more than maxSize bytes are kept.
    QByteArray bytes;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        qint64 const n = file.read(chunk.data(), qMin<qint64>(chunk.size(), maxSize + 1 - bytes.size()));
        if (n < 0)
            return outcome(OpenFailed, file.errorString());
        if (n == 0)
            break;
        bytes.append(chunk.constData(), int(n));
        if (bytes.size() > maxSize)
            return outcome(Refused, tooLarge);
    }
    content = bytes;
    return opened;
}

RegularFile RegularFile::openForWritingWithoutLinks(QFile &file, QString const &path, QIODevice::OpenMode extraMode)
{
    file.close();
    QIODevice::OpenMode const mode = QIODevice::WriteOnly | extraMode;
#ifdef Q_OS_UNIX
    QByteArray const name = QFile::encodeName(path);
    int const flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(name.constData(), flags, 0666);
    int error = fd < 0 ? errno : 0;
    bool replaced = false;
    if (fd < 0 && is_symbolic_link(name)) {
        if (::unlink(name.constData()) != 0)
            return outcome(Refused, s_symbolicLink + QStringLiteral(" that cannot be removed: ") + error_text(errno));
        replaced = true;
        fd = ::open(name.constData(), flags | O_EXCL, 0666);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        // A FIFO that nobody reads.
        if (error == ENXIO)
            return outcome(Refused, s_notRegular);
        return outcome(OpenFailed, error == EISDIR ? s_folder : error_text(error));
    }
    RegularFile result = adopt_regular(file, fd, mode, true);
    if (replaced && result.status == Opened)
        result.reason = s_replacedLink;
    return result;
#else
    QFileInfo const info(path);
    bool const replaced = info.isSymLink();
    if (replaced && !QFile::remove(path))
        return outcome(Refused, s_symbolicLink + QStringLiteral(" that cannot be removed"));
    if (!replaced && info.exists() && !info.isFile())
        return info.isDir() ? outcome(OpenFailed, s_folder) : outcome(Refused, s_notRegular);
    file.setFileName(path);
    if (!file.open(mode | QIODevice::Truncate))
        return outcome(OpenFailed, file.errorString());
    return outcome(Opened, replaced ? s_replacedLink : QString());
#endif
}

RegularFile RegularFile::replaceWhole(QString const &path, QByteArray const &content)
{
    // Looked at just before: what appears in its place in between is taken as it is then.
    QFileInfo const existing(path);
    if (existing.isSymLink())
        return outcome(Refused, s_symbolicLink);
    if (existing.exists() && !existing.isFile())
        return existing.isDir() ? outcome(OpenFailed, s_folder) : outcome(Refused, s_notRegular);
    // Unbuffered, because a buffered QSaveFile commits a short write (a full disk) as a success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return outcome(OpenFailed, file.errorString());
    if (file.write(content) != content.size()) {
        QString const reason = file.error() != QFileDevice::NoError ? file.errorString()
                                                                    : QStringLiteral("only part of it could be written");
        file.cancelWriting();
        return outcome(OpenFailed, reason);
    }
    if (!file.commit())
        return outcome(OpenFailed, file.errorString());
    return outcome(Opened);
}

} // namespace fwup
