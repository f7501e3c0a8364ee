// Identifies a simulated Orvanel detector through the program's own HID stack (locator, factory,
// endpoint, connection, identifier) over the simulator's hidapi functions, and prints the wall time
// and the CPU time of each identification: on a unit without latency, on one that moves one report
// per 1 ms each way as full-speed USB does, and on one that is unplugged as the identification
// starts (three time-outs). The process's CPU time includes the simulator's own work.
// Usage: bench_identification [rounds, default 3]

#include "tests/support/fresh_provisioning.h"

#include "fwup/device/agents/orvanel_detector_identifier.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"
#include "tools/detector-sim/hidapi_bus.h"
#include "tools/detector-sim/sim_configuration.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// Reads the given clock in seconds; only the difference between two readings of the same clock is
// used.
double seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One simulated unit and the outcome expected of it. `device` is a JSON object pasted into the
// simulator's device list, and a round whose outcome differs from `identifies` ends the benchmark
// with an error.
struct Scenario
{
    char const *name;
    char const *device;
    bool identifies;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int const rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    qInstallMessageHandler([](QtMsgType, QMessageLogContext const &, QString const &) {});

    QTemporaryDir tmp;
    QString const provisioning = tmp.filePath("provisioning.json");
    // Must come before the load, which reads this file. The simulator's configuration names the
    // same file, so the host and the unit work from the same provisioning.
    write_fresh_provisioning(provisioning);
    fwup::Provisioning::instance().load(provisioning);
    // Assigning replaces whatever the registries held, leaving the HID factory and the Orvanel
    // password generator as their only entries.
    fwup::tessal_connection_mechanism_factory_registry() = {QSharedPointer<fwup::HidConnectionMechanismFactory>::create()};
    fwup::tessal_password_generator_registry() = {QSharedPointer<fwup::OrvanelTessalPasswordGenerator>::create()};

    Scenario const scenarios[] = {
        {"no latency", "{}", true},
        {"1 ms per report, 1 ms reply delay", R"({"reportLatencyMs": 1, "replyDelayMs": 1})", true},
        {"unplugged at the first request", R"({"faults": [{"fault": "unplug", "command": 20}]})", false},
    };
    std::printf("%-36s %10s %10s %7s\n", "unit", "wall ms", "CPU ms", "CPU %");
    for (Scenario const &scenario : scenarios) {
        std::vector<double> walls;
        std::vector<double> cpus;
        for (int round = 0; round < rounds; ++round) {
            // Both values go into one arg() call, so a percent sign and digit in the path cannot
            // be taken for the second placeholder.
            QByteArray const json = QString(R"({"provisioningFile": "%1", "devices": [%2]})")
                                        .arg(provisioning, QString::fromLatin1(scenario.device))
                                        .toUtf8();
            detector_sim::SimConfiguration configuration;
            QString error;
            if (!detector_sim::SimConfiguration::fromJson(json, tmp.path(), configuration, error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            // Configured anew in every round, since the unplug scenario takes its unit off the bus
            // during the round.
            detector_sim::hidapi_bus().configure(configuration);
            QStringList const found = fwup::HidDetectorLocator(TUU_ORVANEL_USB_VID, 0x10A0).getConnectedDetectors();
            // The count is tested first, so found[0] is not read from an empty list. This location
            // is also the one identified below.
            if (found.size() != 1 || !found[0].contains("USB_")) {
                std::fprintf(stderr, "the simulated unit is not on the bus (is the real HID library in use?)\n");
                return 1;
            }
            fwup::OrvanelDetectorIdentifier identifier(tmp.filePath("orvanel_index.json"));
            fwup::DetectorIdentity identity;
            double const wallStart = seconds(CLOCK_MONOTONIC);
            // Taken inside the wall clock's interval at both ends, so the wall time covers the
            // whole CPU measurement. This clock adds up all threads of the process, so the CPU
            // share could pass 100 % if several ran at once.
            double const cpuStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
            bool const identified = identifier.identifyDetector(found[0], identity);
            cpus.push_back((seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) * 1000);
            walls.push_back((seconds(CLOCK_MONOTONIC) - wallStart) * 1000);
            if (identified != scenario.identifies) {
                std::fprintf(stderr, "%s: the identification %s\n", scenario.name,
                             identified ? "succeeded" : "failed");
                return 1;
            }
        }
        // Each list is sorted by itself, so the two medians may come from different rounds. With 3
        // rounds the index is 1, the middle value; with 4 it is 2, the upper of the two middle
        // ones. At least one round is certain, so the lists are not empty.
        std::sort(walls.begin(), walls.end());
        std::sort(cpus.begin(), cpus.end());
        double const wall = walls[walls.size() / 2];
        double const cpu = cpus[cpus.size() / 2];
        // The last column is the share of the wall time spent computing: 5 ms of CPU in 200 ms
        // gives 2.5 %.
        std::printf("%-36s %10.0f %10.1f %6.1f%%\n", scenario.name, wall, cpu, 100 * cpu / wall);
    }
    std::printf("(medians of %d rounds)\n", rounds);
    return 0;
}
