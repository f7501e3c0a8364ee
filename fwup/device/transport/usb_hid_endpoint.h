#pragma once

#include "tvsw/tessal/buffer.h"
#include "tvsw/tessal/endpoint.h"
#include "tvsw/tessal/notifier.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace tvsw {
namespace tessal {

// A USB HID device in non-blocking mode, opened at its location's device path (by its ids only when
// there is none), one report per read or write; a failed device is closed and opened again later.
template <size_t ReportSize, uint8_t ReportId>
class UsbHidEndpoint : public Endpoint
{
public:
    UsbHidEndpoint(uint16_t vendorId, uint16_t productId, std::string path = std::string())
        : vendorId_(vendorId)
        , productId_(productId)
        , path_(std::move(path))
    {
        report_.fill(0);
        report_[0] = ReportId;
    }

    ~UsbHidEndpoint() override
    {
        if (device_)
            hid_close(device_);
    }

    UsbHidEndpoint(UsbHidEndpoint const &) = delete;
    UsbHidEndpoint &operator=(UsbHidEndpoint const &) = delete;

    // Tries to open the device now; true when it is open.
    bool open()
    {
        if (device_)
            return true;
        device_ = path_.empty() ? hid_open(vendorId_, productId_, nullptr) : hid_open_path(path_.c_str());
        if (device_) {
            hid_set_nonblocking(device_, 1);
            reopenCounter_ = 0;
        }
        return device_ != nullptr;
    }

    bool isOpen() const { return device_ != nullptr; }

    void write(Notifier &notifier, Buffer &tx) override
    {
        if (!device_ && !applyReopenRule()) {
            if (clearTxWhenClosed_)
                tx.clear();
            return;
        }
        const size_t n = tx.size();
        if (n == 0)
            return;
        const size_t m = std::min(n, ReportSize);
        std::memcpy(report_.data() + 1, tx.data(), m);
        std::fill(report_.begin() + 1 + static_cast<std::ptrdiff_t>(m), report_.end(), uint8_t(0));
        const int result = hid_write(device_, report_.data(), report_.size());
        if (result < 0) {
            notifier.notify(notification::CATEGORY_ENDPOINT, notification::ENDPOINT_IO_FAILED);
            if (clearTxWhenClosed_)
                tx.clear();
            close();
        } else if (result > 0) {
            tx.consume(notifier, m);
        }
    }

    void read(Notifier &notifier, Buffer &rx) override
    {
        if (!device_ && !applyReopenRule())
            return;
        if (rx.freeSpace() < ReportSize)
            return;
        uint8_t *const area = rx.reserve(notifier, ReportSize);
        if (!area)
            return;
        const int result = hid_read(device_, area, ReportSize);
        if (result < 0) {
            notifier.notify(notification::CATEGORY_ENDPOINT, notification::ENDPOINT_IO_FAILED);
            close();
        } else if (result > 0) {
            rx.commit(notifier, static_cast<size_t>(result));
        }
    }

private:
    // Counts one call made while closed; every (reopenInterval + 1)th one tries to open the device.
    bool applyReopenRule()
    {
        if (++reopenCounter_ <= reopenInterval_)
            return false;
        reopenCounter_ = 0;
        return open();
    }

    void close()
    {
        hid_close(device_);
        device_ = nullptr;
    }

    hid_device *device_ = nullptr;
    bool clearTxWhenClosed_ = true;
    std::array<uint8_t, ReportSize + 1> report_;
    uint32_t reopenInterval_ = 50;
    uint32_t reopenCounter_ = 0;
    uint16_t vendorId_;
    uint16_t productId_;
    std::string path_;
};

} // namespace tessal
} // namespace tvsw
