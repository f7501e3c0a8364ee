#pragma once

#include "fwup/device/records/detector_identity.h"
#include "fwup/firmware/available_firmware.h"

#include <QString>

namespace fwup {

// The versions installed on a detector as one text: the detector's, then the pod's when it has a
// pod, then the GPR unit's when it reports a version. The restore page also asks for a GPR unit's
// hardware before it names its version.
enum class InstalledVersionText { ChoicePage, RestorePage };
QString installed_version_text(DetectorIdentity const &identity,
                               InstalledVersionText variant = InstalledVersionText::ChoicePage);

// The versions a firmware brings, pod and GPR parts only where they are not zero.
QString firmware_version_text(AvailableFirmware const &firmware);

// A firmware's entry in the restore list: all three versions when it has a GPR part, else the
// detector's and the pod's when it has a pod part, else the detector's alone.
QString restore_entry_text(AvailableFirmware const &firmware);

// The text of the download-and-install controls; the size in decimal megabytes when it is known.
QString download_and_install_text(int downloadSize);

} // namespace fwup
