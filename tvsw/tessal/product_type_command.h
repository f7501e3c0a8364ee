#pragma once

#include "tvsw/tessal/product_type_id.h"
#include "tvsw/tessal/symmetric_command.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The device's product type; wordA and wordB are carried, not interpreted.
struct ProductTypeCommand : SymmetricCommand<ProductTypeCommand>
{
    static constexpr uint16_t COMMAND_ID = 0x0014;

    explicit ProductTypeCommand(Mode m = Mode::GET)
        : SymmetricCommand(COMMAND_ID, m)
    {
    }

    template <typename Self, typename Io>
    static void transferPayload(Self &self, Io &io, unsigned payloadMode)
    {
        if (payloadMode == static_cast<unsigned>(Mode::INF))
            io(self.productTypeId, self.wordA, self.wordB);
    }

    ProductTypeId productTypeId = ProductTypeId(0);
    uint16_t wordA = 0;
    uint16_t wordB = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
