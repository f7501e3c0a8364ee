/*
 * Derives the shipped files' paths from the variant's resourceDirectory. The application object
 * must exist first, since applicationDirPath() depends on it.
 */
#include "fwup/platform/platform.h"

#include <QCoreApplication>

namespace fwup {

QStringList Platform::builtinFirmwareFolders()
{
    return {QStringLiteral(":/firmware"),
            resourceDirectory(QCoreApplication::applicationDirPath()) + QStringLiteral("/firmware")};
}

QString Platform::provisioningFile()
{
    return resourceDirectory(QCoreApplication::applicationDirPath()) + QStringLiteral("/provisioning.json");
}

} // namespace fwup
