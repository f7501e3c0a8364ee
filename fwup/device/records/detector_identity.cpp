/*
 * Packs two hardware version bytes into one 16-bit value and splits it again: 0x02 and 0x05 give
 * 0x0205 and come back unchanged.
 */
#include "fwup/device/records/detector_identity.h"

namespace fwup {

quint16 combine_cb_pod_hw_version(quint8 const &controlBoxHw, quint8 const &podHw)
{
    return quint16((quint16(controlBoxHw) << 8) | podHw);
}

void separate_cb_pod_hw_version(quint16 const &combined, quint8 &controlBoxHw, quint8 &podHw)
{
    controlBoxHw = quint8(combined >> 8);
    podHw = quint8(combined & 0xFF);
}

} // namespace fwup
