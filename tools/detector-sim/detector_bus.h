#pragma once

#include "tools/detector-sim/sim_configuration.h"
#include "tools/detector-sim/simulated_detector.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace detector_sim {

// The simulated USB bus: the configured detectors, the handles the host opened on them and the state
// file. Every call is serialised by one mutex, so the host may call from any thread.
class DetectorBus
{
public:
    struct DeviceInfo
    {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        std::string path;
        std::array<uint8_t, 16> serialNumber{};
    };

    explicit DetectorBus(SimulatedDetector::Clock clock = SimulatedDetector::Clock());
    ~DetectorBus();

    // Replaces every device; open handles die.
    void configure(SimConfiguration const &configuration);
    // The state is written there after every change (chunks at most every 100 ms) and on flush.
    void setStateFile(QString const &path);
    void flushState();

    // Devices present now with these ids; 0 matches any id.
    std::vector<DeviceInfo> enumerate(uint16_t vendorId, uint16_t productId);
    // Calls of enumerate so far.
    int enumerations() const;
    // A handle number (from 1), or 0 when no present device matches.
    int open(uint16_t vendorId, uint16_t productId);
    int openPath(std::string const &path);
    void close(int handle);
    // hidapi semantics: bytes written or read, 0 when nothing is waiting, -1 on error. data of a write
    // starts with the report id; a write returns once its report has arrived (at once without a
    // report latency). A negative timeout blocks until a report comes or the device goes.
    int write(int handle, const uint8_t *data, size_t length);
    int read(int handle, uint8_t *data, size_t length, int timeoutMs);

    size_t deviceCount() const;
    // The device itself, for in-process tests; lock() around its use when other threads call too.
    SimulatedDetector *device(size_t index);
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }
    QJsonObject state();

private:
    struct Handle
    {
        size_t device = 0;
        uint64_t deviceHandle = 0;
    };

    int openDevice(size_t index);
    void afterCall();
    void writeStateFile();

    mutable std::recursive_mutex m_mutex;
    SimulatedDetector::Clock m_clock;
    std::vector<std::unique_ptr<SimulatedDetector>> m_devices;
    std::map<int, Handle> m_handles;
    int m_nextHandle = 1;
    int m_enumerations = 0;
    QString m_statePath;
    int64_t m_lastStateWrite = -1000000;
    bool m_statePending = false;
    bool m_stateWriteFailed = false;
};

} // namespace detector_sim
