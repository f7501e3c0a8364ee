/*
 * Presents a set of simulated detectors through calls in the style of a HID library: enumerate,
 * open, write, read and close. Callers hold integer handles, which map to a device index and that
 * device's own handle, and a mutex guards both tables. The public calls that can change a device
 * end in afterCall(), which gathers state changes and decides whether the JSON state file is
 * written now or later. configure() has to come first, since until then there are no devices to
 * find.
 */
#include "tools/detector-sim/detector_bus.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <cstdio>
#include <thread>

namespace detector_sim {

namespace {

int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// In milliseconds: the least time between two state file writes when the changes are minor.
constexpr int64_t kChunkStateInterval = 100;

} // namespace

DetectorBus::DetectorBus(SimulatedDetector::Clock clock)
    : m_clock(clock ? std::move(clock) : SimulatedDetector::Clock(steady_ms))
{
}

// Changes that afterCall() held back would otherwise never reach the file.
DetectorBus::~DetectorBus()
{
    flushState();
}

void DetectorBus::configure(SimConfiguration const &configuration)
{
    // The mutex is recursive because locked methods call each other: this one may reach state()
    // through afterCall() and writeStateFile(), and state() locks again.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Handles store indexes into m_devices, so they must go together with the devices. The id
    // counter is not reset, so an old handle cannot come to mean a new device.
    m_handles.clear();
    m_devices.clear();
    for (size_t i = 0; i < configuration.devices.size(); ++i)
        m_devices.push_back(std::make_unique<SimulatedDetector>(configuration.devices[i],
                                                                configuration.operatorPasswords, int(i), m_clock));
    // A device plugged in in place of another follows one listed before it.
    for (size_t i = 0; i < m_devices.size(); ++i) {
        for (FaultConfig const &fault : configuration.devices[i].faults) {
            // Requiring a lower index rules out a device that follows itself or a cycle. The plain
            // pointer stays valid because all devices are destroyed together in the next
            // configure().
            if (fault.kind == FaultConfig::Kind::PlugIn && fault.inPlaceOf >= 0 && size_t(fault.inPlaceOf) < i)
                m_devices[i]->setPredecessor(m_devices[size_t(fault.inPlaceOf)].get());
        }
    }
    m_statePending = true;
    afterCall();
}

void DetectorBus::setStateFile(QString const &path)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_statePath = path;
    m_statePending = true;
    afterCall();
}

void DetectorBus::flushState()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The returned level does not matter here, as the file is written in any case.
    for (auto &device : m_devices)
        device->takeStateChange();
    writeStateFile();
}

std::vector<DetectorBus::DeviceInfo> DetectorBus::enumerate(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    ++m_enumerations;
    std::vector<DeviceInfo> found;
    for (auto &device : m_devices) {
        if (!device->isPresent())
            continue;
        // An id of 0 matches everything, separately for vendor and product; open() in contrast
        // compares both exactly.
        if ((vendorId != 0 && device->vendorId() != vendorId) || (productId != 0 && device->productId() != productId))
            continue;
        DeviceInfo info;
        info.vendorId = device->vendorId();
        info.productId = device->productId();
        info.path = device->path();
        info.serialNumber = device->serialNumber();
        found.push_back(info);
    }
    afterCall();
    return found;
}

int DetectorBus::enumerations() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_enumerations;
}

// Expects m_mutex to be held and the index to be in range. A device that refuses yields 0 and uses
// up no id.
int DetectorBus::openDevice(size_t index)
{
    Handle handle;
    handle.device = index;
    if (!m_devices[index]->open(handle.deviceHandle))
        return 0;
    int const id = m_nextHandle++;
    m_handles[id] = handle;
    return id;
}

int DetectorBus::open(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    int id = 0;
    // The search goes on past a matching device that refuses to open, and ends at the first one
    // that accepts.
    for (size_t i = 0; id == 0 && i < m_devices.size(); ++i) {
        SimulatedDetector &device = *m_devices[i];
        if (device.isPresent() && device.vendorId() == vendorId && device.productId() == productId)
            id = openDevice(i);
    }
    afterCall();
    return id;
}

int DetectorBus::openPath(std::string const &path)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    int id = 0;
    for (size_t i = 0; id == 0 && i < m_devices.size(); ++i) {
        if (m_devices[i]->isPresent() && m_devices[i]->path() == path)
            id = openDevice(i);
    }
    afterCall();
    return id;
}

void DetectorBus::close(int handle)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return;
    if (it->second.device < m_devices.size())
        m_devices[it->second.device]->close(it->second.deviceHandle);
    m_handles.erase(it);
    afterCall();
}

int DetectorBus::write(int handle, const uint8_t *data, size_t length)
{
    int64_t wait = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        auto it = m_handles.find(handle);
        if (it == m_handles.end() || it->second.device >= m_devices.size() || data == nullptr || length == 0)
            return -1;
        // The devices use no numbered reports: the report id must be 0.
        if (data[0] != 0)
            return -1;
        SimulatedDetector &device = *m_devices[it->second.device];
        // The device gets the payload without the report id, while the caller is told the full
        // length including it.
        int const taken = device.writeReport(it->second.deviceHandle, data + 1, length - 1);
        afterCall();
        if (taken < 0)
            return -1;
        // Taken while the lock still protects the device; the sleep comes after its release.
        wait = device.lastReportArrival() - m_clock();
    }
    // As a real interrupt transfer, the write returns once the report is through; others may go on.
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return int(length);
}

// A negative timeout waits until there is data or an error, 0 tries once, and a positive one polls
// until the deadline and then returns 0. At least one attempt is made in each case.
int DetectorBus::read(int handle, uint8_t *data, size_t length, int timeoutMs)
{
    int64_t const deadline = m_clock() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_mutex);
            // Looked up afresh on every pass, since another thread may close the handle or
            // reconfigure the bus during the sleep.
            auto it = m_handles.find(handle);
            if (it == m_handles.end() || it->second.device >= m_devices.size())
                return -1;
            int const n = m_devices[it->second.device]->readReport(it->second.deviceHandle, data, length);
            afterCall();
            if (n != 0 || timeoutMs == 0 || (timeoutMs > 0 && m_clock() >= deadline))
                return n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

size_t DetectorBus::deviceCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_devices.size();
}

// The pointer is used after the lock is released and stays valid only until the next configure().
SimulatedDetector *DetectorBus::device(size_t index)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return index < m_devices.size() ? m_devices[index].get() : nullptr;
}

QJsonObject DetectorBus::state()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    QJsonArray devices;
    for (auto &device : m_devices)
        devices.append(device->state());
    return QJsonObject{{"devices", devices}};
}

// Expects m_mutex to be held. Every device is asked, even once a high level is found, so that no
// change is left over for a later call.
void DetectorBus::afterCall()
{
    int level = m_statePending ? 1 : 0;
    for (auto &device : m_devices)
        level = std::max(level, device->takeStateChange());
    if (level == 0)
        return;
    // No timer runs, so a minor change that comes too early waits for a later call or
    // flushState(). After a write at 1000, a change at 1040 stays pending and the first call from
    // 1100 on writes it.
    m_statePending = true;
    if (level == 2 || m_clock() - m_lastStateWrite >= kChunkStateInterval)
        writeStateFile();
}

void DetectorBus::writeStateFile()
{
    // Cleared before the path is checked, so nothing stays pending while no file is set;
    // setStateFile() marks the state as pending again.
    m_statePending = false;
    if (m_statePath.isEmpty())
        return;
    m_lastStateWrite = m_clock();
    // Written beside and renamed over, so that a reader never sees half a file.
    QByteArray const json = QJsonDocument(state()).toJson();
    std::string const path = m_statePath.toStdString();
    std::string const temporary = path + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(json.constData(), 1, size_t(json.size()), file) == size_t(json.size());
    // fclose() comes before ok in the chain so that the file is closed even after a short write.
    // The rename is reached only if all went well, which leaves the previous state file in place
    // otherwise.
    ok = file != nullptr && std::fclose(file) == 0 && ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    // Only the first failure in a row is reported; a successful write arms the message again.
    if (!ok && !m_stateWriteFailed)
        std::fprintf(stderr, "detector-sim: cannot write the state file %s\n", path.c_str());
    m_stateWriteFailed = !ok;
}

} // namespace detector_sim
