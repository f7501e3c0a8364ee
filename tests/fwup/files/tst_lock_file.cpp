// Lock files as QLockFile makes and honours them, taken without opening anything else in their place.
// The other programs are children of this test that hold a QLockFile of their own.
#include "fwup/files/lock_file.h"
#include "tests/support/hang_guard.h"
#include "tests/support/read_file.h"
#include "tests/support/special_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <iostream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using fwup::LockFile;

Q_DECLARE_METATYPE(LockFile::Result)

namespace {

// As another program: takes the lock with QLockFile, says so, and keeps it until its input ends.
int hold_lock_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QLockFile lock(QString::fromLocal8Bit(argv[2]));
    std::cout << (lock.tryLock(0) ? "locked" : "not locked") << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

// As another program: whether QLockFile takes the lock.
int try_lock_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QLockFile lock(QString::fromLocal8Bit(argv[2]));
    std::cout << (lock.tryLock(0) ? "locked" : "not locked") << std::endl;
    return 0;
}

// A lock in QLockFile's form naming pid and program.
QByteArray lock_naming(qint64 pid, QString const &program)
{
    return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
           + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
}

} // namespace

class TestLockFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void takenAndGivenBack();
    void inTheWayIsNamedAndLeftAlone_data();
    void inTheWayIsNamedAndLeftAlone();
    void heldByAnotherProgram();
    void lockOfAProgramThatIsGoneIsTakenOver_data();
    void lockOfAProgramThatIsGoneIsTakenOver();
    void lockBeingWrittenNamesNobody();
    void otherProgramsHonourIt();

private:
    // A child holding the lock at path with QLockFile; false when it could not take it.
    bool holdInChild(QProcess &child, QString const &path);

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
};

void TestLockFile::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("the.lock");
}

void TestLockFile::cleanup()
{
    m_dir.reset();
}

bool TestLockFile::holdInChild(QProcess &child, QString const &path)
{
    child.start(QCoreApplication::applicationFilePath(), {"--hold-lock", path});
    if (!child.waitForStarted(kHangGuardMs))
        return false;
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(kHangGuardMs))
        said += child.readAllStandardOutput();
    return said == "locked\n";
}

void TestLockFile::takenAndGivenBack()
{
    {
        LockFile lock(m_path);
        QCOMPARE(lock.tryLock(0), LockFile::Locked);
        QVERIFY(lock.isLocked());
        QList<QByteArray> const lines = read_file(m_path).split('\n');
        QCOMPARE(lines.value(0).toLongLong(), QCoreApplication::applicationPid());
        QCOMPARE(QString::fromUtf8(lines.value(1)), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(lines.value(2), QSysInfo::machineHostName().toUtf8());
        // A second lock of the same process is another holder, as with QLockFile.
        LockFile second(m_path);
        QCOMPARE(second.tryLock(0), LockFile::Held);
        QCOMPARE(second.holder().pid, QCoreApplication::applicationPid());
        QVERIFY(!second.holderIsGone());
        lock.unlock();
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(second.tryLock(0), LockFile::Locked);
    }
    QVERIFY(!QFileInfo::exists(m_path));
}

void TestLockFile::inTheWayIsNamedAndLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("named");

    QTest::newRow("FIFO") << "fifo" << "a FIFO";
    QTest::newRow("character device") << "device" << "a character device";
    QTest::newRow("socket") << "socket" << "a socket";
    QTest::newRow("folder") << "folder" << "a folder";
    QTest::newRow("folder two hours old") << "old folder" << "a folder";
    QTest::newRow("link to a FIFO") << "link to a fifo" << "a symbolic link to a FIFO";
    QTest::newRow("link to the zero device") << "link to zero" << "a symbolic link to a character device";
    QTest::newRow("link to a lock file") << "link to a lock" << "a symbolic link to a regular file";
    QTest::newRow("link to nothing") << "dangling" << "a symbolic link to nothing";
}

// Whatever waits in opening or never ends in reading is not opened: it is named, and stays as it is.
void TestLockFile::inTheWayIsNamedAndLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, named);

    QString const other = m_dir->filePath("other");
    if (kind == "device") {
        if (!make_device_node(m_path, 1, 5))
            QSKIP("a device node takes root");
    } else if (kind == "fifo") {
        QVERIFY(make_fifo(m_path));
    } else if (kind == "socket") {
        QVERIFY(make_socket(m_path));
    } else if (kind == "folder" || kind == "old folder") {
        QVERIFY(QDir().mkpath(m_path));
    } else if (kind == "link to a fifo") {
        QVERIFY(make_fifo(other) && make_symbolic_link(other, m_path));
    } else if (kind == "link to zero") {
        QVERIFY(make_symbolic_link("/dev/zero", m_path));
    } else if (kind == "link to a lock") {
        QVERIFY(write_file(other, lock_naming(999999999, "gone")) && make_symbolic_link(other, m_path));
    } else if (kind == "dangling") {
        QVERIFY(make_symbolic_link(other, m_path));
    }
    if (kind == "old folder") {
        struct timespec const times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 3600, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), times, 0), 0);
    }
    QFileInfo const before(m_path);

    LockFile lock(m_path);
    QCOMPARE(lock.tryLock(0), LockFile::InTheWay);
    QCOMPARE(lock.reason(), named);
    QVERIFY(!lock.isLocked());
    QFileInfo const after(m_path);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    if (kind == "link to a lock")
        QCOMPARE(read_file(other), lock_naming(999999999, "gone"));
    QVERIFY(!QFileInfo::exists(m_path + ".rmlock"));
}

// A lock another program holds stays its own, however old it is: QLockFile's lock on the open file,
// not its age, decides.
void TestLockFile::heldByAnotherProgram()
{
    QProcess child;
    QVERIFY(holdInChild(child, m_path));
    {
        LockFile lock(m_path);
        QCOMPARE(lock.tryLock(0), LockFile::Held);
        QCOMPARE(lock.holder().pid, child.processId());
        QCOMPARE(lock.holder().host, QSysInfo::machineHostName());
        QVERIFY(!lock.holderIsGone());

        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(lock.tryLock(0), LockFile::Held);
        QCOMPARE(lock.tryLock(50), LockFile::Held);
        QCOMPARE(read_file(m_path).split('\n').value(0).toLongLong(), child.processId());
    }
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(kHangGuardMs));
    LockFile lock(m_path);
    QCOMPARE(lock.tryLock(0), LockFile::Locked);
}

void TestLockFile::lockOfAProgramThatIsGoneIsTakenOver_data()
{
    QTest::addColumn<bool>("removalLeftBehind"); // a run killed while it took a lock over left its second lock

    QTest::newRow("its lock alone") << false;
    QTest::newRow("with the second lock of a run killed while taking it over") << true;
}

void TestLockFile::lockOfAProgramThatIsGoneIsTakenOver()
{
    QFETCH(bool, removalLeftBehind);

    // A process of the test's own that has ended, and been waited for.
    pid_t const pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    QVERIFY(pid > 0);
    QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    QVERIFY(write_file(m_path, lock_naming(pid, "true")));
    if (removalLeftBehind)
        QVERIFY(write_file(m_path + ".rmlock", lock_naming(pid, "true")));

    LockFile lock(m_path);
    QCOMPARE(lock.tryLock(0), LockFile::Locked);
    QCOMPARE(read_file(m_path).split('\n').value(0).toLongLong(), QCoreApplication::applicationPid());
    QVERIFY(!QFileInfo::exists(m_path + ".rmlock"));
}

// A run that just made its lock writes its name into it a moment later: until then it names nobody,
// and nobody takes it over.
void TestLockFile::lockBeingWrittenNamesNobody()
{
    QVERIFY(write_file(m_path, QByteArray::number(QCoreApplication::applicationPid()) + "\nbeing wri"));
    LockFile lock(m_path);
    QCOMPARE(lock.tryLock(0), LockFile::Held);
    QVERIFY(!lock.holder().known());
    QVERIFY(!lock.holderIsGone());
    QVERIFY(QFileInfo::exists(m_path));
}

void TestLockFile::otherProgramsHonourIt()
{
    auto const childTakes = [this] {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--try-lock", m_path});
        return child.waitForFinished(kHangGuardMs) && child.readAllStandardOutput() == "locked\n";
    };
    {
        LockFile lock(m_path);
        QCOMPARE(lock.tryLock(0), LockFile::Locked);
        // Made old, it still has its holder alive and locked.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(!childTakes());
        QVERIFY(lock.isLocked());
        QCOMPARE(read_file(m_path).split('\n').value(0).toLongLong(), QCoreApplication::applicationPid());
    }
    QVERIFY(childTakes());
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--hold-lock") == 0)
        return hold_lock_child(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--try-lock") == 0)
        return try_lock_child(argc, argv);
    QCoreApplication application(argc, argv);
    TestLockFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lock_file.moc"
