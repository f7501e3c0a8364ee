/*
 * Copies one embedded resource to disk by taking the resource steps in order, each relying on the
 * one before. The caller owns the resulting file object, and with it the file's lifetime.
 */
#include "fwup/platform/windows/windows_builtin_firmware.h"

#include "fwup/platform/windows/executable_resources.h"

#include <QDebug>

namespace fwup {

namespace {

constexpr quint16 firmwareResourceNumber = 666;

} // namespace

std::unique_ptr<QTemporaryFile> write_firmware_resource_to_temporary_file(ExecutableResources const &resources)
{
    ExecutableResources::Entry const *const entry =
        resources.find(firmwareResourceNumber, ExecutableResources::rawDataType);
    if (!entry) {
        qDebug() << "Firmware resource not present";
        return nullptr;
    }
    ExecutableResources::Data const *const data = resources.load(entry);
    void const *const bytes = data ? resources.lock(data) : nullptr;
    quint32 const size = resources.size(entry);
    // A null pointer is accepted only with size 0, so an empty resource still yields a file, an
    // empty one.
    if (!data || (!bytes && size > 0)) {
        qDebug() << "Failed to load resource";
        return nullptr;
    }

    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open()) {
        qDebug() << "Failed to open temp file for writing resource firmware to";
        return nullptr;
    }
    // A short write can also show only when the buffer is flushed.
    if (file->write(static_cast<char const *>(bytes), size) != qint64(size) || !file->flush()) {
        qDebug() << "Failed to write firmware resource to disk";
        file->remove();
        return nullptr;
    }
    // Closing keeps the file on disk under its name; destroying the QTemporaryFile removes it, so
    // the caller must hold the result while the file is read.
    file->close();
    qDebug() << "Successfully read and wrote firmware resource to temp file. Attempting parse.";
    return file;
}

} // namespace fwup
