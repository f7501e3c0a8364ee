#pragma once

// The operator passwords of a fresh provisioning file, and the host's codec per product id, for the
// simulator's tests.

#include "tvsw/tessal/hid_product_codec.h"

#include <map>
#include <memory>
#include <vector>

struct SimFixture
{
    std::map<uint16_t, std::vector<uint8_t>> passwords;

    static std::unique_ptr<tvsw::tessal::Codec> hostCodec(uint16_t productId)
    {
        return tvsw::tessal::make_hid_codec(productId);
    }
};
