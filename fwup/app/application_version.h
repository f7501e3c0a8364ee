#pragma once

#include <QString>

namespace fwup {

// The program's own version, "3.6.2".
QString application_version_string();

} // namespace fwup
