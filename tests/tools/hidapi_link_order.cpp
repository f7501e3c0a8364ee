// Linked with the HID library ahead of the simulator's: the simulator's library must stop this
// program before main, instead of leaving its hid_* calls to the machine's own devices.
#include <hidapi/hidapi.h>

int main()
{
    return hid_init() == 0 ? 0 : 1;
}
