#include "fwup/platform/windows/windows_settings_store.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

namespace fwup {

void use_windows_settings_store()
{
    QString folder = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0);
    // The settings store adds organisation and application again; a location of another shape is
    // used as it is.
    QString const ending = QStringLiteral("/Tavrion/") + QCoreApplication::applicationName();
    if (folder.endsWith(ending, Qt::CaseSensitive))
        folder.chop(ending.size());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

} // namespace fwup
