#include "fwup/platform/windows/windows_builtin_firmware.h"

#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/platform/windows/executable_resources.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTemporaryFile>

#include <memory>

namespace fwup {

namespace {

constexpr quint16 firmwareResourceNumber = 666;

} // namespace

void add_windows_builtin_firmware_to_catalog(FirmwareCatalog &catalog)
{
    add_builtin_firmware_to_catalog(QStringLiteral(":/firmware"), catalog);
    add_builtin_firmware_to_catalog(QCoreApplication::applicationDirPath() + QStringLiteral("/firmware"), catalog);
    add_firmware_resource_to_catalog(catalog, ExecutableResources::runningExecutable());
}

void add_firmware_resource_to_catalog(FirmwareCatalog &catalog, ExecutableResources const &resources)
{
    ExecutableResources::Entry const *const entry =
        resources.find(firmwareResourceNumber, ExecutableResources::rawDataType);
    if (!entry) {
        qDebug() << "Firmware resource not present";
        return;
    }
    ExecutableResources::Data const *const data = resources.load(entry);
    void const *const bytes = data ? resources.lock(data) : nullptr;
    quint32 const size = resources.size(entry);
    if (!data || (!bytes && size > 0)) {
        qDebug() << "Failed to load resource";
        return;
    }

    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open()) {
        qDebug() << "Failed to open temp file for writing resource firmware to";
        return;
    }
    // A short write can also show only when the buffer is flushed.
    if (file->write(static_cast<char const *>(bytes), size) != qint64(size) || !file->flush()) {
        qDebug() << "Failed to write firmware resource to disk";
    } else {
        QString const path = file->fileName();
        file->close();
        qDebug() << "Successfully read and wrote firmware resource to temp file. Attempting parse.";
        int refused = 0;
        add_firmware_file_to_catalog(path, catalog, &refused);
        // What the catalogue could not store it offers from this file for the rest of the run.
        if (refused > 0 && QCoreApplication::instance()) {
            file->setParent(QCoreApplication::instance());
            file.release();
            return;
        }
    }
    file->remove();
}

} // namespace fwup
