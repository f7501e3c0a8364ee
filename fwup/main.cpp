#include "fwup/app/application_startup.h"
#include "fwup/device/provisioning.h"
#include "fwup/firmware/application_configuration.h"
#include "fwup/firmware/detector_support.h"

#ifdef TUU_PLATFORM_WINDOWS
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/platform/windows/windows_builtin_firmware.h"
#include "fwup/platform/windows/windows_settings_store.h"
#endif

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(
        QCoreApplication::translate("Application Name", "Tavrion Update Utility"));
#ifdef TUU_PLATFORM_WINDOWS
    fwup::ApplicationStartup startup(application, fwup::use_windows_settings_store);
    fwup::FilesystemFirmwareCatalog catalog(QDir(startup.dataDirectory().absolutePath() + "/catalog"));
#else
    fwup::ApplicationStartup startup(application);
#endif

    fwup::Provisioning::instance().load(fwup::Provisioning::defaultFilePath());

    fwup::ApplicationConfiguration const configuration{startup.dataDirectory(), startup.updateServerUrl(), true};
    fwup::for_each_supported_detector([&configuration](fwup::DetectorSupportFunction const &support) {
        support(configuration);
    });
#ifdef TUU_PLATFORM_WINDOWS
    fwup::add_windows_builtin_firmware_to_catalog(catalog);
#endif

    QMainWindow window;
    QVariant const geometry = startup.settings().value("window_geometry");
    if (geometry.isValid())
        window.restoreGeometry(geometry.toByteArray());
    window.show();

    int const exitCode = application.exec();
    startup.shutDown(window.saveGeometry());
    return exitCode;
}
