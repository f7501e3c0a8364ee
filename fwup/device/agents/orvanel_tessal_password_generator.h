#pragma once

#include "fwup/device/agents/tessal_password_generator.h"

namespace fwup {

// The operator passwords of the Orvanel control box (product type 35, 20 bytes) and its boot loader
// (36, 24 bytes). They come from the provisioning file each time they are asked for and are never
// kept here, logged or shown.
class OrvanelTessalPasswordGenerator : public TessalPasswordGenerator
{
public:
    std::vector<uint8_t> getOperatorPassword(tvsw::tessal::ProductTypeId const &id) override;
};

} // namespace fwup
