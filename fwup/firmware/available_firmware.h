#pragma once

#include "fwup/device/records/version.h"

#include <QMetaType>

namespace fwup {

// One firmware as the user and the firmware version checkers see it. The update state machine
// knows it as FirmwareUpdateStateMachine::AvailableFirmware, the name it is registered under.
struct AvailableFirmware
{
    Version detectorVersion;
    Version podVersion;
    Version gprVersion;
    bool needsDownload = false;
    int downloadSize = -1;
};

} // namespace fwup

// Spelled out instead of Q_DECLARE_METATYPE so that the type carries the state machine's name.
template <>
struct QMetaTypeId<fwup::AvailableFirmware>
{
    enum { Defined = 1 };
    static int qt_metatype_id()
    {
        static QBasicAtomicInt id = Q_BASIC_ATOMIC_INITIALIZER(0);
        if (int const known = id.loadAcquire())
            return known;
        int const registered = qRegisterMetaType<fwup::AvailableFirmware>(
            "fwup::FirmwareUpdateStateMachine::AvailableFirmware",
            reinterpret_cast<fwup::AvailableFirmware *>(quintptr(-1)));
        id.storeRelease(registered);
        return registered;
    }
};
