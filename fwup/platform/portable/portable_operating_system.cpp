/*
 * Implements the operating system calls with Qt alone, for systems without the POSIX
 * implementation. The file calls first look at the path through QFileInfo, then open, replace or
 * remove, and report through FileReasons. Look and action are separate steps, so where a fresh
 * file must be made, NewOnly lets the open itself fail if something has appeared in between. The
 * calls about processes, disk space and signals give the answer that stands for "cannot be told"
 * or "not supported".
 */
#include "fwup/platform/operating_system.h"

#include "fwup/platform/file_reasons.h"

#include <QFileInfo>
#include <QSaveFile>

namespace fwup {

using Outcome = OperatingSystem::FileOutcome;

Outcome OperatingSystem::openRegularForReading(QFile &file, QString const &path, bool refuseLinks)
{
    QFileInfo const info(path);
    // Asked before exists(), which follows links: a link to nothing is refused here, but counts as
    // Missing when links are allowed.
    if (refuseLinks && info.isSymLink())
        return FileReasons::outcome(Outcome::Refused, FileReasons::symbolicLink());
    if (!info.exists())
        return FileReasons::outcome(Outcome::Missing);
    if (info.isDir())
        return FileReasons::outcome(Outcome::OpenFailed, FileReasons::folder());
    if (!info.isFile())
        return FileReasons::outcome(Outcome::Refused, FileReasons::notRegular());
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileReasons::outcome(Outcome::OpenFailed, file.errorString());
    return FileReasons::outcome(Outcome::Opened);
}

Outcome OperatingSystem::replaceFile(QString const &path, Writer const &write, bool replaceLinks, QFile *keepOpen,
                                     QIODevice::OpenMode keepMode)
{
    QFileInfo const existing(path);
    // Kept in a variable because the link may be removed below, while the answer is still needed
    // for the later branches and the reason.
    bool const link = existing.isSymLink();
    if (link && !replaceLinks)
        return FileReasons::outcome(Outcome::Refused, FileReasons::symbolicLink());
    // The link itself has to go first, since QSaveFile would follow it and replace the file it
    // leads to.
    if (link && !QFile::remove(path))
        return FileReasons::outcome(Outcome::Refused, FileReasons::symbolicLink() + QStringLiteral(" that cannot be removed"));
    if (!link && existing.exists() && !existing.isFile())
        return existing.isDir() ? FileReasons::outcome(Outcome::OpenFailed, FileReasons::folder())
                                : FileReasons::outcome(Outcome::Refused, FileReasons::notRegular());
    // Only a link is reported: QFileInfo has no link count, so a second name goes unnoticed here.
    QString const replaced = link ? FileReasons::replacedLink() : QString();
    if (keepOpen) {
        // A fresh file, so that a second name of the old one keeps its content.
        if (!link && existing.exists() && !QFile::remove(path))
            return FileReasons::outcome(Outcome::OpenFailed, QStringLiteral("the old file cannot be removed"));
        keepOpen->setFileName(path);
        // NewOnly makes the open fail if another file has taken the place since the removal. write
        // is not called on this branch; the caller fills the file through keepOpen.
        if (!keepOpen->open(QIODevice::WriteOnly | QIODevice::NewOnly | keepMode))
            return FileReasons::outcome(Outcome::OpenFailed, keepOpen->errorString());
        return FileReasons::outcome(Outcome::Opened, replaced);
    }
    // Writes to a temporary file beside path that takes its place in commit(), so the old content
    // stays until the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return FileReasons::outcome(Outcome::OpenFailed, file.errorString());
    // Without a writer the result is an empty file.
    QString const failed = write ? write(file) : QString();
    if (!failed.isEmpty()) {
        // Discards the temporary file; whatever regular file was at path stays as it was.
        file.cancelWriting();
        return FileReasons::outcome(Outcome::OpenFailed, failed);
    }
    // Write errors that the writer did not notice, such as a full disk, show here at the latest.
    if (!file.commit())
        return FileReasons::outcome(Outcome::OpenFailed, file.errorString());
    return FileReasons::outcome(Outcome::Opened, replaced);
}

QString OperatingSystem::whatIsAt(QString const &path)
{
    QFileInfo const info(path);
    // Tested first because the other questions follow the link: a link to a folder would be called
    // "a folder", and one to nothing would give an empty text.
    if (info.isSymLink())
        return FileReasons::symbolicLink()
               + (!info.exists() ? QStringLiteral(" to nothing")
                  : info.isDir() ? QStringLiteral(" to ") + FileReasons::folder()
                  : info.isFile() ? QStringLiteral(" to ") + FileReasons::regularFile()
                                  : QStringLiteral(" to something that is not a file"));
    if (!info.exists())
        return QString();
    if (info.isDir())
        return FileReasons::folder();
    return info.isFile() ? FileReasons::regularFile() : QStringLiteral("something that is not a file");
}

Outcome OperatingSystem::createLockFile(QString const &path, QByteArray const &content, QFile &held)
{
    // held may still have an earlier file open, and an open QFile takes no new name.
    held.close();
    QFileInfo const existing(path);
    // exists() is false for a link that leads nowhere, hence the second question.
    if (existing.exists() || existing.isSymLink())
        return FileReasons::outcome(Outcome::Refused);
    held.setFileName(path);
    // Creation can fail although the check above found nothing. If a file is there now, another
    // process was quicker and the outcome is Refused; otherwise the system's reason is given.
    if (!held.open(QIODevice::ReadWrite | QIODevice::NewOnly))
        return QFileInfo::exists(path) ? FileReasons::outcome(Outcome::Refused)
                                       : FileReasons::outcome(Outcome::OpenFailed, held.errorString());
    // flush() empties QFile's buffer, so that a full disk shows here and not at a later close. The
    // reason is taken before close() and remove(), which can reset it.
    if (held.write(content) != content.size() || !held.flush()) {
        Outcome const failed = FileReasons::outcome(Outcome::OpenFailed, held.errorString());
        held.close();
        held.remove();
        return failed;
    }
    return FileReasons::outcome(Outcome::Opened);
}

// The lock's holder keeps it open, which keeps it from being removed where files are opened without
// sharing their removal.
bool OperatingSystem::removeUnlockedLockFile(QString const &path)
{
    QFileInfo const info(path);
    // isFile() is also true for a link to a file, so links are ruled out separately.
    return info.isFile() && !info.isSymLink() && QFile::remove(path);
}

QString OperatingSystem::processName(qint64 pid)
{
    // An empty name tells the caller that it cannot be told.
    Q_UNUSED(pid)
    return QString();
}

QString OperatingSystem::whyNoFileCanBeMade(QString const &probePath, int size)
{
    // No probe is made; the empty answer is the same as when a file can be made.
    Q_UNUSED(probePath)
    Q_UNUSED(size)
    return QString();
}

bool OperatingSystem::processHasEnded(qint64 pid)
{
    // False covers "cannot be told", so a caller must not take it as proof that the process runs.
    Q_UNUSED(pid)
    return false;
}

int OperatingSystem::catchTerminationSignals(QString *whyNot)
{
    // whyNot is optional and null by default.
    if (whyNot)
        *whyNot = QStringLiteral("not supported on this system");
    return -1;
}

QString OperatingSystem::readTerminationSignals()
{
    // No pipe is ever given out here, so no signal can be waiting.
    return QString();
}

void OperatingSystem::releaseTerminationSignals() {}

} // namespace fwup
