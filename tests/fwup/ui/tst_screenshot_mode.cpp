// The picture chain of screenshot mode run in the window of a real workflow: the Orvanel family
// registered as main registers it, a simulated unit on the simulator's hidapi bus, the program's
// catalogues and translator. What the pages show once the chain is over.
#include "fwup/ui/application_assembly.h"
#include "fwup/ui/main_window.h"
#include "tests/support/fresh_provisioning.h"
#include "tests/support/hang_guard.h"
#include "tests/support/orvanel_family.h"
#include "tests/support/plugin_registries.h"

#include "fwup/app/firmware_update_state_machine.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "fwup/firmware/firmware_file_parser.h"
#include "fwup/firmware/firmware_registries.h"

#include "tools/detector-sim/hidapi_bus.h"
#include "tools/detector-sim/sim_configuration.h"
#include "tools/package-builder/package_builder.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <memory>

using Machine = fwup::FirmwareUpdateStateMachine;

class TestScreenshotMode : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { clear_plugin_registries(); }

    void pagesShowTheUnitOnceTheChainIsOver();
};

namespace {

template <typename T = QWidget>
T *child(QWidget const &window, char const *name)
{
    T *const found = window.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// The change goes to the application, which passes it on to its windows.
void deliver_language_change()
{
    for (int step = 0; step < 3; ++step)
        QCoreApplication::sendPostedEvents();
}

} // namespace

// A unit at 3.1.3 with the built-in 3.1.3 package: up to date, nothing to restore. The chain
// shows sample versions; afterwards every language shows the unit's own, and the restore page
// says that it has nothing to offer.
void TestScreenshotMode::pagesShowTheUnitOnceTheChainIsOver()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write_fresh_provisioning(dir.filePath("provisioning.json")));
    QVERIFY(fwup::Provisioning::instance().load(dir.filePath("provisioning.json")));
    detector_sim::SimConfiguration bus;
    QString error;
    QVERIFY2(detector_sim::SimConfiguration::fromJson(
                 R"({"provisioningFile": "provisioning.json", "devices": [{"softwareVersion": "3.1.3-0"}]})", dir.path(),
                 bus, error),
             qPrintable(error));
    detector_sim::hidapi_bus().configure(bus);

    clear_plugin_registries();
    register_detector_support(QDir(dir.path()));
    QVERIFY(QDir(dir.path()).mkpath("catalog"));
    fwup::FilesystemFirmwareCatalog catalog(QDir(dir.filePath("catalog")));
    QString const package = dir.filePath("orvanel600.tvb");
    QVERIFY(write_orvanel_package(package, "TRNWCBM1", {3, 1, 3}, package_builder::sim_image(3, 1, 3, 0, 2000)));
    for (auto const &parser : fwup::global_firmware_file_parser_registry()) {
        for (fwup::FirmwareInfo const &record : parser->parseFile(package))
            QVERIFY(catalog.addOrUpdateFirmware(record));
    }

    Machine machine(catalog);
    fwup::MainWindow window(machine, catalog);
    int count = 0;
    fwup::Translation const *const table = fwup::translation_table(&count);
    QTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QVERIFY(fwup::load_translation("en", &translator, &window));
    window.show();
    QVERIFY2(QTest::qWaitFor([&] { return machine.currentState() == Machine::AWAIT_FIRMWARE_SELECTION; }, kHangGuardMs),
             qPrintable(Machine::stateToString(machine.currentState())));

    QString const working = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The chain's last two languages, begun as the start-up begins it; each picture takes its time.
    fwup::Translation const *const first = &table[count - 2];
    window.setScreenshotMode(true);
    QVERIFY(fwup::load_translation(QLatin1String(first->code), &translator, &window));
    QTimer::singleShot(0, [&] { fwup::take_screenshots_for_translation(&window, &translator, first); });
    QString const last = QStringLiteral("tuu_%1_11.png").arg(QLatin1String(table[count - 1].code));
    bool const shot = QTest::qWaitFor([&] { return QFileInfo::exists(dir.filePath(last)); }, kHangGuardMs);
    QDir::setCurrent(working);
    QVERIFY(shot);
    QCOMPARE(QDir(dir.path()).entryList({"tuu_*.png"}, QDir::Files).size(), 2 * 12);
    // The chain's languages were for the pictures: the one loaded before it stays stored.
    QCOMPARE(QSettings().value("language").toString(), QString("en"));

    auto *const version = child<QLabel>(window, "upToDatePageCurrentVersionLabel");
    auto const seen = [&] {
        return window.stackedWidget()->currentWidget()->objectName() + ": " + version->text();
    };
    QStringList shown{seen()};
    QVERIFY(fwup::load_translation("es", &translator, &window));
    deliver_language_change();
    shown << seen();

    window.onMoreOptionsButtonClicked();
    auto const headings = [&] {
        return QStringLiteral("%1: list heading %2, none heading %3")
            .arg(window.stackedWidget()->currentWidget()->objectName())
            .arg(child(window, "labelRestoreAPreviousUpdateVersion")->isHidden() ? "hidden" : "shown")
            .arg(child(window, "labelNoPreviousUpdateVersionsAvailable")->isHidden() ? "hidden" : "shown");
    };
    shown << headings();
    QVERIFY(fwup::load_translation("fr", &translator, &window));
    deliver_language_change();
    shown << headings();
    QCoreApplication::removeTranslator(&translator);

    QStringList const expected{
        "pageDetectorUpToDate: 当前软件版本：3.1.3",
        "pageDetectorUpToDate: Versión actual del software: 3.1.3",
        "pageRestoreAPreviousVersion: list heading hidden, none heading shown",
        "pageRestoreAPreviousVersion: list heading hidden, none heading shown",
    };
    QVERIFY2(shown == expected, qPrintable("\n" + shown.join('\n') + "\ninstead of\n" + expected.join('\n')));
}

QTEST_MAIN(TestScreenshotMode)
#include "tst_screenshot_mode.moc"
