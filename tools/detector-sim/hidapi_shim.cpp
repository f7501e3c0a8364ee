// The hidapi functions that the program calls, answered by the simulated bus. Loaded with
// LD_PRELOAD in front of the real library, or linked in by a test.
#include "tools/detector-sim/hidapi_bus.h"

#include <QString>

#include <hidapi/hidapi.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

// The public header gives the layout that callers compiled against hidapi read; the device is ours.
struct hid_device_
{
    // Never 0, because make_device builds no hid_device for that number.
    int handle;
    // Looked at by hid_read alone; hid_read_timeout goes by the timeout it is given.
    bool nonblocking;
    // Outcome of the last write or read on this device, for hid_error; empty means that it
    // succeeded.
    std::wstring error;
};

namespace detector_sim {

// The first call builds the bus inside the initialiser of a static, which C++ runs once even when
// several threads arrive together. The bus is never deleted, so the exit handler and late hid_*
// calls still find it alive.
DetectorBus &hidapi_bus()
{
    static DetectorBus *bus = [] {
        auto *created = new DetectorBus();
        const char *config = std::getenv("TUU_SIM_CONFIG");
        // An unset variable comes as a null pointer, which Qt turns into a null string, so the
        // isEmpty tests below cover unset and empty alike.
        QString const state = QString::fromLocal8Bit(std::getenv("TUU_SIM_STATE"));
        if (config == nullptr || *config == '\0') {
            std::fprintf(stderr, "detector-sim: TUU_SIM_CONFIG is not set; no devices\n");
        } else {
            SimConfiguration configuration;
            QString error;
            // When loading fails, configure is not called: the process goes on with a bus that has
            // no devices.
            if (SimConfiguration::load(QString::fromLocal8Bit(config), configuration, error)) {
                // Read before this run writes its own state there.
                if (configuration.resumeFromState && !state.isEmpty()
                    && !configuration.resumeFromStateFile(state, error))
                    std::fprintf(stderr, "detector-sim: %s; the devices start from the configuration\n",
                                 error.toLocal8Bit().constData());
                // Also reached after a failed resume. resumeFromStateFile changes the
                // configuration only when it succeeds, so what is applied then is the
                // configuration exactly as loaded.
                created->configure(configuration);
            } else {
                std::fprintf(stderr, "detector-sim: %s; no devices\n", error.toLocal8Bit().constData());
            }
        }
        if (!state.isEmpty())
            created->setStateFile(state);
        // The final state is written when the process ends.
        std::atexit([] { hidapi_bus().flushState(); });
        return created;
    }();
    return *bus;
}

} // namespace detector_sim

namespace {

// Outcome of the last opening, for hid_error(nullptr): a failed opening has no hid_device that
// could hold the text.
std::wstring g_error;

// The caller owns the copy. It comes from calloc because hid_free_enumeration releases it with
// std::free, and the one extra zeroed element is the terminator: 7 characters take 8 elements.
// Null when memory runs out.
wchar_t *wide_copy(std::wstring const &text)
{
    auto *copy = static_cast<wchar_t *>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    if (copy != nullptr)
        std::wmemcpy(copy, text.c_str(), text.size());
    return copy;
}

// Two lower-case digits for each byte, high half first: 0x5A gives "5a", 16 bytes give 32 digits.
// hid_enumerate and hid_open share it, so a serial number taken from the list matches when it is
// passed back to hid_open.
std::wstring hex_serial(std::array<uint8_t, 16> const &serial)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (uint8_t b : serial) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// Common end of the open functions: turns a bus handle into the object the caller holds, or 0 into
// null with a text in g_error. The object comes from new and is released by hid_close.
hid_device *make_device(int handle)
{
    if (handle == 0) {
        g_error = L"No such device";
        return nullptr;
    }
    g_error.clear();
    return new hid_device{handle, false, std::wstring()};
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int hid_init(void)
{
    // Builds the bus now instead of at the first real call. The result is 0 even if the
    // configuration could not be loaded; that is reported on stderr.
    detector_sim::hidapi_bus();
    return 0;
}

__attribute__((visibility("default"))) int hid_exit(void)
{
    // Writes the state but takes nothing down: bus and open handles stay, and a later hid_init
    // goes on with the same devices.
    detector_sim::hidapi_bus().flushState();
    return 0;
}

__attribute__((visibility("default"))) struct hid_device_info *hid_enumerate(unsigned short vendor_id,
                                                                              unsigned short product_id)
{
    auto const found = detector_sim::hidapi_bus().enumerate(vendor_id, product_id);
    hid_device_info *first = nullptr;
    // Points at the place where the next node's address belongs, first the head and then the last
    // node's next field. This keeps the bus's order without a special case for the first node.
    hid_device_info **link = &first;
    for (auto const &device : found) {
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        // The nodes linked so far are still returned; calloc left the last one's next null, so the
        // shorter list is properly ended.
        if (info == nullptr)
            break;
        info->path = strdup(device.path.c_str());
        info->vendor_id = device.vendorId;
        info->product_id = device.productId;
        info->serial_number = wide_copy(hex_serial(device.serialNumber));
        info->release_number = 0x0100;
        info->manufacturer_string = wide_copy(L"Tavrion");
        info->product_string = wide_copy(L"Simulated Orvanel detector");
        info->usage_page = 0xFF00;
        info->usage = 1;
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        *link = info;
        link = &info->next;
    }
    return first;
}

__attribute__((visibility("default"))) void hid_free_enumeration(struct hid_device_info *devices)
{
    while (devices != nullptr) {
        // Fetched before the node is freed, since the loop needs it afterwards.
        hid_device_info *next = devices->next;
        std::free(devices->path);
        std::free(devices->serial_number);
        std::free(devices->manufacturer_string);
        std::free(devices->product_string);
        std::free(devices);
        devices = next;
    }
}

__attribute__((visibility("default"))) hid_device *hid_open(unsigned short vendor_id, unsigned short product_id,
                                                            const wchar_t *serial_number)
{
    if (serial_number != nullptr) {
        // The bus opens by ids or by path, so a serial number is first looked up among the present
        // devices and then opened by path. The comparison is exact: digits in upper case do not
        // match.
        for (auto const &device : detector_sim::hidapi_bus().enumerate(vendor_id, product_id)) {
            if (hex_serial(device.serialNumber) == serial_number)
                return make_device(detector_sim::hidapi_bus().openPath(device.path));
        }
        return make_device(0);
    }
    return make_device(detector_sim::hidapi_bus().open(vendor_id, product_id));
}

__attribute__((visibility("default"))) hid_device *hid_open_path(const char *path)
{
    return make_device(path == nullptr ? 0 : detector_sim::hidapi_bus().openPath(path));
}

__attribute__((visibility("default"))) int hid_set_nonblocking(hid_device *device, int nonblock)
{
    if (device == nullptr)
        return -1;
    device->nonblocking = nonblock != 0;
    return 0;
}

__attribute__((visibility("default"))) int hid_write(hid_device *device, const unsigned char *data, size_t length)
{
    if (device == nullptr)
        return -1;
    int const n = detector_sim::hidapi_bus().write(device->handle, data, length);
    // Set on success too, so that an old error does not outlive a write that worked.
    device->error = n < 0 ? L"Device disconnected" : L"";
    return n;
}

__attribute__((visibility("default"))) int hid_read_timeout(hid_device *device, unsigned char *data, size_t length,
                                                            int milliseconds)
{
    if (device == nullptr)
        return -1;
    int const n = detector_sim::hidapi_bus().read(device->handle, data, length, milliseconds);
    device->error = n < 0 ? L"Device disconnected" : L"";
    return n;
}

__attribute__((visibility("default"))) int hid_read(hid_device *device, unsigned char *data, size_t length)
{
    if (device == nullptr)
        return -1;
    // 0 returns at once when nothing is waiting, -1 blocks until a report comes or the device
    // goes.
    return hid_read_timeout(device, data, length, device->nonblocking ? 0 : -1);
}

__attribute__((visibility("default"))) void hid_close(hid_device *device)
{
    if (device == nullptr)
        return;
    // The bus gives up the handle while its number can still be read from the object; after the
    // delete the caller's pointer is dead.
    detector_sim::hidapi_bus().close(device->handle);
    delete device;
}

__attribute__((visibility("default"))) const wchar_t *hid_error(hid_device *device)
{
    // Never null, so that a caller may print it as it is.
    std::wstring const &error = device == nullptr ? g_error : device->error;
    // The text belongs to the device or to g_error, so the pointer holds only until the next call
    // that sets or destroys that string.
    return error.empty() ? L"Success" : error.c_str();
}

} // extern "C"

namespace {

// A process that loads this library means its hid_* calls for the simulated bus. Were the real HID
// library ahead of this one in the process's lookup order (a reordered link line), those calls would
// reach the machine's own devices instead: stop at start-up, saying so.
void placeholder_in_this_library() {}

// Looks each name up as the process would and compares the load address of the object it is found
// in with that of this code. The first name that leads elsewhere is reported and ends the check.
bool hid_functions_resolve_here()
{
    Dl_info self{};
    // Without its own load address there is nothing to compare with, so the check lets the process
    // go on.
    if (dladdr(reinterpret_cast<void *>(&placeholder_in_this_library), &self) == 0)
        return true;
    for (char const *name : {"hid_init", "hid_exit", "hid_enumerate", "hid_free_enumeration", "hid_open",
                             "hid_open_path", "hid_set_nonblocking", "hid_write", "hid_read_timeout", "hid_read",
                             "hid_close", "hid_error"}) {
        Dl_info found{};
        void *const address = dlsym(RTLD_DEFAULT, name);
        // If the name is not found at all, found stays zeroed and the message says "nothing" in
        // place of a file name.
        if (address == nullptr || dladdr(address, &found) == 0 || found.dli_fbase != self.dli_fbase) {
            std::fprintf(stderr,
                         "detector-sim: %s resolves to %s, not to the simulator's %s: link detector_sim_hidapi "
                         "ahead of the HID library, or preload it\n",
                         name, found.dli_fname != nullptr ? found.dli_fname : "nothing", self.dli_fname);
            return false;
        }
    }
    return true;
}

// The variable exists for its initialiser, which runs at load time, before the program's main.
[[maybe_unused]] bool const g_checked = [] {
    if (!hid_functions_resolve_here())
        std::abort();
    return true;
}();

} // namespace
