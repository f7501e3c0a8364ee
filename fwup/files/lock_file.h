#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace fwup {

// A lock file in the form QLockFile makes and honours, so that other builds of the program and the
// settings stores of other programs agree on it; but taken without ever opening anything in its place
// that is not a regular file (a FIFO would hold the open up, a device be read for ever), and without
// waiting longer than asked.
class LockFile
{
public:
    enum Result {
        Locked,
        // Another process holds it, or one whose lock cannot be taken over (see holder()).
        Held,
        // Something that is not a lock file is in its place (reason() names it).
        InTheWay,
        // It cannot be made (reason() says why: no permission, a full disk).
        Failed,
    };

    struct Holder
    {
        qint64 pid = 0;
        QString host;
        QString program;
        bool known() const { return pid > 0; }
    };

    // As QLockFile: a lock older than this that no process keeps locked is taken over.
    static constexpr int DEFAULT_STALE_MS = 30000;

    explicit LockFile(QString const &path, int staleMs = DEFAULT_STALE_MS);
    ~LockFile();
    LockFile(LockFile const &) = delete;
    LockFile &operator=(LockFile const &) = delete;

    // Takes the lock, taking over one left by a program that is gone, trying again for up to
    // timeoutMs while another holds it (0: once).
    Result tryLock(int timeoutMs = 0);
    void unlock();
    bool isLocked() const { return m_file.isOpen(); }

    QString const &path() const { return m_path; }
    // After Held: the holder the lock names; unknown while a lock just made is still being written.
    Holder const &holder() const { return m_holder; }
    // Whether that holder was a program of this machine that no longer runs.
    bool holderIsGone() const;
    QString const &reason() const { return m_reason; }

private:
    Result attempt();
    bool isStale() const;
    bool sameHost() const;
    bool removeStale();

    QString m_path;
    int m_staleMs;
    QFile m_file;
    Holder m_holder;
    QByteArray m_hostId;
    QByteArray m_bootId;
    QString m_reason;
};

} // namespace fwup
