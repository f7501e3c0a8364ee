#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace fwup {

// Opening the files that settings and the data directory name. Whatever is found there may be a
// FIFO, whose open or read waits forever, a device that never ends, or a symbolic link leading a
// write to some other file; these open nothing but regular files, never wait while opening, and
// say why they refused.
struct RegularFile
{
    enum Status {
        Opened,
        Missing,
        // Cannot be opened as a file at all (no access, a folder).
        OpenFailed,
        // Exists but is not to be read: not a regular file, a symbolic link where none is taken, too
        // large.
        Refused,
    };
    enum Links { FollowLinks, RefuseLinks };

    Status status = Missing;
    // Why it was not opened, or why a write went elsewhere; for a log line, never a content.
    QString reason;

    // Opens path for reading into file when it is a regular file (through symbolic links only with
    // FollowLinks). file is left closed unless the status is Opened.
    static RegularFile openForReading(QFile &file, QString const &path, Links links = FollowLinks);

    // The whole content of a regular file of at most maxSize bytes.
    static RegularFile read(QString const &path, qint64 maxSize, QByteArray &content, Links links = FollowLinks);

    // Opens path for writing, truncated, creating it when missing, with extraMode added (Text). A
    // symbolic link in its place is removed and a fresh file made there (status Opened, with a reason
    // that says so): the file it led to is never touched. Anything else that is not a regular file
    // is Refused.
    static RegularFile openForWritingWithoutLinks(QFile &file, QString const &path,
                                                  QIODevice::OpenMode extraMode = QIODevice::NotOpen);

    // Replaces the regular file at path, or makes it, with content: written to a temporary file
    // beside it and renamed over it (QSaveFile), so a failed write leaves the previous content whole.
    // Opened once it is written. A symbolic link in its place is Refused and left alone, as is
    // anything else that is not a regular file: QSaveFile would write to what a link leads to.
    static RegularFile replaceWhole(QString const &path, QByteArray const &content);
};

} // namespace fwup
