#pragma once

#include <QTemporaryFile>

#include <memory>

namespace fwup {

class ExecutableResources;

// Raw-data resource 666 of the executable, written whole to a temporary file for the parsers. Null,
// after a debug message that names the step, when the resource is not there or cannot be loaded, or
// when the file cannot be opened or written (nothing is left behind then).
std::unique_ptr<QTemporaryFile> write_firmware_resource_to_temporary_file(ExecutableResources const &resources);

} // namespace fwup
