// Start-up, message handler and shut-down in child processes of this test, each in its own
// temporary home: the handler owns the process's standard output and log file, and start-up runs
// once per process.
#include "fwup/app/application_startup.h"
#include "fwup/app/application_version.h"
#include "tests/support/program_home.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <thread>
#include <vector>

namespace {

int run_handler_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    fwup::ApplicationStartup startup(application);

    QMessageLogger("src/dropped.cpp", 1, nullptr).debug("dropped");
    QMessageLogger(nullptr, 0, nullptr).debug() << "dropped too";
    QMessageLogger("src/info.cpp", 42, nullptr).info("info text");
    QMessageLogger(nullptr, 0, nullptr).warning().noquote() << QString::fromUtf8("warning ü, Ж, ✓ and 😀");
    QMessageLogger("dir/\xc3\xa9t\xc3\xa9.cpp", 7, nullptr).critical("critical");
    QMessageLogger(nullptr, 0, nullptr).info().noquote().nospace()
        << QCoreApplication::applicationName() << '|' << QCoreApplication::organizationName() << '|'
        << QCoreApplication::applicationVersion() << '|' << startup.updateServerUrl().toString() << '|'
        << (startup.dataDirectory().absolutePath() == QDir(startup.logFilePath()).absolutePath().section('/', 0, -2));
    return 0;
}

int const s_loggingThreads = 8;
int const s_linesPerThread = 400;

QByteArray thread_line_payload(int thread)
{
    return QByteArray(60 + 17 * thread, char('a' + thread));
}

// Several threads log at once, the GUI thread among them.
int run_threads_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    fwup::ApplicationStartup startup(application);
    auto logLines = [](int thread) {
        QByteArray const payload = thread_line_payload(thread);
        for (int line = 0; line < s_linesPerThread; ++line) {
            if (line % 2)
                qWarning("thread %d line %d %s", thread, line, payload.constData());
            else
                qInfo("thread %d line %d %s", thread, line, payload.constData());
        }
    };
    std::vector<std::thread> threads;
    for (int thread = 1; thread < s_loggingThreads; ++thread)
        threads.emplace_back(logLines, thread);
    logLines(0);
    for (std::thread &thread : threads)
        thread.join();
    return 0;
}

int run_fatal_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    fwup::ApplicationStartup startup(application);
    QMessageLogger("src/fatal.cpp", 9, nullptr).fatal("last words");
    return 0;
}

int run_clean_close_child(int argc, char **argv)
{
    QApplication application(argc, argv);
    fwup::ApplicationStartup startup(application);
    QMainWindow window;
    window.resize(321, 234);
    window.show();
    QTimer::singleShot(0, &window, &QWidget::close);
    int const exitCode = application.exec();
    startup.shutDown(window.saveGeometry());

    QFile geometry(QString::fromLocal8Bit(argv[2]));
    if (!geometry.open(QIODevice::WriteOnly))
        return 3;
    geometry.write(window.saveGeometry());
    return exitCode;
}

struct ChildResult
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

ChildResult run_child(ProgramHome const &home, QStringList const &arguments)
{
    ChildResult result;
    QProcess process;
    process.setProcessEnvironment(home.environment());
    process.start(QCoreApplication::applicationFilePath(), arguments);
    result.finished = process.waitForFinished(120000);
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

} // namespace

class TestApplicationStartup : public QObject
{
    Q_OBJECT

private slots:
    void versionString();
    void handlerWritesTheSameLinesToLogAndStandardOutput();
    void linesFromManyThreadsStayWhole();
    void fatalMessageIsWrittenBeforeTheProcessEnds();
    void cleanCloseRecordsShutdownAndGeometry();
    void unstorableSettingsStillTellACrashFromACleanEnd();
};

void TestApplicationStartup::versionString()
{
    QCOMPARE(fwup::application_version_string(), QString("3.6.2"));
}

void TestApplicationStartup::handlerWritesTheSameLinesToLogAndStandardOutput()
{
    ProgramHome home(ProgramHome::Store::Native);
    ChildResult const child = run_child(home, {"--handler-child"});
    QVERIFY2(child.finished && child.status == QProcess::NormalExit && child.exitCode == 0, child.errors.constData());

    QByteArray const expected = "   Loc: [src/info.cpp:42] I - info text\n"
                                "   Loc: [:0] W - warning \xfc, ?, ? and ?\n"
                                "   Loc: [dir/\xe9t\xe9.cpp:7] C - critical\n"
                                "   Loc: [:0] I - Tavrion Update Utility|Tavrion|3.6.2|" TUU_UPDATE_SERVER "|true\n";
    QCOMPARE(read_file(home.logFile(0)), expected);
    QCOMPARE(child.output, expected);
    // Only the line announcing the log, sent before the handler is installed, uses the default output.
    QVERIFY2(child.errors.contains("Logging to: \"" + home.logFile(0).toUtf8() + '"'), child.errors.constData());
    QVERIFY(!child.errors.contains("dropped"));
}

// Every line of every thread arrives whole and in its thread's order, and standard output gets
// exactly what the log file gets.
void TestApplicationStartup::linesFromManyThreadsStayWhole()
{
    ProgramHome home;
    ChildResult const child = run_child(home, {"--threads-child"});
    QVERIFY2(child.finished && child.status == QProcess::NormalExit && child.exitCode == 0, child.errors.constData());

    QByteArray const log = read_file(home.logFile(0));
    QCOMPARE(child.output, log);
    QList<QByteArray> lines = log.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), s_loggingThreads * s_linesPerThread);
    QRegularExpression const pattern("^   Loc: \\[:0\\] ([IW]) - thread (\\d+) line (\\d+) ([a-z]+)$");
    std::vector<int> next(s_loggingThreads, 0);
    for (QByteArray const &line : lines) {
        QRegularExpressionMatch const match = pattern.match(QString::fromLatin1(line));
        QVERIFY2(match.hasMatch(), line.constData());
        int const thread = match.captured(2).toInt();
        int const number = match.captured(3).toInt();
        QVERIFY2(thread >= 0 && thread < s_loggingThreads, line.constData());
        QCOMPARE(number, next[size_t(thread)]++);
        QCOMPARE(match.captured(1), QString(number % 2 ? "W" : "I"));
        QCOMPARE(match.captured(4).toLatin1(), thread_line_payload(thread));
    }
}

void TestApplicationStartup::fatalMessageIsWrittenBeforeTheProcessEnds()
{
    ProgramHome home(ProgramHome::Store::Native);
    ChildResult const child = run_child(home, {"--fatal-child"});
    QVERIFY(child.finished);
    QCOMPARE(child.status, QProcess::CrashExit);

    QByteArray const expected = "   Loc: [src/fatal.cpp:9] F - last words\n";
    QCOMPARE(read_file(home.logFile(0)), expected);
    QCOMPARE(child.output, expected);
    QCOMPARE(home.setting("clean_shutdown").toBool(), false);
}

void TestApplicationStartup::cleanCloseRecordsShutdownAndGeometry()
{
    ProgramHome home(ProgramHome::Store::Native);
    QString const geometryFile = home.path("geometry");

    ChildResult const first = run_child(home, {"--clean-close-child", geometryFile});
    QVERIFY2(first.finished && first.status == QProcess::NormalExit && first.exitCode == 0, first.errors.constData());
    QByteArray const geometry = read_file(geometryFile);
    QVERIFY(!geometry.isEmpty());
    QCOMPARE(home.setting("clean_shutdown").toBool(), true);
    QCOMPARE(home.setting("window_geometry").toByteArray(), geometry);
    // The data directory is free again: its lock went with the run.
    QCOMPARE(QDir(home.dataDirectory()).entryList(QDir::Files), QStringList{"log_0"});

    // After a clean end the next start keeps no crash copy and moves on to the next log.
    ChildResult const second = run_child(home, {"--clean-close-child", geometryFile});
    QVERIFY2(second.finished && second.status == QProcess::NormalExit && second.exitCode == 0,
             second.errors.constData());
    QVERIFY(!QFile::exists(home.crashLog()));
    QVERIFY(QFile::exists(home.logFile(1)));
    QCOMPARE(home.setting("log_file_number").toInt(), 1);
    QCOMPARE(home.setting("clean_shutdown").toBool(), true);
}

// A folder in place of the settings file: nothing is stored, so the log files' times tell which log
// the run before wrote, and the lock a run leaves when it does not end whether to keep that log.
void TestApplicationStartup::unstorableSettingsStillTellACrashFromACleanEnd()
{
    ProgramHome home(ProgramHome::Store::Native);
    QVERIFY(QDir().mkpath(home.settingsFile()));
    QString const geometryFile = home.path("geometry");
    QStringList const clean{"--clean-close-child", geometryFile};
    QStringList const fatal{"--fatal-child"};

    struct Step
    {
        QStringList arguments;
        int log;
        int crashCopyOf; // -1: none yet
    };
    // Clean, crash, clean (the crashed run's log is kept), clean (nothing more kept), crash, clean (the
    // first copy stays).
    Step const steps[] = {{clean, 0, -1}, {fatal, 1, -1}, {clean, 2, 1}, {clean, 3, 1}, {fatal, 4, 1}, {clean, 0, 1}};
    QByteArray crashedLog;
    for (Step const &step : steps) {
        ChildResult const child = run_child(home, step.arguments);
        QVERIFY(child.finished);
        QByteArray const log = read_file(home.logFile(step.log));
        QCOMPARE(child.output, log);
        QVERIFY2(log.startsWith("   Loc: [:0] W - Settings cannot be stored in \"" + home.settingsFile().toUtf8() + "\""),
                 log.constData());
        if (step.arguments == fatal && crashedLog.isEmpty())
            crashedLog = log;
        if (step.crashCopyOf < 0)
            QVERIFY(!QFileInfo::exists(home.crashLog()));
        else
            QCOMPARE(read_file(home.crashLog()), crashedLog);
    }
    QVERIFY(QFileInfo(home.settingsFile()).isDir());
}

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--handler-child") == 0)
        return run_handler_child(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--threads-child") == 0)
        return run_threads_child(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--fatal-child") == 0)
        return run_fatal_child(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--clean-close-child") == 0)
        return run_clean_close_child(argc, argv);

    QCoreApplication application(argc, argv);
    TestApplicationStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application_startup.moc"
