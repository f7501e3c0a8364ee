#pragma once

// The updater's world in one process: simulated detectors reached through "SIM::<n>" locations, the
// program's identifier and password generator in the registries, a provisioning file of fresh
// secrets, packages written by the package builder and images extracted from them as the program
// extracts them, and a clock that stands still until the run moves it on, to the next deadline of the
// updaters and the identifier, whenever they wait for something that nothing is bringing.

#include "tests/support/fresh_provisioning.h"
#include "tests/support/message_capture.h"
#include "tests/support/orvanel_family.h"
#include "tests/support/quiet_notifier.h"
#include "tests/support/read_file.h"
#include "tests/support/simulated_detector_factory.h"
#include "tests/support/test_clock.h"

#include "fwup/device/agents/orvanel_detector_identifier.h"
#include "fwup/device/agents/orvanel_tessal_password_generator.h"
#include "fwup/device/device_registries.h"
#include "fwup/device/locators/detector_locator.h"
#include "fwup/device/records/provisioning.h"
#include "fwup/firmware/kbu_firmware_image_extractor.h"
#include "fwup/firmware/orvanel_firmware_file_parser.h"
#include "fwup/firmware/orvanel_registrar.h"
#include "fwup/firmware/tessal_kbu_detector_updater.h"

#include "tools/detector-sim/sim_configuration.h"
#include "tools/detector-sim/simulated_detector.h"
#include "tools/package-builder/package_builder.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/control_centre.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(fwup::DetectorType)

namespace QTest {
template <>
inline char *toString(fwup::UpdaterStatus const &status)
{
    switch (status) {
    case fwup::UpdaterStatus::Complete: return qstrdup("Complete");
    case fwup::UpdaterStatus::Incomplete: return qstrdup("Incomplete");
    case fwup::UpdaterStatus::Failed: return qstrdup("Failed");
    }
    return qstrdup(QByteArray::number(int(status)).constData());
}
} // namespace QTest

namespace updater_test {

using Bytes = std::vector<uint8_t>;
using detector_sim::SimulatedDetector;
using fwup::KbuUpdateStates;
using fwup::UpdaterStatus;
using FilePut = tvsw::tessal::control::FilePutLpdCommand<tvsw::tessal::control::LpdVector<uint16_t>>;
namespace control = tvsw::tessal::control;

inline QString hex(Bytes const &bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<char const *>(bytes.data()), int(bytes.size())).toHex());
}

inline QByteArray bytes_of(Bytes const &data)
{
    return QByteArray(reinterpret_cast<char const *>(data.data()), int(data.size()));
}

// A command frame decoded into its class, and back; nullopt when the frame is not one of Cmd.
template <typename Cmd>
std::optional<Cmd> decode_command(Bytes const &frame)
{
    std::optional<Cmd> result;
    tvsw::tessal::ControlCentre centre;
    centre.setHandler<Cmd>([&result](std::unique_ptr<Cmd> &&command) { result = *command; });
    centre.handleFrame(frame.data(), frame.size());
    return result;
}

template <typename Cmd>
Bytes encode_command(Cmd const &command)
{
    tvsw::tessal::ControlCentre centre;
    centre.queueCommand(std::make_unique<Cmd>(command), 1);
    tvsw::tessal::StdVectorBuffer out;
    QuietNotifier quiet;
    uint8_t frameType = 0;
    centre.nextOutgoingFrame(quiet, frameType, out);
    return Bytes(out.data(), out.data() + out.size());
}

inline uint16_t command_id(Bytes const &frame)
{
    return frame.size() >= 3 ? uint16_t(frame[1] << 8 | frame[2]) : 0;
}

inline int command_mode(Bytes const &frame)
{
    return frame.empty() ? -1 : frame[0] >> 6;
}

// Each expected text begins one of the captured lines.
inline void expect_lines(MessageCapture const &capture, QStringList const &expected)
{
    for (QString const &line : expected) {
        bool found = false;
        for (QString const &seen : capture.lines())
            found = found || seen.startsWith(line);
        QVERIFY2(found, qPrintable("no line \"" + line + "\" in:\n" + capture.lines().join('\n')));
    }
}

using ::SentCommand;
using ::TestClock;

class Bench;

// One updater with spies on its signals and the messages logged from its construction on.
struct UpdateRun
{
    MessageCapture capture;
    std::unique_ptr<fwup::TessalKbuDetectorUpdater> updater;
    QSignalSpy finished;
    QSignalSpy progress;

    explicit UpdateRun(Bench &bench);

    // Every status finished() has carried, in order.
    QList<UpdaterStatus> statuses() const
    {
        QList<UpdaterStatus> out;
        for (QVariantList const &arguments : finished)
            out << arguments.first().value<UpdaterStatus>();
        return out;
    }
};

class Bench
{
public:
    using Tamper = SimulatedDetectorFactory::Tamper;

    TestClock clock;
    std::vector<std::unique_ptr<SimulatedDetector>> detectors;
    std::vector<qint64> looks; // when the locator was asked for the units on the bus, on the clock
    std::vector<size_t> looksAfter; // and how many commands had been sent by then

private:
    QSharedPointer<SimulatedDetectorFactory> m_factory = QSharedPointer<SimulatedDetectorFactory>::create(clock);

public:
    // What the factory of the units' connections notes, and how it serves them.
    std::vector<SentCommand> &sent = m_factory->sent;
    Tamper &tamper = m_factory->tamper;
    int &refuseOpen = m_factory->refuseOpen;
    bool &hideEndpointErrors = m_factory->hideEndpointErrors;

    Bench()
    {
        if (!m_dir.isValid())
            qFatal("no temporary folder");
        QString const provisioning = m_dir.filePath("provisioning.json");
        if (!write_fresh_provisioning(provisioning) || !fwup::Provisioning::instance().load(provisioning))
            qFatal("cannot provision");
        m_recordPath = m_dir.filePath("orvanel_index.json");
        m_identifier = QSharedPointer<fwup::OrvanelDetectorIdentifier>::create(m_recordPath, clock.function());
        fwup::tessal_connection_mechanism_factory_registry() = {m_factory};
        fwup::global_detector_locator_registry() = {QSharedPointer<Locator>::create(*this)};
        fwup::global_detector_identifier_registry() = {m_identifier};
        fwup::tessal_password_generator_registry() = {QSharedPointer<fwup::OrvanelTessalPasswordGenerator>::create()};
        qRegisterMetaType<fwup::UpdaterStatus>();
        m_driver = std::make_unique<ClockDriver>(clock, probe());
    }

    ~Bench()
    {
        fwup::tessal_connection_mechanism_factory_registry().clear();
        fwup::global_detector_locator_registry().clear();
        fwup::global_detector_identifier_registry().clear();
        fwup::tessal_password_generator_registry().clear();
        fwup::Provisioning::instance().clear();
    }

    QString path(QString const &name) const { return m_dir.filePath(name); }
    // Where the clock goes while nothing waits on it.
    void setIdleHorizon(std::optional<qint64> at) { m_driver->setIdleHorizon(at); }
    QString recordPath() const { return m_recordPath; }

    // One detector from the simulator's JSON form of a device; its clock is the bench's.
    SimulatedDetector &addDetector(QString const &deviceJson = QStringLiteral("{}"))
    {
        QByteArray const json =
            QString(R"({"provisioningFile": "provisioning.json", "devices": [%1]})").arg(deviceJson).toUtf8();
        detector_sim::SimConfiguration config;
        QString error;
        if (!detector_sim::SimConfiguration::fromJson(json, m_dir.path(), config, error))
            qFatal("bad simulator configuration: %s", qPrintable(error));
        detectors.push_back(std::make_unique<SimulatedDetector>(config.devices.at(0), config.operatorPasswords,
                                                                int(detectors.size()), clock.function()));
        // A unit plugged in in place of one added before it.
        for (detector_sim::FaultConfig const &fault : config.devices.at(0).faults) {
            if (fault.kind == detector_sim::FaultConfig::Kind::PlugIn && fault.inPlaceOf >= 0
                && size_t(fault.inPlaceOf) + 1 < detectors.size())
                detectors.back()->setPredecessor(detectors[size_t(fault.inPlaceOf)].get());
        }
        m_factory->detectors.push_back(detectors.back().get());
        return *detectors.back();
    }

    static QString location(size_t index) { return SimulatedDetectorFactory::location(index); }

    // What the program's own identification would hand over for this unit.
    static fwup::DetectorIdentity identityOf(SimulatedDetector &detector, fwup::DetectorType type = fwup::ORVANEL600,
                                             bool speculative = false)
    {
        fwup::DetectorIdentity identity;
        auto const serial = detector.serialNumber();
        identity.serialNumber = hex(Bytes(serial.begin(), serial.end()));
        identity.detectorType = type;
        identity.speculative = speculative;
        if (detector.mode() == SimulatedDetector::Mode::Application) {
            auto const version = detector.runningVersion();
            identity.softwareVersion = {version.major, version.minor, version.patch};
        }
        return identity;
    }

    struct Firmware
    {
        fwup::FirmwareInfo info; // filePath names the extracted image
        QByteArray image;
    };

    // A package of one block holding image for the type, parsed and extracted as the program does it.
    Firmware firmware(QString const &name, fwup::Version version, Bytes const &image,
                      fwup::DetectorType type = fwup::ORVANEL600)
    {
        char const *const blockName = orvanel_block_name(type);
        QString const package = path(name + ".tvb");
        if (!write_orvanel_package(package, blockName, version, image))
            qFatal("cannot write %s", qPrintable(package));
        std::array<uint8_t, 32> key{};
        fwup::Provisioning::instance().blockKey(true, blockName, key);
        package_builder::BlockId const id = package_builder::block_id(blockName);

        QVector<fwup::FirmwareInfo> const records = fwup::OrvanelFirmwareFileParser(type, id, key).parseFile(package);
        if (records.size() != 1)
            qFatal("the package %s gave %d records", qPrintable(package), int(records.size()));
        Firmware result{records.first(), QByteArray()};
        result.info.filePath = path(name + ".img");
        fwup::KbuFirmwareImageExtractor<tvsw::tvbv3::v1::EmptyExtendedHeaderFields> extractor(type, id, key);
        if (!extractor.extractImage(records.first(), result.info.filePath))
            qFatal("cannot extract %s", qPrintable(package));
        result.image = read_file(result.info.filePath);
        return result;
    }

    // An image the simulated boot loader takes, of the given size.
    Firmware simFirmware(QString const &name, fwup::Version version, uint32_t size,
                         fwup::DetectorType type = fwup::ORVANEL600)
    {
        return firmware(name, version, package_builder::sim_image(version.major, version.minor, version.patch, 0, size),
                        type);
    }

    // Its waits, and its login agent's, are on the bench's clock, which moves on when it waits.
    std::unique_ptr<fwup::TessalKbuDetectorUpdater> makeUpdater(fwup::DetectorType type = fwup::ORVANEL600)
    {
        auto updater = std::make_unique<fwup::TessalKbuDetectorUpdater>(
            type, tvsw::tessal::ProductTypeId::TARNWICK_BOOTLOADER, tvsw::tessal::ProductTypeId::TARNWICK_CONTROL_BOX,
            fwup::OrvanelRegistrar::getListOfSwVerRangeToUserSettingsVer(), clock.function());
        watch(*updater);
        return updater;
    }

    // Runs the event loop until `until` holds, or for realLimitMs of real time: a guard against a
    // hang, not a verdict. Meanwhile the clock moves only as the bench's rule moves it (ClockDriver):
    // to the next deadline of an updater or the identifier, once nothing is in flight; while `idle`
    // is given, only when it holds too.
    bool runUntil(fwup::TessalKbuDetectorUpdater const &updater, std::function<bool()> const &until,
                  int realLimitMs = 240000, std::function<bool()> const &idle = {})
    {
        watch(updater);
        m_driver->setIdle(idle);
        QElapsedTimer real;
        real.start();
        bool reached = true;
        while (!until()) {
            if (real.elapsed() > realLimitMs) {
                reached = false;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        m_driver->setIdle({});
        return reached;
    }

    // Until finished() came, then a few more ticks of the updater, so that a second one would show.
    bool runToEnd(fwup::TessalKbuDetectorUpdater const &updater, QSignalSpy &finished, int realLimitMs = 240000,
                  std::function<bool()> const &idle = {})
    {
        bool const ended = runUntil(updater, [&finished] { return !finished.isEmpty(); }, realLimitMs, idle);
        QEventLoop ticks;
        QTimer::singleShot(5 * fwup::TessalKbuDetectorUpdater::TICK_MS, &ticks, &QEventLoop::quit);
        ticks.exec();
        return ended;
    }

    // startUpdate, then the run until finished (and a little longer).
    bool update(UpdateRun &run, fwup::DetectorIdentity const &identity, Firmware const &image,
                QString const &where = location(0))
    {
        return run.updater->startUpdate(identity, where, image.info) && runToEnd(*run.updater, run.finished);
    }

    // Every command sent on every connection, in order: the id with G or S for GET or SET, e.g. "78S".
    QStringList allCommands() const
    {
        QStringList out;
        for (SentCommand const &c : sent)
            out << QString::number(command_id(c.frame)) + (command_mode(c.frame) == 1 ? "S" : "G");
        return out;
    }

    std::vector<FilePut> chunksSent() const
    {
        std::vector<FilePut> chunks;
        for (SentCommand const &c : sent) {
            if (command_id(c.frame) == FilePut::COMMAND_ID && command_mode(c.frame) == 1) {
                if (auto chunk = decode_command<FilePut>(c.frame))
                    chunks.push_back(*chunk);
            }
        }
        return chunks;
    }

    // When the command was sent for the (skip + 1)th time; -1 when it was not.
    qint64 sentAt(uint16_t id, int mode, int skip = 0) const
    {
        for (SentCommand const &c : sent) {
            if (command_id(c.frame) == id && command_mode(c.frame) == mode && skip-- == 0)
                return c.atMs;
        }
        return -1;
    }

    int count(uint16_t id, int mode) const
    {
        int n = 0;
        for (SentCommand const &c : sent)
            n += command_id(c.frame) == id && command_mode(c.frame) == mode;
        return n;
    }

private:
    void watch(fwup::TessalKbuDetectorUpdater const &updater)
    {
        for (auto const &watched : m_updaters) {
            if (watched == &updater)
                return;
        }
        m_updaters.push_back(&updater);
    }

    ClockDriver::Probe probe()
    {
        ClockDriver::Probe p;
        p.deadline = [this] {
            // Identification runs inside its caller's poll: the caller waits until it returns.
            if (m_identifier->isRunning())
                return m_identifier->nextDeadline();
            std::optional<qint64> earliest;
            auto const consider = [&earliest](std::optional<qint64> at) {
                if (at && (!earliest || *at < *earliest))
                    earliest = at;
            };
            for (auto const &updater : m_updaters) {
                if (updater)
                    consider(updater->nextDeadline());
            }
            return earliest;
        };
        p.deviceEvent = [this] {
            std::optional<qint64> earliest;
            for (auto const &detector : detectors) {
                std::optional<int64_t> const at = detector->nextEventAt();
                if (at && (!earliest || *at < *earliest))
                    earliest = qint64(*at);
            }
            return earliest;
        };
        p.picture = [this] {
            QVector<qint64> picture{m_factory->counters.traffic, m_factory->opened, qint64(sent.size()),
                                    m_factory->counters.open};
            for (auto const &updater : m_updaters)
                picture << (updater ? qint64(updater->currentState()) : -1);
            return picture;
        };
        p.pumps = [this] { return m_factory->linkReads(); };
        return p;
    }

    class Locator : public fwup::DetectorLocator
    {
    public:
        explicit Locator(Bench &bench)
            : m_bench(bench)
        {
        }
        QStringList getConnectedDetectors() override
        {
            m_bench.looks.push_back(m_bench.clock.now());
            m_bench.looksAfter.push_back(m_bench.sent.size());
            QStringList found;
            for (size_t i = 0; i < m_bench.detectors.size(); ++i) {
                if (m_bench.detectors[i]->isPresent())
                    found << location(i);
            }
            return found;
        }

    private:
        Bench &m_bench;
    };

    QTemporaryDir m_dir;
    QString m_recordPath;
    QSharedPointer<fwup::OrvanelDetectorIdentifier> m_identifier;
    std::vector<QPointer<fwup::TessalKbuDetectorUpdater const>> m_updaters;
    std::unique_ptr<ClockDriver> m_driver;
};

inline UpdateRun::UpdateRun(Bench &bench)
    : updater(bench.makeUpdater())
    , finished(updater.get(), &fwup::DetectorUpdater::finished)
    , progress(updater.get(), &fwup::DetectorUpdater::updateProgress)
{
}

} // namespace updater_test
