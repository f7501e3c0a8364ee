#pragma once

#include "tools/detector-sim/fault_config.h"
#include "tools/detector-sim/software_version.h"
#include "tvsw/tessal/hid_product_codec.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace detector_sim {

// What one simulated detector is: its USB ids, identity, timings and faults.
struct DetectorConfig
{
    uint16_t vendorId = TUU_ORVANEL_USB_VID;
    uint16_t applicationProductId = tvsw::tessal::ORVANEL_APPLICATION_USB_PRODUCT_ID;
    uint16_t bootloaderProductId = tvsw::tessal::ORVANEL_BOOTLOADER_USB_PRODUCT_ID;
    bool startInBootloader = false;
    std::string path; // HID device path; empty: made from the ids and the device's place in the list

    std::array<uint8_t, 16> serialNumber{};
    uint8_t hardwareVersion = 1;
    uint32_t userVerificationCode = 0;
    SoftwareVersion softwareVersion{3, 1, 3, 0};
    uint32_t maskA = 0x420; // 600 hardware, 600 software enabled
    uint32_t maskB = 0x420;
    uint16_t applicationProductType = 35;
    uint16_t bootloaderProductType = 36;

    int resetDurationMs = 0;  // time away from the bus after a reset
    // Time a reset unit stays on the bus in its old mode once the host has read the reset reply, and
    // whether it answers requests meanwhile as before the reset (else it is silent).
    int lingerMs = 0;
    bool lingerAnswers = false;
    // Each report takes this long on the wire, one at a time each way (a full-speed interrupt
    // endpoint: 1 ms), and a reply starts this long after its request has arrived.
    int reportLatencyMs = 0;
    int replyDelayMs = 0;
    int challengeLength = 32; // bytes of each login challenge, at most 255
    bool userSettingsSupported = true;
    std::vector<uint8_t> userSettingsStatuses{0, 1, 2}; // status of each record reply; the last repeats

    std::vector<FaultConfig> faults;
};

} // namespace detector_sim
