#include "fwup/app/termination_signal_watcher.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fwup {

namespace {

int const watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};
int const watchedCount = int(sizeof watchedSignals / sizeof watchedSignals[0]);

// The handler may only write to a pipe; the watcher reads it on its own thread.
int s_pipe[2] = {-1, -1};
struct sigaction s_previous[watchedCount];
bool s_watching = false;

// 0 before any signal, 1 while one waits for the watcher, 2 once one was reported.
volatile std::sig_atomic_t s_state = 0;

extern "C" void on_termination_signal(int signal)
{
    if (s_state == 1) {
        // The first is still waiting for an event loop that does not come (start-up held up): this
        // one ends the program at once, as before the signals were caught.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    if (s_state == 0)
        s_state = 1;
    int const saved = errno;
    unsigned char const number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal to report.
    [[maybe_unused]] ssize_t const written = ::write(s_pipe[1], &number, 1);
    errno = saved;
}

QString signal_name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

bool TerminationSignalWatcher::catchSignals()
{
    if (s_pipe[0] != -1)
        return true;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_pipe[0] = s_pipe[1] = -1;
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < watchedCount; ++i)
        ::sigaction(watchedSignals[i], &action, &s_previous[i]);
    return true;
}

TerminationSignalWatcher::TerminationSignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (s_watching) {
        qWarning() << "A second watcher of termination signals was made; it watches nothing";
        return;
    }
    if (!catchSignals()) {
        qWarning() << "Cannot watch for termination signals:" << std::strerror(errno);
        return;
    }
    s_watching = true;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::onSignalled);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < watchedCount; ++i)
        ::sigaction(watchedSignals[i], &s_previous[i], nullptr);
    delete m_notifier;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
    s_watching = false;
}

void TerminationSignalWatcher::onSignalled()
{
    unsigned char numbers[16];
    ssize_t const count = ::read(s_pipe[0], numbers, sizeof numbers);
    if (count <= 0 || m_reported)
        return;
    m_reported = true;
    s_state = 2;
    emit terminationRequested(signal_name(numbers[0]));
}

} // namespace fwup
