/*
 * Opens, reads and replaces files while accepting nothing but regular ones. On Unix, reading opens
 * the path first and judges the open descriptor after, so the file that was checked is the file
 * that is read. Replacing there fills a temporary file beside the target and renames it over,
 * looking at the target before the work and again just before the rename. The other branch asks
 * QFileInfo by path and leaves replacing whole contents to QSaveFile.
 */
#include "fwup/device/regular_file.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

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
QString const s_secondName = QStringLiteral("a second name of another file");
QString const s_otherUser = QStringLiteral("a file of another user");
QString const s_replacedLink = QStringLiteral("a symbolic link was in its place; replaced by a fresh file");
QString const s_replacedSecondName = QStringLiteral("a second name of another file was in its place; replaced by a fresh file");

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

// lstat() looks at the name itself, where stat() would report what the link leads to.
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
    // Asked of the descriptor, not the path: the name may lead elsewhere by now, the descriptor
    // cannot.
    if (::fstat(fd, &info) != 0) {
        // The text is made before close(), which may overwrite errno.
        RegularFile const failed = outcome(RegularFile::OpenFailed, error_text(errno));
        ::close(fd);
        return failed;
    }
    // Comes before the truncation below, so that only a regular file can be cut. A folder gets
    // this far because open() with O_RDONLY accepts one.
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
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; adopt_regular() then
    // refuses it by its type. O_NOFOLLOW concerns only the last part of the path, so links among
    // its folders are still followed.
    int const fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == RefuseLinks ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // Kept because the lstat() in is_symbolic_link() may change errno.
        int const error = errno;
        if (error == ENOENT)
            return outcome(Missing);
        // A second look at the name decides, not the error number, since systems differ in what
        // O_NOFOLLOW reports.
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
    // Asked before exists(), which follows links and would report a dangling one as missing.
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
    // Emptied first, so that content holds bytes only when the status is Opened.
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
        // One byte past the limit is asked for, to tell too large from exactly full. With maxSize
        // 10, a file of 10 bytes gives 10, then 0 for the last byte asked; one that grew to 12
        // gives 11 and is refused. The request stays at 1 or more, so 0 means the end.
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

namespace {

#ifdef Q_OS_UNIX
// Whether what is at path may be replaced: Opened when nothing is there or a regular file of the
// program's own, whose mode the fresh file takes; a link or a second name too where replaceLinks
// (with a reason that says so).
RegularFile in_the_way(QString const &path, bool replaceLinks, mode_t &mode)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? outcome(RegularFile::Opened) : outcome(RegularFile::OpenFailed, error_text(errno));
    if (S_ISLNK(info.st_mode))
        return replaceLinks ? outcome(RegularFile::Opened, s_replacedLink) : outcome(RegularFile::Refused, s_symbolicLink);
    if (S_ISDIR(info.st_mode))
        return outcome(RegularFile::OpenFailed, s_folder);
    if (!S_ISREG(info.st_mode))
        return outcome(RegularFile::Refused, s_notRegular);
    // Checked before the link count, so replaceLinks does not let another user's file through.
    if (info.st_uid != ::geteuid())
        return outcome(RegularFile::Refused, s_otherUser);
    // A rename would part the names: this one gets the fresh file, the others keep the old
    // content.
    if (info.st_nlink > 1)
        return replaceLinks ? outcome(RegularFile::Opened, s_replacedSecondName)
                            : outcome(RegularFile::Refused, s_secondName);
    // Reached only by an existing file with a single name, owned by the effective user. In the
    // other accepted cases mode keeps the caller's value, 0644 in replace_file().
    mode = info.st_mode & 07777;
    return outcome(RegularFile::Opened);
}

// Content from write goes in before the rename; with keepOpen the renamed file is handed over
// open. Every return before the rename leaves the target as it was, and fresh deletes its
// temporary file.
RegularFile replace_file(QString const &path, RegularFile::Writer const &write, bool replaceLinks, QFile *keepOpen,
                         QIODevice::OpenMode keepMode)
{
    QString const finalPath = QFileInfo(path).absoluteFilePath();
    mode_t mode = 0644;
    RegularFile const before = in_the_way(finalPath, replaceLinks, mode);
    if (before.status != RegularFile::Opened)
        return before;
    // Named as a QSaveFile names its own, for the clean-up of leftovers after a crash.
    QTemporaryFile fresh(finalPath + QStringLiteral(".XXXXXX"));
    // It lies in the target's own folder because rename() cannot cross file systems.
    if (!fresh.open())
        return outcome(RegularFile::OpenFailed, fresh.errorString());
    // fchmod() is not subject to the umask, so a new file gets 0644 whatever the umask is, and a
    // replaced regular file passes on its mode.
    if (::fchmod(fresh.handle(), mode) != 0)
        return outcome(RegularFile::OpenFailed, error_text(errno));
    if (write) {
        // Unbuffered, so that a short write (a full disk) shows at the write that fell short.
        QFile out;
        if (!out.open(fresh.handle(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return outcome(RegularFile::OpenFailed, out.errorString());
        QString const failed = write(out);
        if (!failed.isEmpty())
            return outcome(RegularFile::OpenFailed, failed);
    }
    // The data has to reach the disk before the name does, or a crash could leave the path naming
    // an incomplete file. A file kept open is still to be written by the caller.
    if (!keepOpen && ::fdatasync(fresh.handle()) != 0)
        return outcome(RegularFile::OpenFailed, error_text(errno));
    // Looked at again just before: what appeared meanwhile is left as it is. rename() replaces a
    // link that appears even later, never what it leads to.
    mode_t unused = 0;
    RegularFile const now = in_the_way(finalPath, replaceLinks, unused);
    if (now.status != RegularFile::Opened)
        return now;
    if (::rename(QFile::encodeName(fresh.fileName()).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return outcome(RegularFile::OpenFailed, error_text(errno));
    fresh.setAutoRemove(false);
    if (keepOpen) {
        // fresh closes its own descriptor when it goes out of scope, so keepOpen needs a second
        // one that outlives it.
        int const fd = ::fcntl(fresh.handle(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return outcome(RegularFile::OpenFailed, error_text(errno));
        if (!keepOpen->open(fd, QIODevice::WriteOnly | keepMode, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return outcome(RegularFile::OpenFailed, keepOpen->errorString());
        }
    }
    return outcome(RegularFile::Opened, now.reason.isEmpty() ? before.reason : now.reason);
}
#else
RegularFile replace_file(QString const &path, RegularFile::Writer const &write, bool replaceLinks, QFile *keepOpen,
                         QIODevice::OpenMode keepMode)
{
    QFileInfo const existing(path);
    bool const link = existing.isSymLink();
    if (link && !replaceLinks)
        return outcome(RegularFile::Refused, s_symbolicLink);
    // Removes the link itself, not its target, so that the opens below create a new file instead
    // of writing through it.
    if (link && !QFile::remove(path))
        return outcome(RegularFile::Refused, s_symbolicLink + QStringLiteral(" that cannot be removed"));
    if (!link && existing.exists() && !existing.isFile())
        return existing.isDir() ? outcome(RegularFile::OpenFailed, s_folder) : outcome(RegularFile::Refused, s_notRegular);
    QString const replaced = link ? s_replacedLink : QString();
    if (keepOpen) {
        keepOpen->setFileName(path);
        if (!keepOpen->open(QIODevice::WriteOnly | QIODevice::Truncate | keepMode))
            return outcome(RegularFile::OpenFailed, keepOpen->errorString());
        return outcome(RegularFile::Opened, replaced);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return outcome(RegularFile::OpenFailed, file.errorString());
    QString const failed = write ? write(file) : QString();
    if (!failed.isEmpty()) {
        file.cancelWriting();
        return outcome(RegularFile::OpenFailed, failed);
    }
    if (!file.commit())
        return outcome(RegularFile::OpenFailed, file.errorString());
    return outcome(RegularFile::Opened, replaced);
}
#endif

} // namespace

RegularFile RegularFile::replaceWhole(QString const &path, QByteArray const &content)
{
    return replaceWhole(path, [&content](QIODevice &fresh) { return writeAll(fresh, content.constData(), content.size()); });
}

QString RegularFile::writeFailure(QIODevice &fresh)
{
    auto const *const file = qobject_cast<QFileDevice *>(&fresh);
    return file && file->error() != QFileDevice::NoError ? file->errorString()
                                                         : QStringLiteral("only part of it could be written");
}

QString RegularFile::writeAll(QIODevice &fresh, char const *data, qint64 size)
{
    // The write after a short one fails at once, with the system's reason.
    for (qint64 written = 0; written < size;) {
        // If 60 of 100 bytes are taken, the next round offers the 40 from data + 60. Taking 0
        // counts as a failure, since the loop would otherwise not end. A size of 0 writes nothing
        // and succeeds.
        qint64 const n = fresh.write(data + written, size - written);
        if (n <= 0)
            return writeFailure(fresh);
        written += n;
    }
    return QString();
}

RegularFile RegularFile::replaceWhole(QString const &path, Writer const &write)
{
    // Links are refused here. The writer returns an empty string for success; any other text
    // becomes the reason of an OpenFailed.
    return replace_file(path, write, false, nullptr, QIODevice::NotOpen);
}

RegularFile RegularFile::openFresh(QFile &file, QString const &path, QIODevice::OpenMode extraMode)
{
    file.close();
    // The writer is empty: the caller writes through file afterwards, when the fresh file is
    // already in place of the old one.
    return replace_file(path, Writer(), true, &file, extraMode);
}

} // namespace fwup
