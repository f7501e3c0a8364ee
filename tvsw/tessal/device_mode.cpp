/*
 * Translates between device modes and their texts through one table, so a new mode needs only a
 * new row here.
 */
#include "tvsw/tessal/device_mode.h"

#include <cstring>

namespace tvsw {
namespace tessal {

namespace {

struct ModeNames
{
    DeviceMode mode;
    char const *name;
    char const *key;
};

ModeNames const kModes[] = {
    {DeviceMode::APPLICATION, "application", "application"},
    {DeviceMode::BOOTLOADER, "boot loader", "bootloader"},
};

ModeNames const &names_of(DeviceMode mode)
{
    for (ModeNames const &names : kModes) {
        if (names.mode == mode)
            return names;
    }
    // A value without a row gets the application's texts, so the returned reference is valid for
    // any input.
    return kModes[0];
}

} // namespace

char const *device_mode_name(DeviceMode mode)
{
    return names_of(mode).name;
}

char const *device_mode_key(DeviceMode mode)
{
    return names_of(mode).key;
}

bool device_mode_from_key(char const *key, DeviceMode &mode)
{
    // The match is exact and case-sensitive, key must not be null, and mode stays unchanged when
    // nothing matches.
    for (ModeNames const &names : kModes) {
        if (std::strcmp(key, names.key) == 0) {
            mode = names.mode;
            return true;
        }
    }
    return false;
}

} // namespace tessal
} // namespace tvsw
