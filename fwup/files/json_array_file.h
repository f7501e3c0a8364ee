#pragma once

#include "fwup/files/regular_file.h"

#include <QJsonArray>
#include <QString>
#include <QtGlobal>

namespace fwup {

// A file of the program's own in the data directory that holds one JSON array, read and replaced
// whole; `noun` names it in the warnings ("serial-number record file"). GUI thread only.
//
// Only a regular file of at most `maxSize` bytes, never through a symbolic link, is read or written;
// anything else is left alone. A file that does not parse as a JSON array (cut short, a zero byte
// inside, trailing bytes, not an array) is damaged: the complete entries before the damage are still
// used, and the next replacement keeps the file as "<file>.unreadable-<n>" before it writes a new one
// holding what it is given. Each of these is warned about once, until it changes.
struct JsonArrayFile
{
    RegularFile::Status status = RegularFile::Missing;
    // Why it cannot be used whole; empty when it can, or is missing.
    QString problem;
    // Read, but not an array as the program writes it: kept aside before it is replaced.
    bool damaged = false;
    // The text up to its first zero byte is a JSON array.
    bool isArray = false;
    // Its entries; of a damaged file, those before the damage.
    QJsonArray entries;

    // The file at path as it is now, once the temporary files that saves killed before they
    // committed left beside it are removed.
    static JsonArrayFile read(QString const &path, qint64 maxSize, QString const &noun);
    // Replaces the file this was read from with `replacement`, atomically (a failed write leaves the
    // previous content whole); a file that could not be read is not replaced.
    void replace(QString const &path, QJsonArray const &replacement, QString const &noun) const;
};

} // namespace fwup
