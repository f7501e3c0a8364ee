#pragma once

#include "fwup/device/agents/device_clock.h"

#include "tvsw/tessal/product_type_id.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace fwup {

// The wait for a unit reset into its other mode: a real unit lingers on the bus, then enumerates
// again, so until WINDOW_MS after the restart one not found yet or still in its old mode is looked for again.
class RestartWait
{
public:
    enum class Mode { NONE, BOOTLOADER, APPLICATION };

    static constexpr int WINDOW_MS = 10000;
    static constexpr int LOOK_AGAIN_MS = 200;

    RestartWait(DeviceClock clock, tvsw::tessal::ProductTypeId bootloaderProductType,
                tvsw::tessal::ProductTypeId applicationProductType);

    // A new update: no restart yet.
    void clear();
    // The unit was reset into `mode` just now; `refusal`: the ERR status of its reset reply, when it
    // refused the reset (taken as a restart all the same).
    void restarted(Mode mode, std::optional<uint8_t> refusal);
    // The mode the last restart of the update was into; NONE before the first.
    Mode lastRestartInto() const { return m_mode; }
    // A restart is under way: its unit has not been found back, and its window is not over.
    bool inProgress() const { return m_restartedAtMs >= 0; }
    // The unit is being looked for again, at the look-again pace.
    bool lookingAgain() const { return m_lookingAgain; }
    // When the next look is due, while looking again.
    std::optional<qint64> nextLookAt() const;

    // Counts a look when one is due: always, but while looking again only LOOK_AGAIN_MS after the
    // last (each look enumerates the bus); false when none is.
    bool takeLook();
    // No unit to be found yet: within the window of a restart it is looked for again, and true; past
    // it, or with no restart, the wait is over, and false.
    bool lookAgainWithinWindow();
    // Until the first product-type reply after a restart (`reported` still the one from before it),
    // whether the restart changes the unit's mode; from then on, whether the unit is still in the mode
    // it was reset out of.
    bool inModeResetOutOf(tvsw::tessal::ProductTypeId reported) const;
    // The unit reports `reported`: the wait ends, and true, unless it is in the mode it was reset out
    // of within the window (then it is looked for again, and false). Past the window it is back all
    // the same, with a warning.
    bool endIfBack(tvsw::tessal::ProductTypeId reported);
    // A unit was found: no more looking again.
    void stopLookingAgain() { m_lookingAgain = false; }
    // The unit answered as one back from any restart: the wait is over.
    void end();

private:
    DeviceClock m_clock;
    tvsw::tessal::ProductTypeId m_bootloaderProductType;
    tvsw::tessal::ProductTypeId m_applicationProductType;
    Mode m_mode = Mode::NONE;
    // When the restart was seen; -1 once it is over (the unit found in the mode it was reset into, or
    // the window gone), and before the first.
    qint64 m_restartedAtMs = -1;
    std::optional<uint8_t> m_refusal;
    bool m_lookingAgain = false;
    qint64 m_lastLookAtMs = 0;
};

} // namespace fwup
