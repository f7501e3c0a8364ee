#pragma once

// The operator passwords of a fresh provisioning file, and the host's codec per product id, for the
// simulator's tests.

#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <map>
#include <memory>
#include <vector>

struct SimFixture
{
    std::map<uint16_t, std::vector<uint8_t>> passwords;

    static std::unique_ptr<tvsw::tessal::Codec> hostCodec(uint16_t productId)
    {
        if (productId == 0x10D1 || productId == 0x10D2 || productId == 0x10D8)
            return std::make_unique<tvsw::tessal::Dle16EscapedCodec>();
        return std::make_unique<tvsw::tessal::SevenEDemarcatedCodec>(256);
    }
};
