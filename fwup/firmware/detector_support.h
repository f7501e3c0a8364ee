#pragma once

#include "fwup/firmware/application_configuration.h"

#include <functional>

namespace fwup {

using DetectorSupportFunction = std::function<void(ApplicationConfiguration const &)>;

// Appends a family's support function to the process-wide list; called during static initialisation.
void add_detector_support(DetectorSupportFunction const &support);

// Calls visitor once per registered support function, in registration order.
void for_each_supported_detector(std::function<void(DetectorSupportFunction const &)> const &visitor);

} // namespace fwup
