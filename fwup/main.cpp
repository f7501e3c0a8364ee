#include "fwup/ui/application_assembly.h"

#ifdef TUU_PLATFORM_WINDOWS
#include "fwup/platform/windows/windows_builtin_firmware.h"
#include "fwup/platform/windows/windows_settings_store.h"
#endif

int main(int argc, char *argv[])
{
#ifdef TUU_PLATFORM_WINDOWS
    fwup::PlatformStartup const platform{fwup::use_windows_settings_store, fwup::add_windows_builtin_firmware_to_catalog};
#else
    fwup::PlatformStartup const platform = fwup::desktop_platform_startup();
#endif
    return fwup::run_application(argc, argv, platform);
}
