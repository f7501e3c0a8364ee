// The real program as a child process, each run in its own temporary home.
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_watch.h"
#include "tests/support/fresh_provisioning.h"
#include "tests/support/program_home.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/special_files.h"
#include "tests/support/x_session.h"

#include "fwup/app/application_startup.h"
#include "fwup/platform/platform.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString const programName = "tavrion-update-utility-orvanel";

// With no file beside the copied program, every run warns about the missing provisioning file once
// its start-up is done: that line tells the test the run got that far.
QByteArray const provisioningWarning = "W - Provisioning file missing: \"";

QString const lockFileName = fwup::ApplicationStartup::LOCK_FILE_NAME;

// The process number a lock file names; 0 when it names none.
qint64 lock_holder(ProgramHome const &home)
{
    return read_file(home.dataDirectory() + "/" + lockFileName).split('\n').value(0).toLongLong();
}

// The program's own traces in a home: its settings and everything below its data directory, with
// content and time of change.
QMap<QString, QByteArray> footprint(ProgramHome const &home)
{
    QStringList paths{home.settingsFile()};
    QDirIterator entries(home.dataDirectory(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths << entries.next();
    QMap<QString, QByteArray> traces;
    for (QString const &path : qAsConst(paths)) {
        QFileInfo const info(path);
        traces[path] = info.exists() ? QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + " " + read_file(path)
                                     : QByteArray("(none)");
    }
    return traces;
}

// A row of the prompt's lower half as wide as its button, all in the button's grey.
bool shows_grey_button(QImage const &screen, QRect const &prompt)
{
    QColor const grey(100, 100, 100);
    for (int y = prompt.center().y(); y <= prompt.bottom(); ++y) {
        int run = 0;
        for (int x = prompt.left(); x <= prompt.right(); ++x) {
            run = screen.pixelColor(x, y) == grey ? run + 1 : 0;
            if (run >= 60)
                return true;
        }
    }
    return false;
}

// Whether no signal sent to the process waits to be taken any more.
bool signals_taken(qint64 pid)
{
    for (QByteArray const &line : read_file(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) && line.mid(7).trimmed().toULongLong(nullptr, 16) != 0)
            return false;
    }
    return true;
}

// Whether the process has taken the signal over (its handler, not the default action, receives it).
bool catches(qint64 pid, int signal)
{
    for (QByteArray const &line : read_file(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// What is at path, without following a link: "file", "folder", "FIFO", "character device",
// "socket", "link" or "nothing".
QString kind_at(QString const &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "nothing";
    return S_ISLNK(info.st_mode)    ? "link"
           : S_ISDIR(info.st_mode)  ? "folder"
           : S_ISFIFO(info.st_mode) ? "FIFO"
           : S_ISCHR(info.st_mode)  ? "character device"
           : S_ISSOCK(info.st_mode) ? "socket"
           : S_ISREG(info.st_mode)  ? "file"
                                    : "other";
}

// Something that is no file of the program's, of the kind named, made at path (anything a link leads
// to beside it in folder); false when it cannot be made here: a device node of the test's own takes
// root, and the machine's own is linked to only where the program cannot harm it.
bool make_in_the_way(QString const &kind, QString const &path, QString const &folder)
{
    bool const root = ::geteuid() == 0;
    if (kind == "FIFO")
        return make_fifo(path);
    if (kind == "zero device")
        return root && make_device_node(path, 1, 5);
    if (kind == "link to a device node")
        return root ? make_device_node(folder + "/node", 1, 3) && make_symbolic_link(folder + "/node", path)
                    : make_symbolic_link("/dev/null", path);
    if (kind == "link to the zero device")
        return make_symbolic_link("/dev/zero", path);
    if (kind == "link to a FIFO")
        return make_fifo(folder + "/fifo") && make_symbolic_link(folder + "/fifo", path);
    if (kind == "link to nothing")
        return make_symbolic_link(folder + "/nothing", path);
    if (kind == "socket")
        return make_socket(path);
    if (kind == "folder")
        return QDir().mkpath(path);
    if (kind == "folder two hours old") {
        struct timespec const times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 3600, 0}};
        return QDir().mkpath(path) && ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }
    return false;
}

QByteArray latin1_with_question_marks(QString const &text)
{
    QByteArray bytes;
    for (uint character : text.toUcs4())
        bytes.append(character <= 0xFF ? char(character) : '?');
    return bytes;
}

// What a window manager does for the close button of a window: WM_DELETE_WINDOW to it.
bool ask_window_to_close(QString const &display, QString const &window)
{
    xcb_connection_t *const connection = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    auto const atom = [connection](char const *name) {
        xcb_intern_atom_reply_t *const reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t const found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window.toUInt();
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t *const error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<char const *>(&message)));
    bool const sent = error == nullptr && message.type != XCB_ATOM_NONE;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void firstRunCreatesDataDirectoryAndFirstLog();
    void logRotation_data();
    void logRotation();
    void logOfCrashedRunIsKeptOnce();
    void cleanRunLeavesNoCrashCopy();
    void terminationSignalEndsTheRunCleanly_data();
    void terminationSignalEndsTheRunCleanly();
    void secondSignalEndsAStartThatIsHeldUp();
    void emptyLogIsNoCrashCopy_data();
    void emptyLogIsNoCrashCopy();
    void fullDiskAtTheStartSaysWhy_data();
    void fullDiskAtTheStartSaysWhy();
    void handlerLineOfCharactersOutsideLatin1();
    void badInputDoesNotStopTheProgram_data();
    void badInputDoesNotStopTheProgram();
    void specialFilesDoNotStopStartUp_data();
    void specialFilesDoNotStopStartUp();
    void largePreviousLogKeepsItsEnd();
    void logFileIsNeverOpenedThroughALink_data();
    void logFileIsNeverOpenedThroughALink();
    void crashCopyIsNeverWrittenThroughALink_data();
    void crashCopyIsNeverWrittenThroughALink();
    void unstorableSettingsStillKeepThePreviousLog_data();
    void unstorableSettingsStillKeepThePreviousLog();
    void settingsThatDoNotParseAreKeptAside_data();
    void settingsThatDoNotParseAreKeptAside();
    void settingsInTheWayAreForThisRunOnly_data();
    void settingsInTheWayAreForThisRunOnly();
    void settingsChangedWhileRunningAreHandledAsAtStartUp_data();
    void settingsChangedWhileRunningAreHandledAsAtStartUp();
    void fullDiskSaysNoSpaceLeft_data();
    void fullDiskSaysNoSpaceLeft();
    void copyOfTheSettingsNeverOutlivesItsRun();
    void lockThatCannotBeTakenIsNoOtherRun_data();
    void lockThatCannotBeTakenIsNoOtherRun();
    void secondStartSaysSoAndChangesNothing_data();
    void secondStartSaysSoAndChangesNothing();
    void secondStartWithoutADisplayEndsBesideALongRun_data();
    void secondStartWithoutADisplayEndsBesideALongRun();
    void secondStartOpensNoSettings_data();
    void secondStartOpensNoSettings();
    void unitThatCannotBeIdentifiedIsAskedAgainOnlyAfterAPause_data();
    void unitThatCannotBeIdentifiedIsAskedAgainOnlyAfterAPause();
    void closingTheWindowGivesUpAnIdentification();
    void provisioningFileThatCannotBeReadSaysWhy_data();
    void provisioningFileThatCannotBeReadSaysWhy();
    void unitsOfOneModelAreNamedByTheirOwnSerialNumbers();

private:
    struct Run
    {
        QByteArray output;
        QByteArray errors;
        bool sawExpected = false;
        bool runningWhenSeen = false;
        qint64 pid = 0;
    };

    // Runs a copy of the program in home until its standard output holds `expected`, then kills it.
    Run runUntil(ProgramHome const &home, QByteArray const &expected);
    bool start(QProcess &process, ProgramHome const &home, QProcessEnvironment const &environment);
    QString copyProgramInto(ProgramHome const &home);

    QString m_program;
};

void TestProgram::initTestCase()
{
    m_program = qEnvironmentVariable("TUU_BINARY_DIR") + "/bin/" + programName;
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
}

QString TestProgram::copyProgramInto(ProgramHome const &home)
{
    QString const copy = home.path("bin/" + programName);
    if (!QFile::exists(copy)) {
        QDir().mkpath(home.path("bin"));
        QFile::copy(m_program, copy);
    }
    return copy;
}

bool TestProgram::start(QProcess &process, ProgramHome const &home, QProcessEnvironment const &environment)
{
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.start(copyProgramInto(home), QStringList());
    return process.waitForStarted(kHangGuardMs);
}

TestProgram::Run TestProgram::runUntil(ProgramHome const &home, QByteArray const &expected)
{
    Run run;
    QProcess process;
    if (!start(process, home, home.environment()))
        return run;
    run.pid = process.processId();
    run.sawExpected = wait_for_output(process, run.output, expected);
    run.runningWhenSeen = process.state() == QProcess::Running;
    // Killed, it never shuts down cleanly: the next run takes it for a crash.
    process.kill();
    process.waitForFinished(kHangGuardMs);
    run.output += process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

#define VERIFY_RUN(run)                                                                                             \
    QVERIFY2((run).sawExpected && (run).runningWhenSeen,                                                           \
             qPrintable("stdout:\n" + QString::fromLatin1((run).output) + "\nstderr:\n" + QString::fromLatin1((run).errors)))

void TestProgram::firstRunCreatesDataDirectoryAndFirstLog()
{
    ProgramHome home;
    QVERIFY(home.isValid());
    QVERIFY(!QFile::exists(home.dataDirectory()));

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);

    QVERIFY(QFileInfo(home.dataDirectory()).isDir());
    // The killed run's lock stays behind, for the next start to take over.
    QCOMPARE(QDir(home.dataDirectory()).entryList(QDir::Files), QStringList({"log_0", lockFileName}));
    QCOMPARE(lock_holder(home), run.pid);
    QCOMPARE(home.setting("log_file_number").toInt(), 0);
    QCOMPARE(home.setting("last_log_file_path").toString(), home.logFile(0));
    QCOMPARE(home.setting("clean_shutdown").toBool(), false);
    QVERIFY(!QFile::exists(home.crashLog()));

    QByteArray const log = read_file(home.logFile(0));
    QVERIFY(log.startsWith("   Loc: ["));
    QCOMPARE(log_of_killed_run(log, run.output), run.output);
}

void TestProgram::logRotation_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");

    QTest::newRow("0 to 1") << "0" << 1;
    QTest::newRow("3 to 4") << "3" << 4;
    QTest::newRow("4 wraps to 0") << "4" << 0;
    QTest::newRow("7 to 0") << "7" << 0;
    QTest::newRow("17 to 0") << "17" << 0;
    QTest::newRow("-3 to 0, not into -2") << "-3" << 0;
    QTest::newRow("lowest int to 0") << "-2147483648" << 0;
    QTest::newRow("not a number reads 0") << "seven" << 1;
}

void TestProgram::logRotation()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);

    ProgramHome home;
    home.setSetting("log_file_number", stored);
    home.setSetting("clean_shutdown", true);

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);

    QCOMPARE(QDir(home.dataDirectory()).entryList(QDir::Files),
             QStringList({"log_" + QString::number(expected), lockFileName}));
    QCOMPARE(home.setting("log_file_number").toInt(), expected);
    QCOMPARE(home.setting("last_log_file_path").toString(), home.logFile(expected));
    QCOMPARE(log_of_killed_run(read_file(home.logFile(expected)), run.output), run.output);
}

// Each killed run leaves its lock behind: the next start takes it over and still keeps the killed
// run's log.
void TestProgram::logOfCrashedRunIsKeptOnce()
{
    ProgramHome home;

    home.setSetting("provisioning_file", home.path("first-run.json"));
    Run const first = runUntil(home, "first-run.json");
    VERIFY_RUN(first);
    QVERIFY(!QFile::exists(home.crashLog()));
    QByteArray const firstLog = read_file(home.logFile(0));
    QVERIFY(firstLog.contains("first-run.json"));
    QCOMPARE(lock_holder(home), first.pid);

    home.setSetting("provisioning_file", home.path("second-run.json"));
    Run const second = runUntil(home, "second-run.json");
    VERIFY_RUN(second);
    QCOMPARE(lock_holder(home), second.pid);
    QCOMPARE(read_file(home.crashLog()), firstLog);
    QCOMPARE(log_of_killed_run(read_file(home.logFile(1)), second.output), second.output);

    // A second crash does not replace the first copy.
    home.setSetting("provisioning_file", home.path("third-run.json"));
    Run const third = runUntil(home, "third-run.json");
    VERIFY_RUN(third);
    QCOMPARE(read_file(home.crashLog()), firstLog);
    QCOMPARE(log_of_killed_run(read_file(home.logFile(2)), third.output), third.output);
}

void TestProgram::cleanRunLeavesNoCrashCopy()
{
    ProgramHome home;
    QDir().mkpath(home.dataDirectory());
    QFile previous(home.logFile(3));
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("previous run\n");
    previous.close();
    home.setSetting("clean_shutdown", true);
    home.setSetting("log_file_number", 3);
    home.setSetting("last_log_file_path", home.logFile(3));

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);
    QVERIFY(!QFile::exists(home.crashLog()));
    QCOMPARE(read_file(home.logFile(3)), QByteArray("previous run\n"));
}

void TestProgram::terminationSignalEndsTheRunCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("atTheLock");
    QTest::newRow("SIGTERM, as at logout") << int(SIGTERM) << "SIGTERM" << false;
    QTest::newRow("SIGINT, as for Ctrl+C") << int(SIGINT) << "SIGINT" << false;
    QTest::newRow("SIGHUP, as for a closed terminal") << int(SIGHUP) << "SIGHUP" << false;
    QTest::newRow("SIGTERM the moment the lock is taken") << int(SIGTERM) << "SIGTERM" << true;
    QTest::newRow("SIGINT the moment the lock is taken") << int(SIGINT) << "SIGINT" << true;
    QTest::newRow("SIGHUP the moment the lock is taken") << int(SIGHUP) << "SIGHUP" << true;
}

// A run ended by a signal shuts down as one whose window was closed, also when the signal comes the
// moment the lock appears, long before the window exists: the next start keeps no crash copy of it
// and finds the data directory free.
void TestProgram::terminationSignalEndsTheRunCleanly()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    QFETCH(bool, atTheLock);

    ProgramHome home;
    QString const lock = home.dataDirectory() + "/" + lockFileName;
    QProcess process;
    QVERIFY(start(process, home, home.environment()));
    QByteArray output;
    if (atTheLock) {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(lock) && process.state() == QProcess::Running && waited.elapsed() < kHangGuardMs)
            QThread::usleep(200);
        QVERIFY(QFileInfo::exists(lock));
    } else {
        QVERIFY2(wait_for_output(process, output, provisioningWarning), output.constData());
    }
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(kHangGuardMs));
    output += process.readAllStandardOutput();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());

    QVERIFY2(output.contains("] I - Ending on signal " + name.toLatin1() + "\n"), output.constData());
    QVERIFY2(!output.contains("] W - The program was ended"), output.constData());
    QCOMPARE(read_file(home.logFile(0)), output);
    QCOMPARE(home.setting("clean_shutdown").toBool(), true);
    QVERIFY(!QFile::exists(home.dataDirectory() + "/" + lockFileName));

    Run const next = runUntil(home, provisioningWarning);
    VERIFY_RUN(next);
    QVERIFY(!QFile::exists(home.crashLog()));
}

// A start held up before its event loop (here by a display that never answers: the toolkit waits for
// it as it makes the application object) cannot end in order: the first signal waits for the loop,
// and a second one ends the program at once, as a signal did before.
void TestProgram::secondSignalEndsAStartThatIsHeldUp()
{
    ProgramHome home;
    QTcpServer silentDisplay;
    int display = 0;
    for (int number = 60; number < 200 && !silentDisplay.isListening(); ++number) {
        if (silentDisplay.listen(QHostAddress::LocalHost, quint16(6000 + number)))
            display = number;
    }
    QVERIFY(silentDisplay.isListening());
    QProcessEnvironment environment = home.environment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", QStringLiteral("127.0.0.1:%1").arg(display));
    QProcess process;
    QVERIFY(start(process, home, environment));
    // Connected, it waits for the display's first answer; its signals were taken over before.
    QVERIFY(silentDisplay.waitForNewConnection(kHangGuardMs));
    qint64 const pid = process.processId();
    QVERIFY(catches(pid, SIGTERM));

    QElapsedTimer waited;
    waited.start();
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    // Two signals sent before the first is taken are one.
    while (!signals_taken(pid) && waited.elapsed() < kHangGuardMs)
        QThread::usleep(200);
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QVERIFY(process.waitForFinished(kHangGuardMs));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void TestProgram::emptyLogIsNoCrashCopy_data()
{
    QTest::addColumn<QByteArray>("previousLog");
    QTest::addColumn<bool>("emptyCopyBefore");

    QTest::newRow("the log of the run before is empty") << QByteArray() << false;
    QTest::newRow("an empty copy from before, then a crash") << QByteArray("crashed run\n") << true;
    QTest::newRow("both empty") << QByteArray() << true;
}

// A run killed before it wrote a line leaves an empty log: that is no crash copy, and an empty copy
// does not keep the next crash's log out.
void TestProgram::emptyLogIsNoCrashCopy()
{
    QFETCH(QByteArray, previousLog);
    QFETCH(bool, emptyCopyBefore);

    ProgramHome home;
    QDir().mkpath(home.dataDirectory());
    QString const previous = home.logFile(1);
    QVERIFY(write_file(previous, previousLog));
    if (emptyCopyBefore)
        QVERIFY(write_file(home.crashLog(), QByteArray()));
    home.setSetting("clean_shutdown", false);
    home.setSetting("log_file_number", 1);
    home.setSetting("last_log_file_path", previous);

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);
    QVERIFY2(!run.output.contains("previous log"), run.output.constData());
    if (!previousLog.isEmpty())
        QCOMPARE(read_file(home.crashLog()), previousLog);
    else if (emptyCopyBefore)
        QCOMPARE(read_file(home.crashLog()), QByteArray());
    else
        QVERIFY(!QFileInfo::exists(home.crashLog()));
}

void TestProgram::fullDiskAtTheStartSaysWhy_data()
{
    QTest::addColumn<bool>("afterACrash");

    QTest::newRow("after a crash, with its lock left") << true;
    QTest::newRow("first start") << false;
}

// With no room for a file (here the file-size limit, as on a full disk), the crash copy and the lock
// each say why they were not made, and nothing half-made stays behind.
void TestProgram::fullDiskAtTheStartSaysWhy()
{
    QFETCH(bool, afterACrash);

    ProgramHome home;
    QString const lock = home.dataDirectory() + "/" + lockFileName;
    QByteArray const notLocking = "] W - Not locking the data directory \"" + QFile::encodeName(home.dataDirectory())
                                  + "\" - its lock file \"" + QFile::encodeName(lock) + "\" ";
    QByteArray const why = "File too large";
    QByteArray expectedLock = notLocking + "cannot be made: " + why;
    QByteArray crashLog;
    if (afterACrash) {
        Run const killed = runUntil(home, provisioningWarning);
        VERIFY_RUN(killed);
        crashLog = read_file(home.logFile(0));
        expectedLock = notLocking + "was left by process " + QByteArray::number(killed.pid)
                       + ", which no longer runs; no new lock can be made: " + why;
    } else {
        QVERIFY(QDir().mkpath(home.dataDirectory()));
    }
    QStringList const before = QDir(home.dataDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // The copy of the program is made before the limit holds.
    QVERIFY(QFileInfo(copyProgramInto(home)).isExecutable());
    Run full;
    {
        FileSizeLimit const limit(16);
        full = runUntil(home, provisioningWarning);
    }
    VERIFY_RUN(full);
    QVERIFY2(full.output.contains(expectedLock + "; another run could use the directory at the same time\n"),
             full.output.constData());
    QVERIFY2(!full.output.contains("cannot be removed"), full.output.constData());
    QByteArray const noCopy = "] W - Cannot keep the previous log \"" + QFile::encodeName(home.logFile(0)) + "\" as \""
                              + QFile::encodeName(home.crashLog()) + "\" - " + why + "\n";
    QCOMPARE(full.output.contains(noCopy), afterACrash);
    QVERIFY(!QFileInfo::exists(home.crashLog()));

    // No fresh file left half-made; a log that is new for this run is the only new name.
    QStringList after = QDir(home.dataDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    after.removeAll("log_0");
    after.removeAll("log_1");
    after.removeAll("catalog");
    QStringList expected = before;
    expected.removeAll("log_0");
    expected.removeAll("catalog");
    QCOMPARE(after, expected);

    // Once there is room again, the crash is still kept.
    if (afterACrash) {
        Run const next = runUntil(home, provisioningWarning);
        VERIFY_RUN(next);
        QCOMPARE(read_file(home.crashLog()), crashLog);
    }
}

void TestProgram::handlerLineOfCharactersOutsideLatin1()
{
    ProgramHome home;
    QString const path = home.path(QString::fromUtf8("Prüfung-Провод-✓-😀.json"));
    home.setSetting("provisioning_file", path);

    Run const run = runUntil(home, "Pr\xfc" "fung");
    VERIFY_RUN(run);

    QByteArray const tail = "] " + provisioningWarning + latin1_with_question_marks(path) + "\"\n";
    QVERIFY(tail.contains("Pr\xfc" "fung-\?\?\?\?\?\?-\?-\?.json"));
    QByteArray const log = read_file(home.logFile(0));
    QCOMPARE(log_of_killed_run(log, run.output), run.output);

    int const end = log.indexOf(tail);
    QVERIFY2(end > 0, log.constData());
    int const start = log.lastIndexOf('\n', end) + 1;
    QByteArray const line = log.mid(start, end + tail.size() - start);
    QVERIFY2(line.endsWith(tail), line.constData());
    QByteArray const location = line.left(line.size() - tail.size());
    // The program's own messages carry no source location.
    QCOMPARE(location, QByteArray("   Loc: [:0"));
}

void TestProgram::badInputDoesNotStopTheProgram_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("data directory cannot be created") << "data";
    QTest::newRow("settings store cannot be written") << "settings";
    QTest::newRow("unusable update_server") << "server";
    QTest::newRow("log_file_number far out of range") << "number";
}

void TestProgram::badInputDoesNotStopTheProgram()
{
    QFETCH(QString, kind);

    ProgramHome home;
    QFile blocker(home.path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    if (kind == "data")
        home.overrideDataHome(blocker.fileName());
    else if (kind == "settings")
        home.overrideConfigHome(blocker.fileName());
    else if (kind == "server")
        home.setSetting("update_server", QString::fromUtf8("ht tp://[::1%zz:99999999/\xc3\xbc?#%"));
    else if (kind == "number")
        home.setSetting("log_file_number", "99999999999999999999");

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);

    if (kind == "data") {
        QCOMPARE(home.setting("log_file_number").toInt(), 0);
        QVERIFY(!QFile::exists(home.dataDirectory()));
    } else {
        QCOMPARE(log_of_killed_run(read_file(home.logFile(kind == "number" ? 1 : 0)), run.output), run.output);
    }
}

void TestProgram::specialFilesDoNotStopStartUp_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("FIFO as the provisioning file") << "provisioning fifo";
    QTest::newRow("zero device as the provisioning file") << "provisioning zero";
    QTest::newRow("FIFO as the catalogue's manifest") << "manifest fifo";
    QTest::newRow("FIFO as the previous log") << "log fifo";
    QTest::newRow("symbolic link as the previous log") << "log link";
}

// A FIFO would keep start-up waiting before any window shows, with nothing logged; the zero device
// would be read for half a minute up to gigabytes; a link would copy some other file's content. Each
// is warned about, in the log, and start-up goes on as if the file were missing (a manifest that is
// not read is moved aside).
void TestProgram::specialFilesDoNotStopStartUp()
{
    QFETCH(QString, kind);

    ProgramHome home;
    QDir().mkpath(home.dataDirectory());
    QString const other = home.path("other.txt");
    QVERIFY(write_file(other, "some other file\n"));
    QString const catalog = home.dataDirectory() + "/catalog";
    QString const manifest = catalog + "/firmware_file_catalog.json";
    QString const special = kind.endsWith("zero")         ? "/dev/zero"
                            : kind.startsWith("manifest") ? manifest
                                                          : home.path("special");
    QDir().mkpath(catalog);
    if (kind.endsWith("fifo"))
        QVERIFY(make_fifo(special));
    else if (kind.endsWith("link"))
        QVERIFY(make_symbolic_link(other, special));

    QByteArray warning;
    if (kind.startsWith("provisioning")) {
        home.setSetting("provisioning_file", special);
        warning = "W - Provisioning file not read: \"" + QFile::encodeName(special) + "\" - not a regular file\n";
    } else if (kind.startsWith("manifest")) {
        warning = "W - Failed to read the firmware catalog manifest \"" + QFile::encodeName(special)
                  + "\" - \"not a regular file\"\n";
    } else {
        home.setSetting("clean_shutdown", false);
        home.setSetting("last_log_file_path", special);
        warning = "W - Not keeping the previous log \"" + QFile::encodeName(special) + "\" as \""
                  + QFile::encodeName(home.crashLog()) + "\" - "
                  + (kind.endsWith("link") ? "a symbolic link" : "not a regular file") + "\n";
    }

    Run const run = runUntil(home, kind.startsWith("provisioning") ? warning : provisioningWarning);
    VERIFY_RUN(run);
    QCOMPARE(read_file(home.crashLog()), QByteArray());
    QVERIFY(!QFileInfo::exists(home.crashLog()));
    QCOMPARE(read_file(other), QByteArray("some other file\n"));
    QVERIFY2(run.output.contains(warning), run.output.constData());
    QCOMPARE(log_of_killed_run(read_file(home.logFile(0)), run.output), run.output);
    if (kind.startsWith("manifest")) {
        QFileInfo const aside(manifest + ".unreadable-1");
        QVERIFY(aside.exists() && !aside.isFile());
    }
}

// One run's log holds what that run wrote, without a bound: what is kept of it is its end, where a
// crash shows.
void TestProgram::largePreviousLogKeepsItsEnd()
{
    ProgramHome home;
    QDir().mkpath(home.dataDirectory());
    qint64 const kept = fwup::ApplicationStartup::PREVIOUS_LOG_MAX_COPY;
    QString const previous = home.logFile(2);
    QVERIFY(make_sparse_file(previous, kept + 4096));
    QFile log(previous);
    QVERIFY(log.open(QIODevice::ReadWrite));
    QVERIFY(log.seek(4096 - 5));
    log.write("cut\n");
    QVERIFY(log.seek(log.size()));
    log.write("the last words\n");
    log.close();
    QByteArray const whole = read_file(previous);
    home.setSetting("clean_shutdown", false);
    home.setSetting("log_file_number", 2);
    home.setSetting("last_log_file_path", previous);

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);

    QByteArray const copy = read_file(home.crashLog());
    QCOMPARE(copy.size(), int(kept));
    QVERIFY(copy == whole.right(int(kept)));
    QVERIFY(!copy.contains("cut") && copy.endsWith("the last words\n"));
    QByteArray const warning = "W - The previous log \"" + QFile::encodeName(previous) + "\" is "
                               + QByteArray::number(whole.size()) + " bytes long; kept only its last "
                               + QByteArray::number(kept) + " bytes as \"" + QFile::encodeName(home.crashLog())
                               + "\"\n";
    QVERIFY2(run.output.contains(warning), run.output.constData());
    QCOMPARE(log_of_killed_run(read_file(home.logFile(3)), run.output), run.output);
}

void TestProgram::logFileIsNeverOpenedThroughALink_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("link to another file") << "link";
    QTest::newRow("link to nothing") << "dangling";
    QTest::newRow("second name of another file, as after a snapshot back-up") << "second name";
    QTest::newRow("FIFO") << "fifo";
}

// A link or a second name in the place of the log is replaced by a fresh file, and what it led to is
// left alone; anything else that is not a file is left alone too, and the lines go to standard
// output only.
void TestProgram::logFileIsNeverOpenedThroughALink()
{
    QFETCH(QString, kind);

    ProgramHome home;
    QDir().mkpath(home.dataDirectory());
    QString const target = home.path("target.txt");
    if (kind == "link" || kind == "second name")
        QVERIFY(write_file(target, "not a log\n"));
    QString const log = home.logFile(0);
    if (kind == "second name")
        QVERIFY(make_second_name(target, log));
    else
        QVERIFY(kind == "fifo" ? make_fifo(log) : make_symbolic_link(target, log));

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);

    QByteArray const path = QFile::encodeName(log);
    if (kind == "fifo") {
        QByteArray const warning = "W - Not writing the log file \"" + path
                                   + "\" - not a regular file; lines go to standard output only\n";
        QVERIFY2(run.output.startsWith("   Loc: [:0] " + warning), run.output.constData());
        QVERIFY(!QFileInfo(log).isFile());
        return;
    }
    if (kind == "dangling")
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(read_file(target), QByteArray("not a log\n"));
    QVERIFY(!QFileInfo(log).isSymLink());
    QCOMPARE(log_of_killed_run(read_file(log), run.output), run.output);
    QByteArray const inPlace = kind == "second name" ? "a second name of another file" : "a symbolic link";
    QByteArray const warning = "W - Log file \"" + path + "\" - " + inPlace + " was in its place; replaced by a fresh file\n";
    QVERIFY2(run.output.startsWith("   Loc: [:0] " + warning), run.output.constData());
}

void TestProgram::crashCopyIsNeverWrittenThroughALink_data()
{
    QTest::addColumn<bool>("dangling");

    QTest::newRow("link to another file") << false;
    QTest::newRow("link to nothing") << true;
}

void TestProgram::crashCopyIsNeverWrittenThroughALink()
{
    QFETCH(bool, dangling);

    ProgramHome home;
    QDir().mkpath(home.dataDirectory());
    QString const previous = home.logFile(1);
    QVERIFY(write_file(previous, "previous run\n"));
    QString const target = home.path("target.txt");
    if (!dangling)
        QVERIFY(write_file(target, "not a log\n"));
    QVERIFY(make_symbolic_link(target, home.crashLog()));
    home.setSetting("clean_shutdown", false);
    home.setSetting("log_file_number", 1);
    home.setSetting("last_log_file_path", previous);

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);

    QVERIFY(QFileInfo(home.crashLog()).isSymLink());
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(read_file(target), QByteArray("not a log\n"));
    QByteArray const warning = "W - Not keeping the previous log \"" + QFile::encodeName(previous) + "\" as \""
                               + QFile::encodeName(home.crashLog()) + "\" - a symbolic link is in its place\n";
    QVERIFY2(run.output.contains(warning), run.output.constData());
}

void TestProgram::unstorableSettingsStillKeepThePreviousLog_data()
{
    QTest::addColumn<bool>("folder");

    QTest::newRow("a folder in place of the settings file") << true;
    QTest::newRow("a settings file that cannot be changed") << false;
}

// Settings that do not persist cannot say which log the run before wrote, nor whether it ended
// cleanly: one warning says so, and killed runs still each write their own log, the first of them
// kept as the crash copy.
void TestProgram::unstorableSettingsStillKeepThePreviousLog()
{
    QFETCH(bool, folder);

    ProgramHome home;
    QString const settings = home.settingsFile();
    std::unique_ptr<Unwritable> frozen;
    if (folder) {
        QVERIFY(QDir().mkpath(settings));
    } else {
        // What it says stays as it is: the log number of an older run, and a clean end.
        home.setSetting("log_file_number", 2);
        home.setSetting("clean_shutdown", true);
        frozen = std::make_unique<Unwritable>(settings);
        if (!frozen->isValid())
            QSKIP("the settings file cannot be made unchangeable here (no chattr, or no capability for it)");
    }
    QByteArray const settingsBefore = read_file(settings);

    QByteArray const warning = "] W - Settings cannot be stored in \"" + QFile::encodeName(settings) + "\"";
    QByteArray logs[3];
    for (int run = 0; run < 3; ++run) {
        Run const killed = runUntil(home, provisioningWarning);
        VERIFY_RUN(killed);
        QVERIFY2(killed.output.contains(warning), killed.output.constData());
        logs[run] = read_file(home.logFile(run));
        QCOMPARE(log_of_killed_run(logs[run], killed.output), killed.output);
        if (run > 0)
            QCOMPARE(read_file(home.crashLog()), logs[0]);
        else
            QVERIFY(!QFileInfo::exists(home.crashLog()));
    }
    QCOMPARE(QDir(home.dataDirectory()).entryList({"log_*"}, QDir::Files), (QStringList{"log_0", "log_1", "log_2"}));
    QCOMPARE(QFileInfo(settings).isDir(), folder);
    QCOMPARE(read_file(settings), settingsBefore);
}

void TestProgram::settingsThatDoNotParseAreKeptAside_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("a link to a user's file that is not settings") << "link to a diary";
    QTest::newRow("settings of its own that do not parse") << "garbage";
    QTest::newRow("a link to settings in a folder of the user's own") << "link to settings";
    QTest::newRow("a link to a diary in a folder that cannot be changed") << "link in a frozen folder";
}

// What does not parse as settings is no settings of the program's: it is moved aside as it is (a link
// stays a link, and what it leads to is never written) and fresh settings are written; where it
// cannot be moved, nothing is written to it in this run, and the warning says so. A link to settings
// is followed, as a user who keeps them elsewhere expects.
void TestProgram::settingsThatDoNotParseAreKeptAside()
{
    QFETCH(QString, kind);

    ProgramHome home;
    QString const settings = home.settingsFile();
    QString const aside = settings + ".unreadable-1";
    QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
    QByteArray const diary = "Dear diary,\ntoday the update utility ran.\n";
    QByteArray const garbage = "\x01\x02 not = [settings\n\xff\xfe";
    QString const target = kind == "link to settings" ? home.path("mine/settings.conf") : home.path("diary.txt");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    if (kind == "garbage") {
        QVERIFY(write_file(settings, garbage));
    } else {
        QVERIFY(write_file(target, kind == "link to settings" ? QByteArray("[General]\nlog_file_number=2\n") : diary));
        QVERIFY(make_symbolic_link(target, settings));
    }
    std::unique_ptr<Unwritable> frozen;
    if (kind == "link in a frozen folder") {
        frozen = std::make_unique<Unwritable>(QFileInfo(settings).absolutePath());
        if (!frozen->isValid())
            QSKIP("the settings folder cannot be made unchangeable here (no chattr, or no capability for it)");
    }

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);
    QByteArray const path = QFile::encodeName(settings);
    if (kind == "link to settings") {
        QVERIFY(QFileInfo(settings).isSymLink());
        QCOMPARE(home.setting("log_file_number").toInt(), 3);
        QVERIFY2(!run.output.contains("Settings"), run.output.constData());
        QVERIFY(!QFileInfo::exists(aside));
        return;
    }
    if (kind == "link in a frozen folder") {
        QVERIFY(QFileInfo(settings).isSymLink());
        QCOMPARE(read_file(target), diary);
        QByteArray const warning = "] W - Settings cannot be stored in \"" + path + "\" - they do not parse";
        QVERIFY2(run.output.contains(warning), run.output.constData());
        QVERIFY(!QFileInfo::exists(aside));
        return;
    }
    QByteArray const warning = "] W - Settings in \"" + path + "\" do not parse; kept them as \""
                               + QFile::encodeName(aside) + "\" and started fresh ones\n";
    QVERIFY2(run.output.contains(warning), run.output.constData());
    QVERIFY2(!run.output.contains("Settings cannot be stored"), run.output.constData());
    if (kind == "garbage") {
        QCOMPARE(read_file(aside), garbage);
    } else {
        QVERIFY(QFileInfo(aside).isSymLink());
        QCOMPARE(QFileInfo(aside).symLinkTarget(), target);
        QCOMPARE(read_file(target), diary);
    }
    QVERIFY(QFileInfo(settings).isFile() && !QFileInfo(settings).isSymLink());
    QCOMPARE(home.setting("log_file_number").toInt(), 0);
    QCOMPARE(home.setting("clean_shutdown").toBool(), false);
}

void TestProgram::settingsInTheWayAreForThisRunOnly_data()
{
    QTest::addColumn<bool>("lock"); // in the place of the settings' own lock file, else of the settings
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("inPlace");

    QTest::newRow("a FIFO as the settings") << false << "FIFO" << "a FIFO";
    QTest::newRow("a link to a device node as the settings")
        << false << "link to a device node" << "a symbolic link to a character device";
    QTest::newRow("a link to nothing as the settings") << false << "link to nothing" << "a symbolic link to nothing";
    QTest::newRow("a FIFO as their lock") << true << "FIFO" << "a FIFO";
    QTest::newRow("a character device as their lock") << true << "zero device" << "a character device";
    QTest::newRow("a link to the zero device as their lock")
        << true << "link to the zero device" << "a symbolic link to a character device";
    QTest::newRow("a socket as their lock") << true << "socket" << "a socket";
    QTest::newRow("a folder two hours old as their lock") << true << "folder two hours old" << "a folder";
    QTest::newRow("a link to a FIFO as their lock") << true << "link to a FIFO" << "a symbolic link to a FIFO";
}

// Nothing in the place of the settings or of their lock holds a start up or is written through: it
// is said, left as it is, and the run keeps its settings for itself. (A link is how a user throws
// settings away: `ln -s /dev/null`; as root the program could replace any device node, so the node
// here is one of the test's own.)
void TestProgram::settingsInTheWayAreForThisRunOnly()
{
    QFETCH(bool, lock);
    QFETCH(QString, kind);
    QFETCH(QString, inPlace);

    ProgramHome home;
    QString const settings = home.settingsFile();
    QString const lockFile = settings + ".lock";
    QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
    QByteArray const stored = "[General]\nclean_shutdown=true\nlog_file_number=2\n";
    if (lock)
        QVERIFY(write_file(settings, stored));
    QString const path = lock ? lockFile : settings;
    if (!make_in_the_way(kind, path, home.path()))
        QSKIP("it cannot be made here (a device node takes root)");
    QString const before = kind_at(path);

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);
    QCOMPARE(kind_at(path), before);
    if (kind == "link to a device node" && ::geteuid() == 0)
        QCOMPARE(kind_at(home.path("node")), QString("character device"));
    if (lock)
        QCOMPARE(read_file(settings), stored);
    QByteArray const why = lock ? "their lock file \"" + QFile::encodeName(lockFile) + "\" is " + inPlace.toUtf8()
                                      + ", not a lock file"
                                : inPlace.toUtf8() + " is in their place";
    QByteArray const warning = "] W - Settings cannot be stored in \"" + QFile::encodeName(settings) + "\" - " + why
                               + "; the log files are rotated by their times of change\n";
    QVERIFY2(run.output.contains(warning), run.output.constData());
    // Stored nowhere, the run's log is the next by the logs' times: the first.
    QCOMPARE(log_of_killed_run(read_file(home.logFile(0)), run.output), run.output);
}

void TestProgram::settingsChangedWhileRunningAreHandledAsAtStartUp_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("a link to the user's notes") << "link";
    QTest::newRow("a file that does not parse") << "garbage";
    QTest::newRow("a FIFO") << "FIFO";
}

// Another program puts something else in the place of the settings while the program runs. When the
// program stores its settings at the end, it takes what it finds there as a start would: what does
// not parse is kept aside (a link as a link, the notes it leads to untouched) and fresh settings take
// its place; anything else is left as it is, and said.
void TestProgram::settingsChangedWhileRunningAreHandledAsAtStartUp()
{
    QFETCH(QString, kind);

    ProgramHome home;
    QString const settings = home.settingsFile();
    QString const aside = settings + ".unreadable-1";
    QString const notes = home.path("notes.txt");
    QByteArray const diary = "Dear diary,\ntoday the update utility ran.\n";
    QByteArray const garbage = "\x01\x02 not = [settings\n\xff\xfe";
    QVERIFY(write_file(notes, diary));
    home.setSetting("language", "en");

    QProcess process;
    QVERIFY(start(process, home, home.environment()));
    QByteArray output;
    QVERIFY2(wait_for_output(process, output, provisioningWarning), output.constData());
    // Put in place at once, as a rename does.
    QString const replacement = home.path("replacement");
    if (kind == "link")
        QVERIFY(make_symbolic_link(notes, replacement));
    else if (kind == "garbage")
        QVERIFY(write_file(replacement, garbage));
    else
        QVERIFY(make_fifo(replacement));
    QCOMPARE(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(settings).constData()), 0);

    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    bool const ended = process.waitForFinished(kHangGuardMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(kHangGuardMs);
    }
    output += process.readAllStandardOutput();
    QVERIFY2(ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
    QCOMPARE(read_file(notes), diary);
    QByteArray const path = QFile::encodeName(settings);
    if (kind == "FIFO") {
        QCOMPARE(kind_at(settings), QString("FIFO"));
        QVERIFY2(output.contains("] W - Settings cannot be stored in \"" + path + "\" - a FIFO is in their place\n"),
                 output.constData());
        return;
    }
    QByteArray const warning = "] W - Settings in \"" + path + "\" do not parse; kept them as \""
                               + QFile::encodeName(aside) + "\" and started fresh ones\n";
    QVERIFY2(output.contains(warning), output.constData());
    if (kind == "link")
        QCOMPARE(QFileInfo(aside).symLinkTarget(), notes);
    else
        QCOMPARE(read_file(aside), garbage);
    QCOMPARE(kind_at(settings), QString("file"));
    QCOMPARE(home.setting("clean_shutdown").toBool(), true);
}

void TestProgram::fullDiskSaysNoSpaceLeft_data()
{
    QTest::addColumn<bool>("settingsFolder"); // else the catalogue, as a package is stored in it

    QTest::newRow("the settings folder") << true;
    QTest::newRow("storing a package") << false;
}

// A disk with no room left (a small file system of its own, filled up): each write it stops says so,
// and where. A package that cannot be stored is one of the built-in ones, stored as a dropped one is.
void TestProgram::fullDiskSaysNoSpaceLeft()
{
    QFETCH(bool, settingsFolder);

    ProgramHome home;
    QString const settings = home.settingsFile();
    QByteArray const stored = "[General]\nclean_shutdown=true\nlog_file_number=2\n";
    QString const mountPoint = settingsFolder ? QFileInfo(settings).absolutePath() : home.dataHome();
    SmallTmpfs disk(mountPoint, 256 * 1024);
    if (!disk.isValid())
        QSKIP("no file system of the test's own can be mounted here (that takes root)");
    QByteArray expected;
    if (settingsFolder) {
        QVERIFY(write_file(settings, stored));
        QVERIFY(disk.fillLeaving(0));
        expected = "] W - Settings cannot be stored in \"" + QFile::encodeName(settings)
                   + "\" - No space left on device; the log files are rotated by their times of change\n";
    } else {
        // The build's package (where the executable does not carry it) and the family secrets it was
        // made with, where the copy of the program looks for them. Room for the log and the lock, not
        // for the package.
        QString const from = fwup::Platform::resourceDirectory(qEnvironmentVariable("TUU_BINARY_DIR") + "/bin");
        QString const to = fwup::Platform::resourceDirectory(home.path("bin"));
        QString const package = "/firmware/orvanel-firmware.tvb";
        QVERIFY(QDir().mkpath(to + "/firmware"));
        QVERIFY(!QFileInfo::exists(from + package) || QFile::copy(from + package, to + package));
        QVERIFY(QFile::copy(from + "/provisioning.json", to + "/provisioning.json"));
        QVERIFY(disk.fillLeaving(48 * 1024));
        expected = "\" - \"No space left on device\"\n";
    }

    QByteArray const marker = settingsFolder ? provisioningWarning : QByteArray("for this run only, from where it is\n");
    Run const run = runUntil(home, marker);
    VERIFY_RUN(run);
    if (settingsFolder) {
        QVERIFY2(run.output.contains(expected), run.output.constData());
        QCOMPARE(read_file(settings), stored);
        return;
    }
    QByteArray const copy = "\" to \"" + QFile::encodeName(home.dataDirectory() + "/catalog/");
    QList<QByteArray> const lines = run.output.split('\n');
    bool const said = std::any_of(lines.cbegin(), lines.cend(), [&](QByteArray const &line) {
        return line.contains("] W - Failed to copy \"") && line.contains(copy) && (line + '\n').endsWith(expected);
    });
    QVERIFY2(said, run.output.constData());
}

// The run works on a copy of the settings in the temporary folder: gone when it ends, and a killed
// run's copy is removed by the next start. A copy of a run that still goes on stays.
void TestProgram::copyOfTheSettingsNeverOutlivesItsRun()
{
    ProgramHome home;
    home.setSetting("language", "fr");
    QDir const temporary(home.path("tmp"));
    QString const prefix = "Tavrion Update Utility.settings-";
    auto const copies = [&] { return temporary.entryList({prefix + "*"}, QDir::Dirs | QDir::NoDotAndDotDot); };
    QString const running = prefix + QString::number(QCoreApplication::applicationPid()) + "-AbCdEf";
    QVERIFY(temporary.mkdir(running));

    Run const killed = runUntil(home, provisioningWarning);
    VERIFY_RUN(killed);
    QStringList const left = copies().filter(QRegularExpression("^" + QRegularExpression::escape(prefix)
                                                                + QString::number(killed.pid) + "-"));
    QCOMPARE(left.size(), 1);
    QVERIFY(QFileInfo::exists(temporary.filePath(left.first() + "/Tavrion")));

    QProcess next;
    QVERIFY(start(next, home, home.environment()));
    QByteArray output;
    QVERIFY2(wait_for_output(next, output, provisioningWarning), output.constData());
    QStringList const during = copies();
    QCOMPARE(::kill(pid_t(next.processId()), SIGTERM), 0);
    QVERIFY(next.waitForFinished(kHangGuardMs));
    QVERIFY2(!during.contains(left.first()), qPrintable(during.join(", ")));
    QVERIFY(during.contains(running));
    QCOMPARE(copies(), QStringList{running});
}

void TestProgram::lockThatCannotBeTakenIsNoOtherRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("inPlace");

    QTest::newRow("a folder named as the lock") << "folder" << "a folder";
    QTest::newRow("a FIFO named as the lock") << "FIFO" << "a FIFO";
    QTest::newRow("a character device named as the lock") << "zero device" << "a character device";
    QTest::newRow("a socket named as the lock") << "socket" << "a socket";
    QTest::newRow("a link to a FIFO named as the lock") << "link to a FIFO" << "a symbolic link to a FIFO";
    QTest::newRow("a link to the zero device named as the lock")
        << "link to the zero device" << "a symbolic link to a character device";
    QTest::newRow("a killed run's lock in a data directory that cannot be written") << "left lock" << "";
    QTest::newRow("a data directory that cannot be written, without a lock") << "no lock" << "";
}

// None is another run of the program: each is said as it is, and the run goes on without the lock.
// Nothing in its place is opened: a FIFO would hold the start up, a device be read for ever.
void TestProgram::lockThatCannotBeTakenIsNoOtherRun()
{
    QFETCH(QString, kind);
    QFETCH(QString, inPlace);
    bool const inTheWay = !inPlace.isEmpty();

    ProgramHome home;
    QString const directory = home.dataDirectory();
    QString const lock = directory + "/" + lockFileName;
    QByteArray const notLocking = "] W - Not locking the data directory \"" + QFile::encodeName(directory)
                                  + "\" - its lock file \"" + QFile::encodeName(lock) + "\" ";
    QByteArray const sameTime = "; another run could use the directory at the same time\n";
    QByteArray expected;
    qint64 killedPid = 0;
    std::unique_ptr<Unwritable> readOnly;
    QString before;
    if (inTheWay) {
        QVERIFY(QDir().mkpath(directory));
        if (!make_in_the_way(kind, lock, home.path()))
            QSKIP("it cannot be made here (a device node takes root)");
        before = kind_at(lock);
        expected = notLocking + "is " + inPlace.toUtf8() + ", not a lock file" + sameTime;
    } else {
        if (kind == "left lock") {
            Run const killed = runUntil(home, provisioningWarning);
            VERIFY_RUN(killed);
            killedPid = killed.pid;
            QCOMPARE(lock_holder(home), killedPid);
            expected = notLocking + "was left by process " + QByteArray::number(killedPid)
                       + ", which no longer runs, and cannot be removed: the directory cannot be written" + sameTime;
        } else {
            QVERIFY(QDir().mkpath(directory));
            expected = notLocking + "cannot be written" + sameTime;
        }
        readOnly = std::make_unique<Unwritable>(directory);
        if (!readOnly->isValid())
            QSKIP("the data directory cannot be made unwritable here (no chattr, or no capability for it)");
    }

    Run const run = runUntil(home, provisioningWarning);
    VERIFY_RUN(run);
    QVERIFY2(run.output.contains(expected), run.output.constData());
    QVERIFY2(!run.errors.contains("is held by"), run.errors.constData());
    if (inTheWay)
        QCOMPARE(kind_at(lock), before);
    else if (killedPid != 0)
        QCOMPARE(lock_holder(home), killedPid);
    else
        QVERIFY(!QFileInfo::exists(lock));
}

void TestProgram::secondStartSaysSoAndChangesNothing_data()
{
    QTest::addColumn<bool>("together");

    QTest::newRow("one after the other") << false;
    QTest::newRow("both at the same moment") << true;
}

// Two starts on one home, on a display. One runs; the other tells the user, in the user's language and
// in the middle of the screen, that the program is running already, and once told it ends without a
// trace: no crash copy, no log, no setting.
void TestProgram::secondStartSaysSoAndChangesNothing()
{
    QFETCH(bool, together);

    XSession x;
    QVERIFY2(x.isValid(), "Xvfb did not start");
    ProgramHome home;
    home.setSetting("language", "ar");
    QProcessEnvironment environment = x.environment(home.environment());
    // In a sanitizer build, as in the end-to-end test: the X keyboard library's strndup of a counted
    // name is no fault, and the GL driver unloaded as the display closes leaves what no leak check can
    // tell apart from the program's own. The program's leaks are checked where it runs offscreen.
    QString const sanitizer = environment.value("ASAN_OPTIONS");
    if (!sanitizer.isEmpty())
        environment.insert("ASAN_OPTIONS", sanitizer + ":strict_string_checks=0:detect_leaks=0");
    QString const title = QString::fromUtf8("أداة تحديث Tavrion");

    QProcess runs[2];
    QByteArray outputs[2];
    // The windows of that title: the running program's main window, the prompt of the other start.
    auto const window = [&](bool small, QRect &geometry) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kHangGuardMs
               && (runs[0].state() == QProcess::Running || runs[1].state() == QProcess::Running)) {
            for (QString const &id : QString::fromLatin1(x.xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}))
                                         .split('\n', Qt::SkipEmptyParts)) {
                geometry = x.windowGeometry(id);
                if ((geometry.width() < 500) == small)
                    return id;
            }
            QTest::qWait(200);
        }
        return QString();
    };
    QRect geometry;
    QMap<QString, QByteArray> before;
    QVERIFY(start(runs[0], home, environment));
    if (!together) {
        // Once its window shows, the running program writes nothing more until it ends.
        QVERIFY2(!window(false, geometry).isEmpty(), "the program's window did not come");
        before = footprint(home);
    }
    QVERIFY(start(runs[1], home, environment));

    QString const prompt = window(true, geometry);
    QVERIFY2(!prompt.isEmpty(), "no prompt came");
    QImage const screen = x.screenshot();
    QDir const pictures(qEnvironmentVariable("HOME") + "/screenshots");
    pictures.mkpath(".");
    screen.save(pictures.filePath(QString("second-start-%1.png").arg(together ? "together" : "after")));
    QCOMPARE(geometry.size(), QSize(250, 180));
    QVERIFY2(screen.rect().contains(geometry), qPrintable(QString("%1,%2").arg(geometry.x()).arg(geometry.y())));
    QPoint const offCentre = geometry.center() - screen.rect().center();
    QVERIFY2(qAbs(offCentre.x()) <= 40 && qAbs(offCentre.y()) <= 40,
             qPrintable(QString("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    // Shown over the running program's window: its grey button is on the screen. (Without a window
    // manager, a window made later covers it; with one, it stays on top.)
    if (!together)
        QVERIFY(shows_grey_button(screen, geometry));

    // Told, the user presses Enter on the prompt's only button.
    bool pressed = false;
    x.xdotool({"windowfocus", "--sync", prompt, "key", "Return"}, &pressed);
    QVERIFY(pressed);
    QElapsedTimer ending;
    ending.start();
    while (runs[0].state() == QProcess::Running && runs[1].state() == QProcess::Running && ending.elapsed() < kHangGuardMs)
        QTest::qWait(100);
    int const told = runs[0].state() == QProcess::Running ? 1 : 0;
    QProcess &second = runs[told];
    QProcess &first = runs[1 - told];
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(kHangGuardMs));
    QByteArray const errors = second.readAllStandardError();
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(errors.contains("is held by process " + QByteArray::number(first.processId()) + " on"), errors.constData());
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    if (!together) {
        QMap<QString, QByteArray> const after = footprint(home);
        for (QString const &path : after.keys() + before.keys())
            QVERIFY2(after.value(path) == before.value(path), qPrintable(path + " changed"));
    }
    QByteArray &output = outputs[1 - told];
    QVERIFY2(wait_for_output(first, output, provisioningWarning), output.constData());
    qint64 const running = first.processId();
    first.kill();
    QVERIFY(first.waitForFinished(kHangGuardMs));
    output += first.readAllStandardOutput();
    QCOMPARE(QDir(home.dataDirectory()).entryList(QDir::Files), QStringList({"log_0", lockFileName}));
    QCOMPARE(lock_holder(home), running);
    QCOMPARE(home.setting("log_file_number").toInt(), 0);
    QCOMPARE(log_of_killed_run(read_file(home.logFile(0)), output), output);
}

void TestProgram::secondStartWithoutADisplayEndsBesideALongRun_data()
{
    QTest::addColumn<int>("lockAgeS");

    QTest::newRow("lock just taken") << 0;
    QTest::newRow("lock taken ten minutes ago") << 600;
}

// Without a display nobody can be told in a window: the second start ends at once. However long the
// first run has held its lock, a second start never takes it over while that run is alive.
void TestProgram::secondStartWithoutADisplayEndsBesideALongRun()
{
    QFETCH(int, lockAgeS);

    ProgramHome home;
    QProcess first;
    QByteArray output;
    QVERIFY(start(first, home, home.environment()));
    QVERIFY2(wait_for_output(first, output, provisioningWarning), output.constData());
    if (lockAgeS > 0) {
        QFile lock(home.dataDirectory() + "/" + lockFileName);
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-lockAgeS), QFileDevice::FileModificationTime));
    }

    QProcess second;
    QVERIFY(start(second, home, home.environment()));
    bool const ended = second.waitForFinished(kHangGuardMs);
    if (!ended)
        second.kill();
    QByteArray const errors = second.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(errors.contains("is held by process " + QByteArray::number(first.processId()) + " on"), errors.constData());
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    // The running program may still be storing its start-up settings: what a second start would have
    // touched is checked instead. No rotation, no crash copy, the first run's log its own.
    qint64 const running = first.processId();
    first.kill();
    QVERIFY(first.waitForFinished(kHangGuardMs));
    output += first.readAllStandardOutput();
    QCOMPARE(QDir(home.dataDirectory()).entryList(QDir::Files), QStringList({"log_0", lockFileName}));
    QCOMPARE(lock_holder(home), running);
    QCOMPARE(home.setting("log_file_number").toInt(), 0);
    QCOMPARE(log_of_killed_run(read_file(home.logFile(0)), output), output);
}

void TestProgram::secondStartOpensNoSettings_data()
{
    QTest::addColumn<bool>("fifo");

    QTest::newRow("settings in a file") << false;
    QTest::newRow("a FIFO as the settings") << true;
}

// A start that finds the data directory held (here by a lock of QLockFile's own making, as another
// build of the program leaves one) ends without so much as opening the settings: nothing in their
// place can hold it up.
void TestProgram::secondStartOpensNoSettings()
{
    QFETCH(bool, fifo);

    ProgramHome home;
    QString const settings = home.settingsFile();
    QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
    QVERIFY(fifo ? make_fifo(settings) : write_file(settings, "[General]\nlanguage=fr\n"));
    QVERIFY(QDir().mkpath(home.dataDirectory()));
    QLockFile held(home.dataDirectory() + "/" + lockFileName);
    QVERIFY(held.tryLock(0));
    QVERIFY(QFileInfo(copyProgramInto(home)).isExecutable());
    FolderWatch watch(QFileInfo(settings).absolutePath());
    QVERIFY(watch.isValid());

    QProcess second;
    QVERIFY(start(second, home, home.environment()));
    bool const ended = second.waitForFinished(kHangGuardMs);
    if (!ended) {
        second.kill();
        second.waitForFinished(kHangGuardMs);
    }
    QByteArray const errors = second.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(errors.contains("is held by process " + QByteArray::number(QCoreApplication::applicationPid()) + " on"),
             errors.constData());
    QCOMPARE(watch.events(), QStringList());
}

void TestProgram::unitThatCannotBeIdentifiedIsAskedAgainOnlyAfterAPause_data()
{
    QTest::addColumn<QString>("device");   // the simulator's JSON form of the unit
    QTest::addColumn<bool>("ownSecrets");  // the unit's operator passwords are not the program's
    QTest::addColumn<QString>("command");  // the request counted, and its mode
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("warning");  // the one warning it gets, after its location
    QTest::addColumn<QString>("passwordFor"); // a product type the provisioning file also has a password for

    // As a real unit with the development file: it refuses the program's operator password.
    QTest::newRow("refuses the login") << R"({"softwareVersion": "3.1.2-0"})" << true << "80" << "SET"
                                       << "refused the operator password of the provisioning file \"%1\"" << "";
    QTest::newRow("reports a product type no family knows")
        << R"({"softwareVersion": "3.1.2-0", "applicationProductType": 99})" << false << "20" << "GET"
        << "reports product type 99 (QNL2 Engineering Dongle), for which there is no operator password" << "";
    QTest::newRow("reports a product type with a password but no family")
        << R"({"softwareVersion": "3.1.2-0", "applicationProductType": 99})" << false << "20" << "GET"
        << "reports product type 99 (QNL2 Engineering Dongle), which no detector family handles" << "99";
}

// A simulated unit that cannot be identified, and would not be if asked again at once: one warning
// says why (without a password), and the unit is asked again at most once per pause, over any span of
// the real clock.
void TestProgram::unitThatCannotBeIdentifiedIsAskedAgainOnlyAfterAPause()
{
    QFETCH(QString, device);
    QFETCH(bool, ownSecrets);
    QFETCH(QString, command);
    QFETCH(QString, mode);
    QFETCH(QString, warning);
    QFETCH(QString, passwordFor);

    ProgramHome home;
    QString const programSecrets = home.path("program-provisioning.json");
    QString const unitSecrets = ownSecrets ? home.path("unit-provisioning.json") : programSecrets;
    QVERIFY(write_fresh_provisioning(programSecrets) && (!ownSecrets || write_fresh_provisioning(unitSecrets)));
    if (!passwordFor.isEmpty()) {
        QJsonObject root = QJsonDocument::fromJson(read_file(programSecrets)).object();
        QJsonObject passwords = root["operator_passwords"].toObject();
        passwords[passwordFor] = QStringLiteral("00112233445566778899aabbccddeeff00112233");
        root["operator_passwords"] = passwords;
        QVERIFY(write_file(programSecrets, QJsonDocument(root).toJson()));
    }
    home.setSetting("provisioning_file", programSecrets);
    QString const config = home.path("sim.json");
    QVERIFY(write_file(config, QString(R"({"provisioningFile": "%1", "devices": [%2]})").arg(unitSecrets, device).toUtf8()));
    QString const state = home.path("sim-state.json");
    auto const requests = [&state, &command, &mode] {
        QJsonObject const unit =
            QJsonDocument::fromJson(read_file(state)).object()["devices"].toArray().first().toObject();
        return unit["commands"].toObject()[command].toObject()[mode].toInt();
    };

    QProcess process;
    process.setProcessEnvironment(home.simulatorEnvironment(config, state));
    process.setWorkingDirectory(home.path());
    process.start(copyProgramInto(home), QStringList());
    QVERIFY(process.waitForStarted(kHangGuardMs));

    QByteArray output;
    QByteArray const warned = "] W - Detector at \"HID::0xf055::0x10a0::";
    QVERIFY2(wait_for_output(process, output, warned), output.constData());
    // The span runs from a look at the unit's count to the next: every request sent in it has been
    // counted by the second look, and those paced by the program's own clock are at least a pause apart.
    QElapsedTimer span;
    span.start();
    int const before = requests();
    qint64 const pause = 5000;
    while (span.elapsed() < 3 * pause && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    int const after = requests();
    qint64 const spanMs = span.elapsed();
    bool const running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(kHangGuardMs);
    output += process.readAllStandardOutput();
    QVERIFY2(running, output.constData());

    // One more for a request that the first look came too early for.
    QVERIFY2(after - before <= spanMs / pause + 2,
             qPrintable(QString("%1 requests in %2 ms").arg(after - before).arg(spanMs)));
    QByteArray const line = warning.arg(programSecrets).toUtf8();
    QVERIFY2(output.count(line) == 1, output.constData());
    QJsonObject const passwords = QJsonDocument::fromJson(read_file(programSecrets)).object()["operator_passwords"].toObject();
    for (QString const &password : {passwords["35"].toString(), passwords["36"].toString()})
        QVERIFY2(!output.toLower().contains(password.toLower().toLatin1()), "a log line carries a password");
}

// Two simulated units: the window shows "Multiple detectors connected" and the program identifies
// both again and again, each identification with its pause after the login. The window is closed
// while one of them waits in that pause: the identification is given up, and the program ends at once
// with its lock released, as on any page but the installation.
void TestProgram::closingTheWindowGivesUpAnIdentification()
{
    XSession x;
    QVERIFY2(x.isValid(), "Xvfb did not start");
    ProgramHome home;
    home.setSetting("language", "en");
    QString const secrets = home.path("provisioning.json");
    QVERIFY(write_fresh_provisioning(secrets));
    home.setSetting("provisioning_file", secrets);
    QString const config = home.path("sim.json");
    QVERIFY(write_file(config, QString(R"({"provisioningFile": "%1", "devices": [{"replyDelayMs": 200}, )"
                                       R"({"replyDelayMs": 200}]})")
                                   .arg(secrets)
                                   .toUtf8()));
    QString const state = home.path("sim-state.json");
    // Login status requests the first unit has had: each identification asks once.
    auto const loginsStarted = [&state] {
        QJsonObject const unit =
            QJsonDocument::fromJson(read_file(state)).object()["devices"].toArray().first().toObject();
        return unit["commands"].toObject()["82"].toObject()["GET"].toInt();
    };

    QProcessEnvironment environment = x.environment(home.environment());
    environment.insert("TUU_SIM_CONFIG", config);
    environment.insert("TUU_SIM_STATE", state);
    environment.insert("LD_PRELOAD", qEnvironmentVariable("TUU_BINARY_DIR") + "/lib/libdetector_sim_hidapi.so");
    // As in the other runs on a display and over the simulator, in a sanitizer build.
    QString const sanitizer = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (sanitizer.isEmpty() ? QString() : sanitizer + ":")
                                           + "verify_asan_link_order=0:strict_string_checks=0:detect_leaks=0");
    QProcess process;
    QVERIFY(start(process, home, environment));
    QByteArray output;
    QVERIFY2(wait_for_output(process, output, "] I - More than one detector is plugged in"), output.constData());
    QString window;
    QElapsedTimer waited;
    waited.start();
    while (window.isEmpty() && waited.elapsed() < kHangGuardMs && process.state() == QProcess::Running)
        window = x.findWindow("Tavrion Update Utility");
    QVERIFY2(!window.isEmpty(), "the program's window did not come");

    int const before = loginsStarted();
    while (loginsStarted() == before && waited.elapsed() < kHangGuardMs && process.state() == QProcess::Running)
        process.waitForReadyRead(20);
    QVERIFY(ask_window_to_close(x.display(), window));
    bool const ended = process.waitForFinished(kHangGuardMs);
    if (!ended)
        process.kill();
    output += process.readAllStandardOutput();
    QVERIFY2(ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());

    QVERIFY2(output.contains("] I - Identification of the detector at \"HID::0xf055::0x10a0::"), output.constData());
    QVERIFY2(output.count("\" given up\n") == 1, output.constData());
    QVERIFY(!QFile::exists(home.dataDirectory() + "/" + lockFileName));
    QCOMPARE(home.setting("clean_shutdown").toBool(), true);
}

void TestProgram::provisioningFileThatCannotBeReadSaysWhy_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("why");
    QTest::newRow("a folder") << true << "a folder";
    QTest::newRow("a file it may not read") << false << "Permission denied";
}

// The setting names something that is there: the warning says what is wrong with it, not that it is
// missing.
void TestProgram::provisioningFileThatCannotBeReadSaysWhy()
{
    QFETCH(bool, folder);
    QFETCH(QString, why);
    if (!folder && geteuid() == 0)
        QSKIP("root reads every file");

    ProgramHome home;
    QString const secrets = home.path("secrets.json");
    if (folder) {
        QVERIFY(QDir(home.path()).mkdir("secrets.json"));
    } else {
        QVERIFY(write_fresh_provisioning(secrets));
        QVERIFY(QFile::setPermissions(secrets, QFileDevice::Permissions()));
    }
    home.setSetting("provisioning_file", secrets);

    Run const run = runUntil(home, "W - Provisioning file cannot be read: \"" + secrets.toUtf8() + "\" - " + why.toUtf8());
    VERIFY_RUN(run);
    QVERIFY2(!run.output.contains("Provisioning file missing"), run.output.constData());
}

// Two units of one model, so of the same USB ids, plugged in together: the program asks each at its
// own location, and says which two are there by their own serial numbers.
void TestProgram::unitsOfOneModelAreNamedByTheirOwnSerialNumbers()
{
    ProgramHome home;
    QString const secrets = home.path("provisioning.json");
    QVERIFY(write_fresh_provisioning(secrets));
    home.setSetting("provisioning_file", secrets);
    QString const config = home.path("sim.json");
    QVERIFY(write_file(config, QString(R"({"provisioningFile": "%1", "devices": [
                                              {"softwareVersion": "3.1.2-0", "serialNumber": "%2"},
                                              {"softwareVersion": "3.1.2-0", "serialNumber": "%3"}]})")
                                   .arg(secrets, QString(32, '1'), QString(32, '2'))
                                   .toUtf8()));
    QProcess process;
    process.setProcessEnvironment(home.simulatorEnvironment(config, home.path("sim-state.json")));
    process.setWorkingDirectory(home.path());
    process.start(copyProgramInto(home), QStringList());
    QVERIFY(process.waitForStarted(kHangGuardMs));
    QByteArray output;
    QByteArray const needle = "More than one detector is plugged in";
    bool seen = wait_for_output(process, output, needle);
    // The rest of the line.
    QElapsedTimer waited;
    waited.start();
    while (seen && !output.mid(output.indexOf(needle)).contains('\n') && process.state() == QProcess::Running
           && waited.elapsed() < kHangGuardMs) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    process.kill();
    process.waitForFinished(kHangGuardMs);
    output += process.readAllStandardOutput();
    QVERIFY2(seen, output.constData());
    QList<QByteArray> const lines = output.split('\n');
    auto const line = std::find_if(lines.cbegin(), lines.cend(),
                                   [](QByteArray const &l) { return l.contains("More than one detector is plugged in"); });
    QVERIFY(line != lines.cend());
    QVERIFY2(line->contains("serial number \"" + QByteArray(32, '1') + "\" at \"HID::0xf055::0x10a0::")
                 && line->contains("serial number \"" + QByteArray(32, '2') + "\" at \"HID::0xf055::0x10a0::"),
             line->constData());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
