#include "fwup/platform/operating_system.h"

#include "fwup/platform/file_reasons.h"

#include <QByteArray>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwup {

namespace {

using Outcome = OperatingSystem::FileOutcome;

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
Outcome adopt_regular(QFile &file, int fd, QIODevice::OpenMode mode)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        Outcome const failed = FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
        ::close(fd);
        return failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return S_ISDIR(info.st_mode) ? FileReasons::outcome(Outcome::OpenFailed, FileReasons::folder())
                                     : FileReasons::outcome(Outcome::Refused, FileReasons::notRegular());
    }
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Outcome const failed = FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
        ::close(fd);
        return failed;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return FileReasons::outcome(Outcome::OpenFailed, file.errorString());
    }
    return FileReasons::outcome(Outcome::Opened);
}

// Whether what is at path may be replaced: Opened when nothing is there or a regular file of the
// program's own, whose mode the fresh file takes; a link or a second name too where replaceLinks
// (with a reason that says so).
Outcome in_the_way(QString const &path, bool replaceLinks, mode_t &mode)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? FileReasons::outcome(Outcome::Opened)
                               : FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
    if (S_ISLNK(info.st_mode))
        return replaceLinks ? FileReasons::outcome(Outcome::Opened, FileReasons::replacedLink())
                            : FileReasons::outcome(Outcome::Refused, FileReasons::symbolicLink());
    if (S_ISDIR(info.st_mode))
        return FileReasons::outcome(Outcome::OpenFailed, FileReasons::folder());
    if (!S_ISREG(info.st_mode))
        return FileReasons::outcome(Outcome::Refused, FileReasons::notRegular());
    if (info.st_uid != ::geteuid())
        return FileReasons::outcome(Outcome::Refused, FileReasons::otherUser());
    if (info.st_nlink > 1)
        return replaceLinks ? FileReasons::outcome(Outcome::Opened, FileReasons::replacedSecondName())
                            : FileReasons::outcome(Outcome::Refused, FileReasons::secondName());
    mode = info.st_mode & 07777;
    return FileReasons::outcome(Outcome::Opened);
}

} // namespace

Outcome OperatingSystem::openRegularForReading(QFile &file, QString const &path, bool refuseLinks)
{
    QByteArray const name = QFile::encodeName(path);
    int const fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (refuseLinks ? O_NOFOLLOW : 0));
    if (fd < 0) {
        int const error = errno;
        if (error == ENOENT)
            return FileReasons::outcome(Outcome::Missing);
        if (refuseLinks && is_symbolic_link(name))
            return FileReasons::outcome(Outcome::Refused, FileReasons::symbolicLink());
        // A socket.
        if (error == ENXIO)
            return FileReasons::outcome(Outcome::Refused, FileReasons::notRegular());
        return FileReasons::outcome(Outcome::OpenFailed, error_text(error));
    }
    return adopt_regular(file, fd, QIODevice::ReadOnly);
}

Outcome OperatingSystem::replaceFile(QString const &path, Writer const &write, bool replaceLinks, QFile *keepOpen,
                                     QIODevice::OpenMode keepMode)
{
    QString const finalPath = QFileInfo(path).absoluteFilePath();
    mode_t mode = 0644;
    Outcome const before = in_the_way(finalPath, replaceLinks, mode);
    if (before.status != Outcome::Opened)
        return before;
    // Named as a QSaveFile names its own, for the clean-up of leftovers after a crash.
    QTemporaryFile fresh(finalPath + QStringLiteral(".XXXXXX"));
    if (!fresh.open())
        return FileReasons::outcome(Outcome::OpenFailed, fresh.errorString());
    if (::fchmod(fresh.handle(), mode) != 0)
        return FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
    if (write) {
        // Unbuffered, so that a short write (a full disk) shows at the write that fell short.
        QFile out;
        if (!out.open(fresh.handle(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return FileReasons::outcome(Outcome::OpenFailed, out.errorString());
        QString const failed = write(out);
        if (!failed.isEmpty())
            return FileReasons::outcome(Outcome::OpenFailed, failed);
    }
    if (!keepOpen && ::fdatasync(fresh.handle()) != 0)
        return FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
    // Looked at again just before: what appeared meanwhile is left as it is. rename() replaces a
    // link that appears even later, never what it leads to.
    mode_t unused = 0;
    Outcome const now = in_the_way(finalPath, replaceLinks, unused);
    if (now.status != Outcome::Opened)
        return now;
    if (::rename(QFile::encodeName(fresh.fileName()).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
    fresh.setAutoRemove(false);
    if (keepOpen) {
        int const fd = ::fcntl(fresh.handle(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
        if (!keepOpen->open(fd, QIODevice::WriteOnly | keepMode, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return FileReasons::outcome(Outcome::OpenFailed, keepOpen->errorString());
        }
    }
    return FileReasons::outcome(Outcome::Opened, now.reason.isEmpty() ? before.reason : now.reason);
}

namespace {

QString kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return FileReasons::regularFile();
    if (S_ISDIR(mode))
        return FileReasons::folder();
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("something that is not a file");
}

} // namespace

QString OperatingSystem::whatIsAt(QString const &path)
{
    QByteArray const name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR
                   ? QString()
                   : QStringLiteral("something that cannot be looked at (%1)").arg(error_text(errno));
    if (!S_ISLNK(info.st_mode))
        return kind_of(info.st_mode);
    struct stat target;
    if (::stat(name.constData(), &target) != 0)
        return FileReasons::symbolicLink() + QStringLiteral(" to nothing");
    return FileReasons::symbolicLink() + QStringLiteral(" to ") + kind_of(target.st_mode);
}

Outcome OperatingSystem::createLockFile(QString const &path, QByteArray const &content, QFile &held)
{
    held.close();
    QByteArray const name = QFile::encodeName(path);
    // O_EXCL never follows a link, nor opens what is there: a FIFO cannot hold it up.
    int const fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? FileReasons::outcome(Outcome::Refused)
                               : FileReasons::outcome(Outcome::OpenFailed, error_text(errno));
    // As QLockFile does: the lock that keeps others from taking this file for a stale one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    std::size_t const length = std::size_t(content.size());
    std::size_t written = 0;
    ssize_t n = 0;
    while (written < length && (n = ::write(fd, content.constData() + written, length - written)) > 0)
        written += std::size_t(n);
    if (written < length) {
        Outcome const failed = FileReasons::outcome(Outcome::OpenFailed, error_text(n < 0 ? errno : ENOSPC));
        ::unlink(name.constData());
        ::close(fd);
        return failed;
    }
    ::fdatasync(fd);
    if (!held.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::unlink(name.constData());
        ::close(fd);
        return FileReasons::outcome(Outcome::OpenFailed, held.errorString());
    }
    return FileReasons::outcome(Outcome::Opened);
}

bool OperatingSystem::removeUnlockedLockFile(QString const &path)
{
    QByteArray const name = QFile::encodeName(path);
    struct stat before;
    if (::lstat(name.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    int const fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened;
    struct stat now;
    // Only the file looked at, and only once no process holds it; another run that removed it and
    // made its own meanwhile keeps its own.
    bool const removed = ::fstat(fd, &opened) == 0 && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino
                         && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.constData(), &now) == 0
                         && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

QString OperatingSystem::processName(qint64 pid)
{
    QByteArray const link = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe");
    char target[4096];
    ssize_t const length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0)
        return QString();
    QByteArray executable(target, int(length));
    QByteArray const deleted = QByteArrayLiteral(" (deleted)");
    if (executable.endsWith(deleted))
        executable.chop(deleted.size());
    return QFileInfo(QFile::decodeName(executable)).fileName();
}

QString OperatingSystem::whyNoFileCanBeMade(QString const &probePath, int size)
{
    QByteArray const probe = QFile::encodeName(probePath);
    int const fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        QByteArray const content(size, '\0');
        std::size_t const length = std::size_t(content.size());
        std::size_t written = 0;
        ssize_t n = 0;
        while (written < length && (n = ::write(fd, content.constData() + written, length - written)) > 0)
            written += std::size_t(n);
        if (written < length)
            error = n < 0 ? errno : ENOSPC;
        ::close(fd);
        ::unlink(probe.constData());
    }
    if (error == 0 || error == EACCES || error == EPERM || error == EROFS)
        return QString();
    return error_text(error);
}

bool OperatingSystem::processHasEnded(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

namespace {

int const terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
int const terminationSignalCount = int(sizeof terminationSignals / sizeof terminationSignals[0]);

// The handler may only write to a pipe; the event loop reads it.
int s_signalPipe[2] = {-1, -1};
struct sigaction s_previousActions[terminationSignalCount];

// 0 before any signal, 1 while one waits for the event loop, 2 once one was read.
volatile std::sig_atomic_t s_signalState = 0;

extern "C" void on_termination_signal(int signal)
{
    if (s_signalState == 1) {
        // The first is still waiting for an event loop that does not come (start-up held up): this
        // one ends the program at once, as before the signals were caught.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    if (s_signalState == 0)
        s_signalState = 1;
    int const saved = errno;
    unsigned char const number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal to report.
    [[maybe_unused]] ssize_t const written = ::write(s_signalPipe[1], &number, 1);
    errno = saved;
}

QString signal_name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

int OperatingSystem::catchTerminationSignals(QString *whyNot)
{
    if (s_signalPipe[0] != -1)
        return s_signalPipe[0];
    if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (whyNot)
            *whyNot = error_text(errno);
        s_signalPipe[0] = s_signalPipe[1] = -1;
        return -1;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < terminationSignalCount; ++i)
        ::sigaction(terminationSignals[i], &action, &s_previousActions[i]);
    return s_signalPipe[0];
}

QString OperatingSystem::readTerminationSignals()
{
    unsigned char numbers[16];
    ssize_t const count = s_signalPipe[0] == -1 ? -1 : ::read(s_signalPipe[0], numbers, sizeof numbers);
    if (count <= 0)
        return QString();
    s_signalState = 2;
    return signal_name(numbers[0]);
}

void OperatingSystem::releaseTerminationSignals()
{
    if (s_signalPipe[0] == -1)
        return;
    for (int i = 0; i < terminationSignalCount; ++i)
        ::sigaction(terminationSignals[i], &s_previousActions[i], nullptr);
    ::close(s_signalPipe[0]);
    ::close(s_signalPipe[1]);
    s_signalPipe[0] = s_signalPipe[1] = -1;
}

} // namespace fwup
