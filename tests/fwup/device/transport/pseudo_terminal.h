#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal pair. The test holds the master side; the code under test opens slavePath().
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        char const *name = ptsname(m_master);
        if (!name)
            return;
        m_slavePath = QString::fromLocal8Bit(name);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // Keep the slave open ourselves until the code under test has opened it, so that the pair
        // does not hang up in between; raw mode so that bytes pass unchanged.
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        termios tio{};
        if (m_slave >= 0 && tcgetattr(m_slave, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_slave, TCSANOW, &tio);
        }
    }
    ~PseudoTerminal()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    PseudoTerminal(PseudoTerminal const &) = delete;
    PseudoTerminal &operator=(PseudoTerminal const &) = delete;

    bool isValid() const { return m_master >= 0 && m_slave >= 0 && !m_slavePath.isEmpty(); }
    QString slavePath() const { return m_slavePath; }

    // Everything the slave side has written so far (non-blocking).
    QByteArray readAvailable()
    {
        QByteArray result;
        char chunk[4096];
        for (;;) {
            ssize_t const n = ::read(m_master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            result.append(chunk, static_cast<int>(n));
        }
        return result;
    }

    bool write(QByteArray const &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n > 0)
                done += n;
        }
        return true;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
