/*
 * Maps a USB product id to a framing and builds a fresh codec for it, owned by the caller. The
 * factory goes through the same lookup, so both answers agree.
 */
#include "tvsw/tessal/hid_product_codec.h"

#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

namespace tvsw {
namespace tessal {

HidCodec hid_codec_for_product_id(uint16_t productId)
{
    switch (productId) {
    case 0x10D1:
    case 0x10D2:
    case 0x10D8:
        return HidCodec::DLE16_ESCAPED;
    case 0x10F0:
    case 0x10F1:
    case ORVANEL_APPLICATION_USB_PRODUCT_ID:
    case ORVANEL_BOOTLOADER_USB_PRODUCT_ID:
        return HidCodec::SEVEN_E_DEMARCATED;
    default:
        return HidCodec::NONE;
    }
}

std::unique_ptr<Codec> make_hid_codec(uint16_t productId, uint16_t maxPayloadLength)
{
    switch (hid_codec_for_product_id(productId)) {
    // maxPayloadLength has no effect here; this codec's payload is bounded by its 16-bit length
    // field.
    case HidCodec::DLE16_ESCAPED:
        return std::make_unique<Dle16EscapedCodec>();
    case HidCodec::SEVEN_E_DEMARCATED:
        return std::make_unique<SevenEDemarcatedCodec>(maxPayloadLength);
    case HidCodec::NONE:
        // An unlisted product id ends in a null pointer, which callers must check for.
        break;
    }
    return nullptr;
}

} // namespace tessal
} // namespace tvsw
