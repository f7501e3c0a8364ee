// The desktop build: the program as its macOS bundle lays it out.
#include "fwup/platform/platform.h"

#include <QTemporaryFile>

namespace fwup {

QString Platform::resourceDirectory(QString const &applicationDirectory)
{
    // The bundle's resource folder, beside the folder of the executable.
    return applicationDirectory + QStringLiteral("/../Resources");
}

std::unique_ptr<QTemporaryFile> Platform::carriedFirmwarePackage()
{
    return nullptr;
}

QSettings::Format Platform::settingsFormat()
{
    return QSettings::NativeFormat;
}

void Platform::chooseSettingsFormat()
{
    QSettings::setDefaultFormat(settingsFormat());
}

Platform::DirectoryRule Platform::fileLocationDirectoryRule()
{
    return {QStringLiteral("^/[^:]*$"), "Path to TVX file is not valid:"};
}

QVector<Platform::LicenceEntry> Platform::licenceEntries()
{
    return {};
}

} // namespace fwup
