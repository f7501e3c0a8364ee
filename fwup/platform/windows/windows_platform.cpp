// The windows build: its files beside the executable, a firmware package inside it, its settings in
// an INI file.
#include "fwup/platform/platform.h"

#include "fwup/platform/windows/executable_resources.h"
#include "fwup/platform/windows/windows_builtin_firmware.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace fwup {

QString Platform::resourceDirectory(QString const &applicationDirectory)
{
    return applicationDirectory;
}

std::unique_ptr<QTemporaryFile> Platform::carriedFirmwarePackage()
{
    return write_firmware_resource_to_temporary_file(ExecutableResources::runningExecutable());
}

QSettings::Format Platform::settingsFormat()
{
    return QSettings::IniFormat;
}

// An INI file named after the application in the "Tavrion" folder of the user's local
// application-data folder, beside the data directory.
void Platform::chooseSettingsFormat()
{
    QString folder = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0);
    // The settings store adds organisation and application again; a location of another shape is
    // used as it is.
    QString const ending = QStringLiteral("/Tavrion/") + QCoreApplication::applicationName();
    if (folder.endsWith(ending, Qt::CaseSensitive))
        folder.chop(ending.size());
    QSettings::setPath(settingsFormat(), QSettings::UserScope, folder);
    QSettings::setDefaultFormat(settingsFormat());
}

Platform::DirectoryRule Platform::fileLocationDirectoryRule()
{
    return {QStringLiteral("^[a-z]:\\\\[^<>:\"/|?*]*$"), "Dir of TVX file is not valid:"};
}

QVector<Platform::LicenceEntry> Platform::licenceEntries()
{
    return {{QStringLiteral("OpenSSL"), QStringLiteral(":/OpenSSL License.txt")}};
}

} // namespace fwup
