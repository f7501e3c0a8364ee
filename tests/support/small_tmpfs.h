#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

#include <unistd.h>

// A folder on a tmpfs of its own of `kib` KiB while it lives: a write past its room fails with "No
// space left on device", as on a full disk. isValid() is false where none can be mounted (not root,
// no mount program, no right to mount in this container): the test is then skipped, not passed.
class SmallTmpfs
{
public:
    SmallTmpfs(QString const &path, int kib)
        : m_path(path)
    {
        m_valid = ::geteuid() == 0 && QDir().mkpath(path)
                  && QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=%1k").arg(kib), "tmpfs", path}) == 0;
    }
    ~SmallTmpfs()
    {
        if (m_valid)
            QProcess::execute("umount", {m_path});
    }
    SmallTmpfs(SmallTmpfs const &) = delete;
    SmallTmpfs &operator=(SmallTmpfs const &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }

private:
    QString m_path;
    bool m_valid = false;
};
