#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/inotify.h>
#include <unistd.h>

// Notes everything that happens in a folder while it lives, opening and reading a file in it
// included: that nothing was even looked into is then a fact, not a guess.
class FolderWatch
{
public:
    explicit FolderWatch(QString const &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_valid = m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_ALL_EVENTS) >= 0;
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderWatch(FolderWatch const &) = delete;
    FolderWatch &operator=(FolderWatch const &) = delete;

    bool isValid() const { return m_valid; }

    // What happened since the last call, as "<name> <event mask in hexadecimal>", one per event.
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[8192];
        ssize_t length = 0;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + length;) {
                auto const *event = reinterpret_cast<inotify_event const *>(at);
                QString const name = event->len > 0 ? QFile::decodeName(event->name) : QStringLiteral("(the folder)");
                seen << name + QStringLiteral(" %1").arg(event->mask, 0, 16);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int m_fd;
    bool m_valid = false;
};
