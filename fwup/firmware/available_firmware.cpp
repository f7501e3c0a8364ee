#include "fwup/firmware/available_firmware.h"

namespace {

// Known by name from the start, for anyone who looks the type up by its text.
int const s_registered = qMetaTypeId<fwup::AvailableFirmware>();

} // namespace
