/*
 * Scans one folder, hidden files included, and deletes the files whose names have the form of an
 * unfinished save; one that cannot be removed is passed over and not counted.
 */
#include "fwup/files/save_file_leftovers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace fwup {

int remove_save_file_leftovers(QDir const &directory, QString const &finalNamePattern)
{
    // Six letters with a small one somewhere and a capital after the first place.
    QRegularExpression const leftover(
        QStringLiteral("^(?:%1)\\.(?=[A-Za-z]*[a-z])[A-Za-z](?=[A-Za-z]*[A-Z])[A-Za-z]{5}$").arg(finalNamePattern));
    int removed = 0;
    QFileInfoList const entries = directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (QFileInfo const &entry : entries) {
        // For the final name "a.json", "a.json.bCdefg" matches, while "a.json.Cdefgh" has no
        // capital after its first letter and stays.
        if (!leftover.match(entry.fileName()).hasMatch())
            continue;
        if (QFile::remove(entry.absoluteFilePath())) {
            qDebug() << "Removed the leftover of an unfinished save" << entry.absoluteFilePath();
            ++removed;
        }
    }
    return removed;
}

} // namespace fwup
