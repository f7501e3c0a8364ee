// The real program of the windows variant, run as a child in a temporary home: where its settings
// and logs land.
#include "tests/support/program_home.h"

#include <QtTest>

class TestWindowsProgram : public QObject
{
    Q_OBJECT

private slots:
    void settingsBesideTheDataDirectoryInTheLocalDataFolder();
};

void TestWindowsProgram::settingsBesideTheDataDirectoryInTheLocalDataFolder()
{
    QString const program = qEnvironmentVariable("TUU_BINARY_DIR") + "/bin/tavrion-update-utility-orvanel";
    ProgramHome home;
    QVERIFY(home.isValid());
    // A copy without a provisioning file beside it warns once its settings and log are set up.
    QString const copy = home.path("bin/tavrion-update-utility-orvanel");
    QVERIFY(QDir().mkpath(home.path("bin")));
    QVERIFY(QFile::copy(program, copy));

    QProcess process;
    process.setProcessEnvironment(home.environment());
    process.setWorkingDirectory(home.path());
    process.start(copy, QStringList());
    QVERIFY(process.waitForStarted(kHangGuardMs));
    QByteArray output;
    bool const warned = wait_for_output(process, output, "W - Provisioning file missing: \"");
    process.kill();
    QVERIFY(process.waitForFinished(kHangGuardMs));
    // What it wrote before it was killed.
    output += process.readAllStandardOutput();
    QVERIFY2(warned, output.constData());

    QString const tavrion = home.dataHome() + "/Tavrion";
    QCOMPARE(QDir(tavrion).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"Tavrion Update Utility", "Tavrion Update Utility.ini"}));
    QSettings const settings(tavrion + "/Tavrion Update Utility.ini", QSettings::IniFormat);
    QCOMPARE(settings.value("log_file_number").toString(), QString("0"));
    QCOMPARE(settings.value("last_log_file_path").toString(), tavrion + "/Tavrion Update Utility/log_0");
    QCOMPARE(settings.value("clean_shutdown").toString(), QString("false"));
    QCOMPARE(log_of_killed_run(read_file(tavrion + "/Tavrion Update Utility/log_0"), output), output);
    QVERIFY(!QFileInfo::exists(home.configHome() + "/Tavrion"));
}

QTEST_GUILESS_MAIN(TestWindowsProgram)
#include "tst_windows_program.moc"
