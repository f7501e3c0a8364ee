#include "fwup/files/lock_file.h"

#include "fwup/files/regular_file.h"

#include "fwup/platform/file_reasons.h"
#include "fwup/platform/operating_system.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>
#include <QThread>

namespace fwup {

namespace {

// A lock file holds five short lines.
qint64 const maxLockSize = 4096;

// Tries within one attempt: a lock removed or taken over by another run meanwhile is looked at again.
int const passes = 3;

QString own_program_name()
{
    QString const name = OperatingSystem::processName(QCoreApplication::applicationPid());
    return name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : name;
}

// QLockFile's lines: process number, program, host, machine and boot.
QByteArray lock_content()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + own_program_name().toUtf8() + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
           + QSysInfo::bootUniqueId() + '\n';
}

} // namespace

LockFile::LockFile(QString const &path, int staleMs) : m_path(path), m_staleMs(staleMs) {}

LockFile::~LockFile()
{
    unlock();
}

LockFile::Result LockFile::tryLock(int timeoutMs)
{
    QDeadlineTimer const deadline(qMax(0, timeoutMs));
    for (;;) {
        Result const result = attempt();
        if (result != Held || deadline.hasExpired())
            return result;
        QThread::msleep(quint64(qBound<qint64>(1, deadline.remainingTime(), 20)));
    }
}

void LockFile::unlock()
{
    if (!isLocked())
        return;
    // Removed while still locked, so that nobody takes it over in between.
    QFile::remove(m_path);
    m_file.close();
}

LockFile::Result LockFile::attempt()
{
    if (isLocked())
        return Locked;
    for (int pass = 0; pass < passes; ++pass) {
        m_holder = Holder();
        m_hostId.clear();
        m_bootId.clear();
        m_reason.clear();
        OperatingSystem::FileOutcome const made = OperatingSystem::createLockFile(m_path, lock_content(), m_file);
        if (made.status == OperatingSystem::FileOutcome::Opened)
            return Locked;
        if (made.status != OperatingSystem::FileOutcome::Refused) {
            m_reason = made.reason;
            return Failed;
        }
        QString const inPlace = OperatingSystem::whatIsAt(m_path);
        if (inPlace.isEmpty())
            continue;
        if (inPlace != FileReasons::regularFile()) {
            m_reason = inPlace;
            return InTheWay;
        }
        QByteArray content;
        RegularFile const read = RegularFile::read(m_path, maxLockSize, content, RegularFile::RefuseLinks);
        if (read.status == RegularFile::Missing)
            continue;
        QList<QByteArray> const lines = content.split('\n');
        // Complete lines only: one still being written names nobody yet.
        if (lines.size() >= 4) {
            bool number = false;
            qint64 const pid = lines.at(0).toLongLong(&number);
            if (number && pid > 0) {
                m_holder.pid = pid;
                m_holder.program = QString::fromUtf8(lines.at(1));
                m_holder.host = QString::fromUtf8(lines.at(2));
                m_hostId = lines.size() > 4 ? lines.at(3) : QByteArray();
                m_bootId = lines.size() > 5 ? lines.at(4) : QByteArray();
            }
        }
        if (!isStale() || !removeStale())
            return Held;
    }
    return Held;
}

bool LockFile::sameHost() const
{
    if (!m_hostId.isEmpty())
        return m_hostId == QSysInfo::machineUniqueId();
    return m_holder.host.isEmpty() || m_holder.host == QSysInfo::machineHostName();
}

bool LockFile::holderIsGone() const
{
    if (!m_holder.known() || !sameHost())
        return false;
    if (!m_bootId.isEmpty() && m_bootId != QSysInfo::bootUniqueId())
        return true;
    if (OperatingSystem::processHasEnded(m_holder.pid))
        return true;
    // The number now belongs to another program.
    QString const running = OperatingSystem::processName(m_holder.pid);
    return !running.isEmpty() && running != QFileInfo(m_holder.program).fileName();
}

bool LockFile::isStale() const
{
    if (holderIsGone())
        return true;
    qint64 const age = QFileInfo(m_path).lastModified().msecsTo(QDateTime::currentDateTimeUtc());
    return m_staleMs > 0 && qAbs(age) > m_staleMs;
}

// As QLockFile, only under a second lock beside it, so that two runs never both remove it (one of
// them the other's fresh lock); one that cannot be made leaves it as it is.
bool LockFile::removeStale()
{
    QFile removal;
    QString const removalPath = m_path + QStringLiteral(".rmlock");
    for (int pass = 0; pass < passes; ++pass) {
        OperatingSystem::FileOutcome const made =
            OperatingSystem::createLockFile(removalPath, lock_content(), removal);
        if (made.status == OperatingSystem::FileOutcome::Opened)
            break;
        // Left by a run that was killed while it removed a lock: nobody keeps it locked.
        if (made.status != OperatingSystem::FileOutcome::Refused || !OperatingSystem::removeUnlockedLockFile(removalPath))
            return false;
    }
    if (!removal.isOpen())
        return false;
    bool const removed = OperatingSystem::removeUnlockedLockFile(m_path);
    QFile::remove(removalPath);
    removal.close();
    return removed;
}

} // namespace fwup
