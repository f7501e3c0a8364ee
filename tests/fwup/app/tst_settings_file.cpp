// The user's settings file read into the run's copy and stored back by the rules of the program's own
// files, in this process, beside other programs that write the same file through the settings store.
#include "fwup/app/settings_file.h"
#include "tests/support/hang_guard.h"
#include "tests/support/read_file.h"
#include "tests/support/special_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <iostream>
#include <string>

#include <sys/stat.h>

using fwup::SettingsFile;

namespace {

// As another program: holds the settings store's own lock of the file, until its input ends.
int hold_lock_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QLockFile lock(QString::fromLocal8Bit(argv[2]) + ".lock");
    std::cout << (lock.tryLock(0) ? "locked" : "not locked") << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

QVariant stored(QString const &path, QString const &key)
{
    return QSettings(path, QSettings::IniFormat).value(key);
}

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readAndStored();
    void changesOfAnotherProgramAreKept();
    void linkToSettingsIsWrittenWhereItLeads();
    void secondNameIsNotWrittenThrough();
    void lockHeldByAnotherProgramIsNotWaitedForEver();
    void peekChangesNothing();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
};

void TestSettingsFile::initTestCase()
{
    QCoreApplication::setOrganizationName("Tavrion");
    QCoreApplication::setApplicationName("Tavrion Update Utility");
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

void TestSettingsFile::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("config/Tavrion/Tavrion Update Utility.ini");
}

void TestSettingsFile::cleanup()
{
    m_dir.reset();
}

// The settings the run reads are the user's; what it sets reaches the user's file only on a store,
// in the store's own format.
void TestSettingsFile::readAndStored()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(write_file(m_path, "[General]\nlanguage=fr\nlog_file_number=2\n"));
    SettingsFile settings(m_path, QSettings::IniFormat);
    settings.load();
    QCOMPARE(settings.runOnly(), QString());
    QVERIFY(QSettings().fileName() != m_path);
    QCOMPARE(QSettings().value("language").toString(), QString("fr"));

    QSettings().setValue("log_file_number", 3);
    QSettings().setValue("window_geometry", QByteArray("\x01\x02geometry", 10));
    QCOMPARE(stored(m_path, "log_file_number").toInt(), 2);
    QString why;
    QVERIFY2(settings.store(why), qPrintable(why));
    QCOMPARE(stored(m_path, "log_file_number").toInt(), 3);
    QCOMPARE(stored(m_path, "language").toString(), QString("fr"));
    QCOMPARE(stored(m_path, "window_geometry").toByteArray(), QByteArray("\x01\x02geometry", 10));
    QVERIFY(!QFileInfo::exists(m_path + ".lock"));
    QCOMPARE(settings.takeWarnings(), QStringList());
}

// What another program writes to the file while the run goes on stays, and what the run removed is
// gone: only the run's own changes go over the file as it then is.
void TestSettingsFile::changesOfAnotherProgramAreKept()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(write_file(m_path, "[General]\na=1\nb=1\n"));
    SettingsFile settings(m_path, QSettings::IniFormat);
    settings.load();
    {
        QSettings other(m_path, QSettings::IniFormat);
        other.setValue("theirs", "kept");
        other.setValue("b", 2);
    }
    QSettings().setValue("ours", "added");
    QSettings().remove("a");
    QString why;
    QVERIFY2(settings.store(why), qPrintable(why));
    QSettings const result(m_path, QSettings::IniFormat);
    QCOMPARE(result.value("theirs").toString(), QString("kept"));
    QCOMPARE(result.value("ours").toString(), QString("added"));
    QCOMPARE(result.value("b").toInt(), 2);
    QVERIFY(!result.contains("a"));
}

// Settings kept elsewhere are written there: the link stays, what it leads to takes the changes.
void TestSettingsFile::linkToSettingsIsWrittenWhereItLeads()
{
    QString const mine = m_dir->filePath("mine/settings.ini");
    QVERIFY(QDir().mkpath(QFileInfo(mine).absolutePath()) && QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(write_file(mine, "[General]\nlanguage=es\n"));
    QVERIFY(make_symbolic_link(mine, m_path));
    SettingsFile settings(m_path, QSettings::IniFormat);
    settings.load();
    QCOMPARE(QSettings().value("language").toString(), QString("es"));
    QSettings().setValue("language", "ru");
    QString why;
    QVERIFY2(settings.store(why), qPrintable(why));
    QVERIFY(QFileInfo(m_path).isSymLink());
    QCOMPARE(QFileInfo(m_path).symLinkTarget(), mine);
    QCOMPARE(stored(mine, "language").toString(), QString("ru"));
}

// A second name, as a back-up made of hard links leaves, keeps what it held.
void TestSettingsFile::secondNameIsNotWrittenThrough()
{
    QString const backup = m_dir->filePath("backup.ini");
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QByteArray const before = "[General]\nlanguage=zh\n";
    QVERIFY(write_file(m_path, before));
    QVERIFY(make_second_name(m_path, backup));
    SettingsFile settings(m_path, QSettings::IniFormat);
    settings.load();
    QSettings().setValue("language", "ar");
    QString why;
    QVERIFY2(settings.store(why), qPrintable(why));
    QCOMPARE(stored(m_path, "language").toString(), QString("ar"));
    QCOMPARE(read_file(backup), before);
    QCOMPARE(QFileInfo(m_path).isSymLink(), false);
}

// Another program writing the same settings holds their lock: the store does not wait for it for
// ever, says who holds it and writes nothing, and the next store goes through once it is free.
void TestSettingsFile::lockHeldByAnotherProgramIsNotWaitedForEver()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QByteArray const before = "[General]\nlanguage=en\n";
    QVERIFY(write_file(m_path, before));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--hold-lock", m_path});
    QVERIFY(child.waitForStarted(kHangGuardMs));
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(kHangGuardMs))
        said += child.readAllStandardOutput();
    QCOMPARE(said, QByteArray("locked\n"));

    SettingsFile settings(m_path, QSettings::IniFormat);
    settings.load();
    QSettings().setValue("language", "fr");
    QString why;
    QVERIFY(!settings.store(why));
    QCOMPARE(why, QStringLiteral("their lock file \"%1.lock\" is held by process %2").arg(m_path).arg(child.processId()));
    QCOMPARE(read_file(m_path), before);
    QCOMPARE(settings.runOnly(), QString());

    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(kHangGuardMs));
    QVERIFY2(settings.store(why), qPrintable(why));
    QCOMPARE(stored(m_path, "language").toString(), QString("fr"));
}

// Read by the same rules for a second start: settings that parse give their values; a FIFO gives
// none and is not opened; nothing is written.
void TestSettingsFile::peekChangesNothing()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(write_file(m_path, "[General]\nlanguage=ar\n"));
    QFileInfo const before(m_path);
    SettingsFile::Values values;
    QVERIFY(SettingsFile::peek(m_path, QSettings::IniFormat, values));
    QCOMPARE(values.value("language").toString(), QString("ar"));
    QCOMPARE(QFileInfo(m_path).lastModified(), before.lastModified());
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(m_path).fileName()});

    QString const fifo = m_dir->filePath("fifo.ini");
    QVERIFY(make_fifo(fifo));
    FifoWatchdog watchdog(fifo);
    values.clear();
    QVERIFY(!SettingsFile::peek(fifo, QSettings::IniFormat, values));
    QVERIFY(values.isEmpty());
    QVERIFY(!watchdog.stop());
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--hold-lock") == 0)
        return hold_lock_child(argc, argv);
    QCoreApplication application(argc, argv);
    TestSettingsFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_file.moc"
