#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace fwup {

// What the program asks of the operating system itself. The build compiles the POSIX implementation
// (fwup/platform/posix) on Unix, whichever the variant, and one made of Qt's own calls
// (fwup/platform/portable) elsewhere.
class OperatingSystem
{
public:
    OperatingSystem() = delete;

    struct FileOutcome
    {
        enum Status {
            Opened,
            Missing,
            // Cannot be opened as a file at all (no access, a folder).
            OpenFailed,
            // Exists but is not to be read or replaced: not a regular file, a symbolic link where none is
            // taken, a second name, another user's file, too large.
            Refused,
        };

        Status status = Missing;
        // Why it was not opened, or why a write went elsewhere; for a log line, never a content.
        QString reason;
    };
    using Writer = std::function<QString(QIODevice &fresh)>; // empty, or why it could not write

    // Opens path for reading into file, without waiting, when it is a regular file (through a
    // symbolic link unless refuseLinks).
    static FileOutcome openRegularForReading(QFile &file, QString const &path, bool refuseLinks);
    // Puts a fresh file made beside path, written by write, in its place by a rename, or an empty one
    // left open in keepOpen with keepMode added. What is in its place is looked at just before:
    // anything but a regular file of the program's own is left as it is, a link or a second name
    // replaced only with replaceLinks.
    static FileOutcome replaceFile(QString const &path, Writer const &write, bool replaceLinks, QFile *keepOpen,
                                   QIODevice::OpenMode keepMode);

    // What is at path, for a log line: "a regular file", "a folder", "a FIFO", "a character device",
    // "a block device", "a socket", or for a symbolic link "a symbolic link to " and what it leads
    // to ("... to nothing" when it leads nowhere); empty when nothing is there, and "something that
    // cannot be looked at (<why>)" where it cannot be told.
    static QString whatIsAt(QString const &path);

    // Lock files in the form QLockFile makes and honours. A fresh one is made at path, never through
    // a link, holding content and locked against removal for as long as `held` keeps it open: Opened;
    // Refused when something is at path already; OpenFailed with the system's reason (a full disk, a
    // folder that cannot be written), nothing left behind.
    static FileOutcome createLockFile(QString const &path, QByteArray const &content, QFile &held);
    // Removes the regular file at path unless a process keeps it locked; whether it was removed.
    static bool removeUnlockedLockFile(QString const &path);
    // The file name of the executable that process pid runs; empty where that cannot be told.
    static QString processName(qint64 pid);

    // Why no file of `size` bytes can be made at probePath just now (a full disk), as the system says
    // it; empty when one can, and when the folder is not to be written at all (read-only, no permission).
    static QString whyNoFileCanBeMade(QString const &probePath, int size);
    // Whether no process `pid` runs on this machine; false where that cannot be told.
    static bool processHasEnded(qint64 pid);

    // Takes over SIGTERM, SIGINT and SIGHUP, each then written to a pipe that neither waits nor is
    // inherited, and gives the pipe's read end; the same end while they are taken. -1, with why in
    // whyNot, when they cannot be taken over. Once one waits unread, a second ends the program at once.
    static int catchTerminationSignals(QString *whyNot = nullptr);
    // The name of the first of the signals waiting in the pipe ("SIGTERM", "signal 10"), all of them
    // read; empty when none waits. From then on the signals only go to the pipe.
    static QString readTerminationSignals();
    // Gives the signals back to their handlers from before and closes the pipe.
    static void releaseTerminationSignals();
};

} // namespace fwup
