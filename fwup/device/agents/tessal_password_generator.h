#pragma once

#include "tvsw/tessal/product_type_id.h"

#include <cstdint>
#include <vector>

namespace fwup {

// Source of the operator password of a product type; a plug-in of a detector family.
class TessalPasswordGenerator
{
public:
    virtual ~TessalPasswordGenerator() = default;
    // Empty when there is no password for this product type.
    virtual std::vector<uint8_t> getOperatorPassword(tvsw::tessal::ProductTypeId const &id) = 0;
};

} // namespace fwup
