#pragma once

namespace fwup {

class ExecutableResources;
class FirmwareCatalog;

// The built-in firmware of the Windows build, offered to the catalogue in this order: ":/firmware",
// the "firmware" folder beside the executable, then raw-data resource 666 of the executable.
void add_windows_builtin_firmware_to_catalog(FirmwareCatalog &catalog);

// Resource 666 through a temporary file, which is removed afterwards, unless the catalogue could not
// store what it holds: then it stays until the application object goes. Every failure ends in a debug
// message and leaves the catalogue as it was.
void add_firmware_resource_to_catalog(FirmwareCatalog &catalog, ExecutableResources const &resources);

} // namespace fwup
