// Where the Windows settings store puts its INI file, with the standard locations of this test's
// home (XDG_DATA_HOME is a folder of the build tree, see tuu_add_test).
#include "fwup/platform/platform.h"

#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

class TestWindowsSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void iniFileLiesBesideTheDataDirectory_data();
    void iniFileLiesBesideTheDataDirectory();
};

void TestWindowsSettingsStore::iniFileLiesBesideTheDataDirectory_data()
{
    QTest::addColumn<QString>("organisation");
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("file");  // below the local application-data folder

    QTest::newRow("the program's names") << "Tavrion" << "Tavrion Update Utility" << "Tavrion/Tavrion Update Utility.ini";
    QTest::newRow("another application") << "Tavrion" << "Other Tool" << "Tavrion/Other Tool.ini";
    // A first location without the ending "/Tavrion/" and the application name is used unchanged.
    QTest::newRow("organisation in other letter case")
        << "tavrion" << "Tavrion Update Utility" << "tavrion/Tavrion Update Utility/tavrion/Tavrion Update Utility.ini";
    QTest::newRow("another organisation")
        << "Other" << "Tavrion Update Utility" << "Other/Tavrion Update Utility/Other/Tavrion Update Utility.ini";
}

void TestWindowsSettingsStore::iniFileLiesBesideTheDataDirectory()
{
    QFETCH(QString, organisation);
    QFETCH(QString, application);
    QFETCH(QString, file);

    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    QString const dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    QCOMPARE(QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0),
             dataHome + "/" + organisation + "/" + application);

    fwup::Platform::chooseSettingsFormat();
    QString const expected = dataHome + "/" + file;
    QFile::remove(expected);
    {
        QSettings settings;
        QCOMPARE(settings.format(), QSettings::IniFormat);
        QCOMPARE(settings.fileName(), expected);
        settings.setValue("log_file_number", 2);
    }
    QSettings written(expected, QSettings::IniFormat);
    QCOMPARE(written.value("log_file_number").toInt(), 2);
    QVERIFY(QFile::remove(expected));
}

QTEST_GUILESS_MAIN(TestWindowsSettingsStore)
#include "tst_windows_settings_store.moc"
