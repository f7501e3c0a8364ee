// The termination signal watcher in this process, with signals it raises to itself. That a second
// signal ends a start held up before its event loop is shown by tst_program, on the real program.
#include "fwup/app/termination_signal_watcher.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <cstring>

namespace {

int const terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t s_counted = 0;

extern "C" void count_signal(int)
{
    s_counted = s_counted + 1;
}

void set_handler(void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : terminationSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

class TestTerminationSignalWatcher : public QObject
{
    Q_OBJECT

private slots:
    void signalAfterTheReportIsTakenAndNotReported();
    void secondWatcherLeavesTheFirstWatching();
    void handlersFromBeforeComeBack();
};

// Once the program is ending, a further Ctrl+C leaves the shut-down to finish.
void TestTerminationSignalWatcher::signalAfterTheReportIsTakenAndNotReported()
{
    fwup::TerminationSignalWatcher watcher;
    QVERIFY(watcher.isWatching());
    QSignalSpy reported(&watcher, &fwup::TerminationSignalWatcher::terminationRequested);

    QCOMPARE(::raise(SIGINT), 0);
    QTRY_COMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toString(), QStringLiteral("SIGINT"));

    QCOMPARE(::raise(SIGTERM), 0);
    QCoreApplication::processEvents();
    QCOMPARE(reported.count(), 1);
}

void TestTerminationSignalWatcher::secondWatcherLeavesTheFirstWatching()
{
    fwup::TerminationSignalWatcher first;
    QVERIFY(first.isWatching());
    QSignalSpy reported(&first, &fwup::TerminationSignalWatcher::terminationRequested);
    {
        QTest::ignoreMessage(QtWarningMsg, "A second watcher of termination signals was made; it watches nothing");
        fwup::TerminationSignalWatcher const second;
        QVERIFY(!second.isWatching());
    }
    QCOMPARE(::raise(SIGHUP), 0);
    QTRY_COMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toString(), QStringLiteral("SIGHUP"));
}

// Taking the signals again changes nothing: the handlers from before the first time come back.
void TestTerminationSignalWatcher::handlersFromBeforeComeBack()
{
    set_handler(count_signal);
    s_counted = 0;
    QVERIFY(fwup::TerminationSignalWatcher::catchSignals());
    QVERIFY(fwup::TerminationSignalWatcher::catchSignals());
    {
        fwup::TerminationSignalWatcher const watcher;
        QVERIFY(watcher.isWatching());
        QVERIFY(fwup::TerminationSignalWatcher::catchSignals());
    }
    for (int signal : terminationSignals)
        QCOMPARE(::raise(signal), 0);
    QCOMPARE(int(s_counted), 3);
    set_handler(SIG_DFL);
}

QTEST_GUILESS_MAIN(TestTerminationSignalWatcher)
#include "tst_termination_signal_watcher.moc"
