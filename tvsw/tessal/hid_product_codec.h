#pragma once

#include "tvsw/tessal/codec.h"

#include <cstdint>
#include <memory>

namespace tvsw {
namespace tessal {

// The USB product ids of an Orvanel detector: its application and its boot loader enumerate apart.
constexpr uint16_t ORVANEL_APPLICATION_USB_PRODUCT_ID = 0x10A0;
constexpr uint16_t ORVANEL_BOOTLOADER_USB_PRODUCT_ID = 0x10A1;

// The frame codec that a HID device of the maker speaks, by its USB product id.
enum class HidCodec { NONE, DLE16_ESCAPED, SEVEN_E_DEMARCATED };

HidCodec hid_codec_for_product_id(uint16_t productId);

// A fresh codec for the product id, null for an id that speaks none. The host takes 0x7E frames of up
// to 256 payload bytes; a device may take longer ones.
std::unique_ptr<Codec> make_hid_codec(uint16_t productId, uint16_t maxPayloadLength = 256);

} // namespace tessal
} // namespace tvsw
