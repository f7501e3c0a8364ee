#pragma once

#include "fwup/platform/operating_system.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace fwup {

// Opening the files that settings and the data directory name, and the one way the program writes
// its own. Whatever is found there may be a FIFO, whose open or read waits forever, a device that
// never ends, a symbolic link or a second name leading a write to some other file; these open and
// write nothing but regular files, never wait while opening, and say why they refused.
struct RegularFile : OperatingSystem::FileOutcome
{
    enum Links { FollowLinks, RefuseLinks };

    // Opens path for reading into file when it is a regular file (through symbolic links only with
    // FollowLinks). file is left closed unless the status is Opened.
    static RegularFile openForReading(QFile &file, QString const &path, Links links = FollowLinks);

    // The whole content of a regular file of at most maxSize bytes.
    static RegularFile read(QString const &path, qint64 maxSize, QByteArray &content, Links links = FollowLinks);

    // The one way a file of the program's own is written: always by a fresh file made beside it and
    // renamed over it, so a failed write leaves the previous content whole and nothing is ever written
    // into what was there. What is in its place is looked at just before the rename: a symbolic link,
    // a second name of another file (a hard link), a file of another user and anything that is not a
    // regular file are Refused (a folder: OpenFailed) and left as they are. The reason is for one log
    // line; Opened once the file is in place.
    using Writer = OperatingSystem::Writer;
    static RegularFile replaceWhole(QString const &path, QByteArray const &content);
    static RegularFile replaceWhole(QString const &path, Writer const &write);
    // The same where a symbolic link or a second name in its place is replaced too (Opened, with a
    // reason that says so); what it led to is never touched.
    enum InItsPlace { KeepLinks, ReplaceLinks };
    static RegularFile replaceWhole(QString const &path, QByteArray const &content, InItsPlace links);
    // For a Writer: why a write to the fresh file fell short (a full disk).
    static QString writeFailure(QIODevice &fresh);
    // For a Writer: writes all of data; empty, or the system's reason why it could not (no space).
    static QString writeAll(QIODevice &fresh, char const *data, qint64 size);

    // The same for a file written while the program runs (a log): an empty fresh file is put in its
    // place and left open in file, with extraMode added (Text). A symbolic link or a second name in
    // its place is replaced too (Opened, with a reason that says so); what it led to is never touched.
    static RegularFile openFresh(QFile &file, QString const &path, QIODevice::OpenMode extraMode = QIODevice::NotOpen);
};

} // namespace fwup
