#include "fwup/app/application_startup.h"
#include "fwup/device/provisioning.h"
#include "fwup/firmware/application_configuration.h"
#include "fwup/firmware/detector_support.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(
        QCoreApplication::translate("Application Name", "Tavrion Update Utility"));
    fwup::ApplicationStartup startup(application);

    fwup::Provisioning::instance().load(fwup::Provisioning::defaultFilePath());

    fwup::ApplicationConfiguration const configuration{startup.dataDirectory(), startup.updateServerUrl(), true};
    fwup::for_each_supported_detector([&configuration](fwup::DetectorSupportFunction const &support) {
        support(configuration);
    });

    QMainWindow window;
    QVariant const geometry = startup.settings().value("window_geometry");
    if (geometry.isValid())
        window.restoreGeometry(geometry.toByteArray());
    window.show();

    int const exitCode = application.exec();
    startup.shutDown(window.saveGeometry());
    return exitCode;
}
