#pragma once

#include "tools/detector-sim/detector_bus.h"

namespace detector_sim {

// The bus behind the hidapi functions of libdetector_sim_hidapi. On first use it is configured from
// the file named by TUU_SIM_CONFIG and writes its state to the file named by TUU_SIM_STATE; a test
// that links the library may configure it again itself.
DetectorBus &hidapi_bus();

} // namespace detector_sim
