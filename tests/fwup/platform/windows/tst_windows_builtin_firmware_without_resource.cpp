// An executable that carries no resource at all goes through the built-in firmware steps with only
// the message that the resource is not there.
#include "fwup/platform/windows/executable_resources.h"

#include "fwup/app/builtin_firmware_scan.h"
#include "fwup/firmware/filesystem_firmware_catalog.h"
#include "tests/support/message_capture.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs the built-in firmware steps in an executable without resource 666 and checks that they pass
// quietly. It first makes sure that the resource is really absent, then captures the messages of
// one full scan into an empty catalogue. The two searched folders and the absent resource must be
// reported in that order.
class TestWindowsBuiltinFirmwareWithoutResource : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheMissingResourceIsReported()
    {
        fwup::ExecutableResources const &resources = fwup::ExecutableResources::runningExecutable();
        QVERIFY(!resources.find(666, fwup::ExecutableResources::rawDataType));

        QTemporaryDir tmp;
        fwup::FilesystemFirmwareCatalog catalog{QDir(tmp.filePath("catalog"))};
        MessageCapture log;
        fwup::add_all_builtin_firmware_to_catalog(catalog);

        QString const folder = QCoreApplication::applicationDirPath() + "/firmware";
        QCOMPARE(log.debugLines(), (QStringList{"Looking for 'bundled' firmware in \":/firmware\"",
                                                "Looking for 'bundled' firmware in \"" + folder + "\"",
                                                "Firmware resource not present"}));
        // Equal lists mean that nothing was logged above debug level: a missing resource is no
        // warning.
        QCOMPARE(log.lines(), log.debugLines());
    }
};

QTEST_GUILESS_MAIN(TestWindowsBuiltinFirmwareWithoutResource)
#include "tst_windows_builtin_firmware_without_resource.moc"
