#pragma once

#include "tvsw/tessal/command_header.h"
#include "tvsw/tessal/product_type_id.h"

#include <cstdint>

namespace tvsw {
namespace tessal {
namespace control {

// The device's product type; wordA and wordB are carried, not interpreted.
struct ProductTypeCommand : CommandHeader
{
    static constexpr uint16_t COMMAND_ID = 0x0014;

    explicit ProductTypeCommand(Mode m = Mode::GET)
        : CommandHeader(COMMAND_ID, m)
    {
    }

    void readPayload(CommandExtractor &extractor, unsigned payloadMode)
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            readProductTypeId(extractor);
            extractor.readU16(wordA);
            extractor.readU16(wordB);
            break;
        default:
            break;
        }
    }

    void readProductTypeId(CommandExtractor &extractor)
    {
        uint16_t id = static_cast<uint16_t>(productTypeId);
        extractor.readU16(id);
        productTypeId = static_cast<ProductTypeId>(id);
    }

    void writePayload(EndianInserter &inserter, unsigned payloadMode) const
    {
        switch (payloadMode) {
        case static_cast<unsigned>(Mode::INF):
            inserter.writeU16(static_cast<uint16_t>(productTypeId));
            inserter.writeU16(wordA);
            inserter.writeU16(wordB);
            break;
        default:
            break;
        }
    }

    ProductTypeId productTypeId = ProductTypeId(0);
    uint16_t wordA = 0;
    uint16_t wordB = 0;
};

} // namespace control
} // namespace tessal
} // namespace tvsw
