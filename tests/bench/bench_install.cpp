// Installs an image through the real updater and device connection on the simulated detector, once
// in-process and once through the simulator's hidapi library with the real HID locator and factory,
// and prints the transfer rate beside the pacing bound of the protocol: one chunk in flight, one
// command per 10 ms tick and at most five reports per connection poll, so that a 1024-byte chunk
// takes a fixed number of ticks. Then, unless --unplug 0, unplugs the in-process unit after each
// accepted chunk of a smaller image in turn and checks that every run fails once and the next update
// completes the image.
// Usage: bench_install [--kib <image KiB, default 256>] [--unplug <chunks of the unplug image, default 16>]

#include "tests/support/updater_fixture.h"

#include "fwup/device/locators/hid_detector_locator.h"
#include "fwup/device/transport/hid_connection_mechanism_factory.h"
#include "fwup/device/transport/tavrion_device_tessal_connection.h"

#include "tools/detector-sim/hidapi_bus.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace updater_test;

namespace {

constexpr int kChunk = fwup::TessalKbuDetectorUpdater::CHUNK_SIZE;
constexpr int kReport = 64;

struct Pacing
{
    int frameBytes = 0;
    int reports = 0;
    int passes = 0;
    int ticks = 0;
    double kibPerSecond = 0;
};

// A full chunk's frame as the host's codec writes it, and what the connection's pump needs to carry
// it: one pass to encode it, one per report written, one to read the reply.
Pacing pacing_bound()
{
    FilePut chunk(control::Mode::SET);
    chunk.fileId = fwup::TessalKbuDetectorUpdater::IMAGE_FILE_ID;
    chunk.data.assign(size_t(kChunk), 0x5A);
    Bytes const payload = encode_command(chunk);
    tvsw::tessal::StdVectorBuffer in, out;
    QuietNotifier quiet;
    std::copy(payload.begin(), payload.end(), in.reserve(quiet, payload.size()));
    in.commit(quiet, payload.size());
    tvsw::tessal::SevenEDemarcatedCodec(256).encode(quiet, tvsw::tessal::ControlCentre::COMMAND_FRAME_TYPE, in, out);

    Pacing p;
    p.frameBytes = int(out.size());
    p.reports = (p.frameBytes + kReport - 1) / kReport;
    p.passes = 1 + p.reports + 1;
    int const perTick = fwup::TavrionDeviceTessalConnection::kPassesPerPoll;
    p.ticks = (p.passes + perTick - 1) / perTick;
    p.kibPerSecond = double(kChunk) / 1024.0 / (p.ticks * fwup::TessalKbuDetectorUpdater::TICK_MS / 1000.0);
    return p;
}

struct Transfer
{
    bool complete = false;
    bool imageIntact = false;
    double seconds = 0;
    int ticks = 0; // of a 10 ms timer beside the updater's, during the transfer
};

// Times the transfer from the unit's first offset to the last reply, as the progress signals show it.
Transfer install(Bench &bench, fwup::TessalKbuDetectorUpdater &updater, fwup::DetectorIdentity const &identity,
                 QString const &location, Bench::Firmware const &firmware,
                 std::function<std::vector<uint8_t>()> const &received, std::function<bool()> const &idle = {})
{
    QElapsedTimer clock;
    qint64 started = -1;
    qint64 ended = -1;
    // Counts the ticks the machine actually delivers: under load they come later than every 10 ms.
    QTimer ticker;
    ticker.setInterval(fwup::TessalKbuDetectorUpdater::TICK_MS);
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    QMetaObject::Connection const progress =
        QObject::connect(&updater, &fwup::DetectorUpdater::updateProgress, [&](bool determinate, int) {
            if (determinate && started < 0) {
                clock.start();
                ticker.start();
                started = 0;
            } else if (!determinate && started >= 0) {
                ended = clock.nsecsElapsed();
                ticker.stop();
            }
        });
    QSignalSpy finished(&updater, &fwup::DetectorUpdater::finished);
    Transfer result;
    bool const ran = updater.startUpdate(identity, location, firmware.info)
                     && bench.runToEnd(updater, finished, 600000, idle);
    QObject::disconnect(progress);
    if (!ran)
        return result;
    result.complete = finished.size() == 1 && finished.first().first().value<UpdaterStatus>() == UpdaterStatus::Complete;
    result.imageIntact = bytes_of(received()) == firmware.image;
    result.seconds = ended / 1e9;
    result.ticks = ticks;
    return result;
}

void report(char const *name, Transfer const &t, int size, Pacing const &p)
{
    if (!t.complete || !t.imageIntact || t.seconds <= 0) {
        std::printf("%-11s FAILED (complete %d, image intact %d)\n", name, t.complete, t.imageIntact);
        return;
    }
    double const rate = size / 1024.0 / t.seconds;
    double const chunks = std::ceil(double(size) / kChunk);
    // The bound again, at the tick period the machine delivered in this run.
    double const tickMs = t.ticks > 0 ? t.seconds * 1000.0 / t.ticks : fwup::TessalKbuDetectorUpdater::TICK_MS;
    double const measuredBound = double(kChunk) / 1024.0 / (p.ticks * tickMs / 1000.0);
    std::printf("%-11s %d bytes in %.2f s = %.2f KiB/s: %.3f of the bound; %d ticks of %.2f ms delivered, %.2f per "
                "chunk, bound at that tick %.2f KiB/s: %.3f of it\n",
                name, size, t.seconds, rate, rate / p.kibPerSecond, t.ticks, tickMs, t.ticks / chunks, measuredBound,
                rate / measuredBound);
}

// Unplugged after chunk k for k = 1 .. chunks - 1: one Failed, back in the boot loader, then Complete.
bool unplug_run(int chunks)
{
    int const size = chunks * kChunk - 100;
    int good = 0;
    QElapsedTimer clock;
    clock.start();
    for (int k = 1; k < chunks; ++k) {
        Bench bench;
        SimulatedDetector &unit = bench.addDetector(
            QString(R"({"mode": "bootloader", "faults": [{"fault": "unplug", "afterChunks": %1, "backAfterMs": 1000000}]})")
                .arg(k));
        Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, uint32_t(size));
        UpdateRun run(bench);
        fwup::DetectorIdentity const identity = Bench::identityOf(unit);
        bool ok = bench.update(run, identity, firmware) && run.statuses() == QList<UpdaterStatus>{UpdaterStatus::Failed};
        bench.clock.advance(1000000);
        run.finished.clear();
        ok = ok && unit.isPresent() && unit.mode() == SimulatedDetector::Mode::Bootloader
             && bench.update(run, identity, firmware) && run.statuses() == QList<UpdaterStatus>{UpdaterStatus::Complete}
             && bytes_of(unit.receivedImage()) == firmware.image;
        if (!ok)
            std::printf("unplugged after chunk %d: FAILED\n", k);
        good += ok;
    }
    std::printf("unplug run: %d-chunk image, unplugged after each of chunks 1 to %d: %d of %d ended in one Failed, "
                "then Complete with the whole image (%.1f s)\n",
                chunks, chunks - 1, good, chunks - 1, clock.elapsed() / 1000.0);
    return good == chunks - 1;
}

void quiet_messages(QtMsgType type, QMessageLogContext const &, QString const &text)
{
    if (type >= QtWarningMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int kib = 256;
    int unplugChunks = 16;
    QStringList const args = application.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--kib")
            kib = args[i + 1].toInt();
        else if (args[i] == "--unplug")
            unplugChunks = args[i + 1].toInt();
    }
    if (kib < 1) {
        std::fprintf(stderr, "usage: bench_install [--kib <image KiB>] [--unplug <chunks>]\n");
        return 2;
    }
    qInstallMessageHandler(quiet_messages);
    qRegisterMetaType<fwup::UpdaterStatus>();

    Pacing const p = pacing_bound();
    std::printf("pacing bound: a %d-byte chunk is a %d-byte frame, %d reports; %d connection passes at %d per %d ms "
                "tick = %d ticks per chunk: %.2f KiB/s\n",
                kChunk, p.frameBytes, p.reports, p.passes, fwup::TavrionDeviceTessalConnection::kPassesPerPoll,
                fwup::TessalKbuDetectorUpdater::TICK_MS, p.ticks, p.kibPerSecond);

    int const size = kib * 1024;
    bool ok = true;
    {
        Bench bench;
        SimulatedDetector &unit = bench.addDetector(R"({"mode": "bootloader"})");
        Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, uint32_t(size));
        auto updater = bench.makeUpdater();
        Transfer const t = install(bench, *updater, Bench::identityOf(unit), Bench::location(0), firmware,
                                   [&unit] { return unit.receivedImage(); });
        report("in-process", t, size, p);
        ok = ok && t.complete && t.imageIntact;
    }
    {
        Bench bench;
        fwup::global_detector_locator_registry() = {
            QSharedPointer<fwup::HidDetectorLocator>::create(TUU_ORVANEL_USB_VID, 0x10A0),
            QSharedPointer<fwup::HidDetectorLocator>::create(TUU_ORVANEL_USB_VID, 0x10A1)};
        fwup::tessal_connection_mechanism_factory_registry() = {QSharedPointer<fwup::HidConnectionMechanismFactory>::create()};
        detector_sim::SimConfiguration config;
        QString error;
        if (!detector_sim::SimConfiguration::fromJson(
                R"({"provisioningFile": "provisioning.json", "devices": [{"mode": "bootloader"}]})",
                QFileInfo(bench.path("provisioning.json")).absolutePath(), config, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        detector_sim::DetectorBus &bus = detector_sim::hidapi_bus();
        bus.configure(config);
        Bench::Firmware const firmware = bench.simFirmware("image", {3, 1, 4}, uint32_t(size));
        auto updater = bench.makeUpdater();
        QString const location = fwup::global_detector_locator_registry().at(1)->getConnectedDetectors().value(0);
        // The bus is out of the bench's sight, and nothing times out on this road: the clock needs to
        // move on only through the identification's pause after the restart, while the unit has had
        // nothing to do since the last look.
        auto const identifier =
            fwup::global_detector_identifier_registry().first().dynamicCast<fwup::OrvanelDetectorIdentifier>();
        auto const unitIdle = [&bus, identifier] {
            detector_sim::SimulatedDetector *const unit = bus.device(0);
            return identifier->isRunning() && unit->takeStateChange() == 0 && !unit->nextEventAt();
        };
        Transfer const t = install(bench, *updater, Bench::identityOf(*bus.device(0)), location, firmware,
                                   [&bus] { return bus.device(0)->receivedImage(); }, unitIdle);
        report("hidapi", t, size, p);
        ok = ok && t.complete && t.imageIntact;
    }
    if (unplugChunks > 1)
        ok = unplug_run(unplugChunks) && ok;
    return ok ? 0 : 1;
}
