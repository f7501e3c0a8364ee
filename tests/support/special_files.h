#pragma once

#include <QFile>
#include <QFileDevice>
#include <QProcess>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// While it lives, nothing in the file or folder at path can be changed, whoever runs the test: for
// root (whom no mode stops) it carries the immutable attribute (chattr +i), for anyone else it loses
// its write permissions. isValid() is false where that cannot be done (no chattr, a file system
// without the attribute, no capability): the test is then skipped, not passed.
class Unwritable
{
public:
    explicit Unwritable(QString const &path)
        : m_path(path)
        , m_asRoot(::geteuid() == 0)
        , m_permissions(QFile::permissions(path))
    {
        if (m_asRoot)
            m_valid = QProcess::execute("chattr", {"+i", path}) == 0;
        else
            m_valid = QFile::setPermissions(path, m_permissions & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser
                                                                     | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    }
    ~Unwritable()
    {
        if (!m_valid)
            return;
        if (m_asRoot)
            QProcess::execute("chattr", {"-i", m_path});
        else
            QFile::setPermissions(m_path, m_permissions);
    }
    Unwritable(Unwritable const &) = delete;
    Unwritable &operator=(Unwritable const &) = delete;

    bool isValid() const { return m_valid; }

private:
    QString m_path;
    bool m_asRoot;
    QFileDevice::Permissions m_permissions;
    bool m_valid = false;
};

inline bool make_fifo(QString const &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool make_symbolic_link(QString const &target, QString const &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// A second name (a hard link) of the file at target, as a snapshot back-up made of hard links leaves.
inline bool make_second_name(QString const &target, QString const &name)
{
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()) == 0;
}

// A regular file of `size` bytes that takes no room on disk: zeros, without a single line feed.
inline bool make_sparse_file(QString const &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// While it lives, readers that still wait on the FIFO after the deadline are let go: its other end
// is opened and closed, so that their reads end (empty) and the test can fail instead of hanging.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(QString const &path, std::chrono::seconds deadline = std::chrono::seconds(120))
        : m_path(QFile::encodeName(path))
        , m_thread([this, deadline] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_done.wait_for(lock, deadline, [this] { return m_finished; }))
                return;
            // Every reader that comes after is let go too, until the watchdog stops.
            do {
                int const fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_releasedReader = true;
                    ::close(fd);
                }
            } while (!m_done.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_finished; }));
        })
    {
    }
    ~FifoWatchdog() { stop(); }
    FifoWatchdog(FifoWatchdog const &) = delete;
    FifoWatchdog &operator=(FifoWatchdog const &) = delete;

    // Whether a reader had to be let go.
    bool stop()
    {
        {
            std::lock_guard<std::mutex> const lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_releasedReader;
    }

private:
    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_releasedReader = false;
    std::thread m_thread;
};

// A device node with the numbers of an existing one (the zero device is 1 5, the null device 1 3): a
// node of the test's own, so that a program that replaces it harms nothing of the machine's. Only
// root may make one; false elsewhere.
inline bool make_device_node(QString const &path, unsigned major, unsigned minor)
{
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(major, minor)) == 0;
}

// A socket bound at path, as a program that listens there leaves it.
inline bool make_socket(QString const &path)
{
    QByteArray const name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool const bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr const *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}
