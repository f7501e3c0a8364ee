#pragma once

#include "tvsw/tessal/product_type_id.h"

#include <cstdint>
#include <vector>

namespace fwup {

// Asks the registered password generators in registration order; the first non-empty answer wins.
// Every answer replaces out, so out is empty when all answer empty; with no generator registered
// out is left as it was. False when no password was found.
bool get_operator_password_for_product(tvsw::tessal::ProductTypeId const &id, std::vector<uint8_t> &out);

} // namespace fwup
