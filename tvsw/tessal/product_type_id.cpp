/*
 * Maps a numeric product type id to its display name by using the id as an index into a constant
 * table. The table is dense from 0 to 135, with ids that have no name filled by a shared
 * placeholder text, and the lookup returns that same text for ids beyond the end. A compile-time
 * size check at the bottom ties the table to this id range.
 */
#include "tvsw/tessal/product_type_id.h"

#include <cstddef>

namespace tvsw {
namespace tessal {

namespace {

// Shared by the gaps in the table and the out-of-range case, so a caller cannot tell the two apart
// from the text.
const char *const kInvalid = "Invalid Product Type Id";

// Position is the id: entry 0 is "Reserved", entry 13 is "Ostrel DELF (DF 12)". A gap needs its
// kInvalid entry, because removing one would move each later name down by one id. The array has no
// explicit size, so its length is the number of entries listed, and further ids go at the end.
const char *const kNames[] = {
    "Reserved",
    "NRX 4500",
    "QNL",
    "Altigo",
    "Qvent",
    "Dual Sensor VKT",
    "R7Lu",
    "Fourth MD",
    "PRNT",
    "QVENT2 Detector",
    "QVENT2 Detector Bootloader",
    "QVENT2 Pod",
    "QVENT2 DELF",
    "Ostrel DELF (DF 12)",
    "Ostrel Pod",
    "Ostrel Control Box",
    "Tavrion USB Controlled 16 x Relay Board",
    "Ostrel DELF (DF 12) Bootloader",
    "Brintlow HMTR",
    "Pemrose Pod Production Tester",
    "Brintlow HMTR Bluetooth",
    "Ostrel Authentication Dongle Bootloader",
    "Ostrel Authentication Dongle",
    "Ostrel DELF TESSAL Lumesta",
    "Quarnel Control Box",
    "Brintlow HTMR Bootloader",
    "Kolb Control Board",
    "Kolb User Interface Module",
    "Kolb GPR",
    "DF12 (Non-DFU Mode)",
    kInvalid, // 30
    "Marrowin Gold",
    "Marrowin Gold Bootloader",
    kInvalid, // 33
    kInvalid, // 34
    "Tarnwick Control Box",
    "Tarnwick Bootloader",
    "BXWN Gold",
    "Marrowin Gold Manufacturing Dongle",
    "Marrowin Gold Engineering Dongle",
    "Tarnwick Manufacturing Dongle",
    "Tarnwick Engineering Dongle",
    kInvalid, // 42
    "Marrowin Gold Signing Dongle",
    "Tarnwick Signing Dongle",
    kInvalid, // 45
    "Tarnwick CSR8670 Bluetooth",
    "Ulvr GPR",
    "Ulvr UIM Diagnostic",
    "Ulvr UIM Bootloader",
    "Ulvr Control Box",
    kInvalid, // 51
    "Ulvr Control Box Diagnostic",
    kInvalid, // 53
    kInvalid, // 54
    kInvalid, // 55
    "Tarnwick Manufacturing Test Control Box",
    "Virrant Countermine User Interface Module",
    "Virrant Countermine UIM Bootloader",
    "Virrant Prospecting User Interface Module",
    "Virrant Prospecting UIM Bootloader",
    "Virrant Engineering Dongle",
    "Virrant Manufacturing Dongle",
    "Virrant Countermine Control Box",
    "Virrant Countermine CBX Bootloader",
    "Virrant Prospecting Control Box",
    "Virrant Prospecting CBX Bootloader",
    "Ulvr Manufacturing Test Control Box Diagnostic",
    "Ulvr Manufacturing Test Control Box",
    "Ulvr Engineering Dongle",
    "Ulvr Manufacturing Dongle",
    "Ulvr Control Box Signing Dongle",
    "Ulvr Manufacturing Test UIM Diagnostic",
    "Ulvr Manufacturing Test UIM",
    "Ulvr Control Box Bootloader",
    "Pel Control Box",
    "Tobble Control Box",
    "Ulvr UIM Signing Dongle",
    "Zembra Control Box",
    "Zembra Control Box Bootloader",
    "Zembra Engineering Dongle",
    "Zembra Manufacturing Dongle",
    "Zembra Signing Dongle",
    "Pel Pod",
    "Pel Pod Bootloader",
    "Pel Engineering Dongle",
    "Pel Manufacturing Dongle",
    "Pel Pod Signing Dongle",
    "Tobble Pod",
    "Tobble Pod Bootloader",
    "Zembra Manufacturing Test Control Box",
    "Pel Manufacturing Test Control Box",
    "Pel Manufacturing Test Pod",
    "Dentrel Metal Detector",
    kInvalid, // 94
    "Pel Control Box Diagnostic",
    "Zembra CSR8670 Bluetooth",
    "QNL2 Control Box",
    "QNL2 Pod",
    "QNL2 Engineering Dongle",
    "QNL2 Manufacturing Dongle",
    "QNL2 Signing Dongle",
    "Dentrel",
    "Sabrect System Controller",
    "Sabrect Metal Detector",
    "Sabrect Metal Detector Diagnostic",
    "Sabrect MD Bootloader",
    "Sabrect SC Bootloader",
    "Sabrect Engineering Dongle",
    "Sabrect Manufacturing Dongle",
    "Sabrect MD Signing Dongle",
    "Sabrect SC Signing Dongle",
    "Sabrect Manufacturing Test Metal Detector Diagnostic",
    "Sabrect Manufacturing Test Metal Detector",
    "Quenby Control Pod Bootloader",
    "Quenby Control Pod",
    "Quenby Engineering Dongle",
    "Quenby Manufacturing Dongle",
    "Quenby Control Pod Signing Dongle",
    "Larkmoor Saver Control Box",
    kInvalid, // 120
    "Pel Pod Diagnostic",
    "Fasco Metal Detector",
    "Fasco Metal Detector Bootloader",
    "Fasco MD Signing Dongle",
    "Fasco Engineering Dongle",
    "Fasco Manufacturing Dongle",
    "Quenby Manufacturing Test Control Pod",
    "Larkmoor Saver Engineering Dongle",
    "Larkmoor Saver Manufacturing Dongle",
    "Larkmoor Saver Signing Dongle",
    "Larkmoor Saver Control Box Bootloader",
    "Sabrect Manufacturing Test System Controller",
    "Merrow Metal Detector",
    "Merrow Metal Detector Bootloader",
    "CSR8670 Bluetooth Module Mk  2",
};

} // namespace

// Never returns null; the pointer refers to a string literal, so it stays valid for the whole run
// and must not be freed.
const char *product_type_id_name(ProductTypeId id)
{
    // ProductTypeCommand reads an id without checking its range, so it may lie outside the table.
    // As size_t is unsigned, the upper bound alone is enough: 135 gives the last name, 136 gives
    // kInvalid.
    const size_t index = static_cast<size_t>(id);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : kInvalid;
}

// Catches a dropped or extra entry, and also a missing comma, which would join two neighbouring
// literals into one and leave 135. It cannot see two names swapped. A new id needs the count and
// the message raised together with the table.
static_assert(sizeof kNames / sizeof kNames[0] == 136, "one name per product type id 0 to 135");

} // namespace tessal
} // namespace tvsw
