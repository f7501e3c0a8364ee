// How long the program takes from being started to its window being mapped on an X display, beside
// an empty Qt window (bench_empty_window), in alternating rounds on a virtual display of its own.
// Each run of the program gets a fresh home and data directory; no simulator is preloaded, so the
// HID library finds no detector. Prints each round, both medians and their ratio.
// Usage: bench_startup [rounds, default 9]

#include "tests/support/x_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Told of every window mapped on the root of the display's first screen.
class MapWatch
{
public:
    explicit MapWatch(QString const &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr), &xcb_disconnect)
    {
        if (xcb_connection_has_error(m_connection.get()))
            return;
        xcb_screen_t *const screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data;
        uint32_t const mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t const cookie =
            xcb_change_window_attributes_checked(m_connection.get(), screen->root, XCB_CW_EVENT_MASK, &mask);
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(m_connection.get(), cookie), &std::free);
        m_valid = !error;
    }

    bool isValid() const { return m_valid; }

    // Forgets what was mapped until now.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection.get()))
            std::free(event);
    }

    // Waits up to timeoutMs for a window to be mapped.
    bool waitForMap(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && !xcb_connection_has_error(m_connection.get())) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection.get())) {
                bool const mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            pollfd descriptor{xcb_get_file_descriptor(m_connection.get()), POLLIN, 0};
            poll(&descriptor, 1, 50);
        }
        return false;
    }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
    bool m_valid = false;
};

// Seconds from start to the first window mapped; negative when none was.
double timeToWindow(XSession const &x, MapWatch &watch, QString const &program)
{
    QTemporaryDir home;
    QDir root(home.path());
    for (char const *folder : {"config", "data", "cache", "runtime"})
        root.mkpath(folder);
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = x.environment(QProcessEnvironment::systemEnvironment());
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    environment.insert("XDG_CACHE_HOME", root.filePath("cache"));
    environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    environment.remove("LD_PRELOAD");
    environment.remove("TUU_SIM_CONFIG");

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    watch.drain();
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    bool const mapped = process.waitForStarted(kHangGuardMs) && watch.waitForMap(kHangGuardMs);
    double const seconds = timer.nsecsElapsed() / 1e9;
    process.terminate();
    if (!process.waitForFinished(kHangGuardMs)) {
        process.kill();
        process.waitForFinished(kHangGuardMs);
    }
    return mapped ? seconds : -1.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int const rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_startup [rounds]\n");
        return 2;
    }
    QString const program = QStringLiteral(TUU_PROGRAM);
    QString const empty = QStringLiteral(TUU_EMPTY_WINDOW);

    XSession x;
    if (!x.isValid()) {
        std::fprintf(stderr, "bench_startup: no virtual X display (is Xvfb installed?)\n");
        return 1;
    }
    MapWatch watch(x.display());
    if (!watch.isValid()) {
        std::fprintf(stderr, "bench_startup: cannot watch the windows of %s\n", qPrintable(x.display()));
        return 1;
    }

    // One round unmeasured, so that both start from a warm file cache.
    timeToWindow(x, watch, program);
    timeToWindow(x, watch, empty);

    std::vector<double> programTimes;
    std::vector<double> emptyTimes;
    for (int round = 0; round < rounds; ++round) {
        // Each goes first in every other round.
        bool const programFirst = round % 2 == 0;
        double const first = timeToWindow(x, watch, programFirst ? program : empty);
        double const second = timeToWindow(x, watch, programFirst ? empty : program);
        double const programTime = programFirst ? first : second;
        double const emptyTime = programFirst ? second : first;
        if (programTime < 0 || emptyTime < 0) {
            std::fprintf(stderr, "bench_startup: round %d: a window was not mapped\n", round + 1);
            return 1;
        }
        programTimes.push_back(programTime);
        emptyTimes.push_back(emptyTime);
        std::printf("round %d: program %.3f s, empty window %.3f s\n", round + 1, programTime, emptyTime);
    }
    double const programMedian = median(programTimes);
    double const emptyMedian = median(emptyTimes);
    std::printf("median: program %.3f s, empty window %.3f s, ratio %.2f\n", programMedian, emptyMedian,
                programMedian / emptyMedian);
    return 0;
}
