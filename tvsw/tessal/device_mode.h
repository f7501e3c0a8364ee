#pragma once

namespace tvsw {
namespace tessal {

// What a detector runs: its application or its boot loader.
enum class DeviceMode { APPLICATION, BOOTLOADER };

// "application" or "boot loader", as log lines name the mode.
char const *device_mode_name(DeviceMode mode);
// "application" or "bootloader", as the simulator's configuration and state files write it.
char const *device_mode_key(DeviceMode mode);
// The mode a key names; false for any other text.
bool device_mode_from_key(char const *key, DeviceMode &mode);

} // namespace tessal
} // namespace tvsw
