// A small hidapi client for the test of the preloaded simulator: it lists the devices of a vendor,
// opens one by its ids and asks it for its product type, printing what it sees.
#include "tests/support/quiet_notifier.h"

#include "tvsw/tessal/basic_std_vector_buffer.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// Runs one exchange from start to end and reports through its exit code: 2 for a wrong argument
// count, 1 when the open fails, otherwise 0, even when no reply came, so a caller has to judge the
// reply from the printed line.
int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    // Base 0 lets the ids be given as 0x-prefixed hex or as decimal.
    auto const vendorId = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 0));
    auto const productId = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 0));
    hid_init();
    // Product id 0 matches every product of the vendor.
    hid_device_info *devices = hid_enumerate(vendorId, 0);
    for (hid_device_info *d = devices; d != nullptr; d = d->next)
        std::printf("device %s 0x%04x %ls\n", d->path, d->product_id, d->serial_number);
    hid_free_enumeration(devices);

    hid_device *device = hid_open(vendorId, productId, nullptr);
    if (device == nullptr) {
        std::printf("open failed\n");
        hid_exit();
        return 1;
    }
    hid_set_nonblocking(device, 1);
    QuietNotifier quiet;
    tvsw::tessal::StdVectorBuffer payload;
    tvsw::tessal::StdVectorBuffer frame;
    // The top two bits of 0x02 are 0, a GET, and the next two bytes give command id 0x0014, 20.
    const uint8_t request[] = {0x02, 0x00, 0x14};
    std::memcpy(payload.reserve(quiet, 3), request, 3);
    payload.commit(quiet, 3);
    tvsw::tessal::SevenEDemarcatedCodec codec;
    codec.encode(quiet, 0xFF, payload, frame);
    unsigned char report[65] = {};
    // Byte 0 stays 0, the report number for unnumbered reports, which leaves 64 bytes for the
    // frame.
    std::memcpy(report + 1, frame.data(), frame.size());
    int const written = hid_write(device, report, sizeof report);
    unsigned char input[64] = {};
    int const read = hid_read_timeout(device, input, sizeof input, 5000);
    std::printf("written %d read %d reply", written, read);
    // A timeout (0) or an error (-1) prints no bytes.
    for (int i = 6; i < 13 && read > 0; ++i)
        std::printf(" %02x", input[i]);
    std::printf("\n");
    hid_close(device);
    hid_exit();
    return 0;
}
