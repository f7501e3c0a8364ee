/*
 * Probes numbered names beside a file, counting a dangling symbolic link as taken too, and tries a
 * single rename, giving up after 1000 taken names.
 */
#include "fwup/files/move_aside.h"

#include <QDir>
#include <QFileInfo>

namespace fwup {

QString move_aside(QString const &path, QString const &label)
{
    for (int number = 1; number <= 1000; ++number) {
        QString const aside = QStringLiteral("%1.%2-%3").arg(path, label).arg(number);
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        return QDir().rename(path, aside) ? aside : QString();
    }
    return QString();
}

} // namespace fwup
