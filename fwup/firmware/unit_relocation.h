#pragma once

#include "fwup/device/locators/detector_finder.h"
#include "fwup/device/records/detector_identity.h"
#include "fwup/device/agents/device_clock.h"
#include "fwup/firmware/restart_wait.h"

#include "tvsw/tessal/product_type_id.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace fwup {

class TessalConnection;

// Finds the unit of an update again after each restart and watches it stay on the bus; it answers
// with one verdict, and the updater writes the warning and moves its state.
class UnitRelocation
{
public:
    // While a reply is awaited, the bus is looked at this often for the unit, in case its connection
    // does not tell that it has gone.
    static constexpr int PRESENCE_CHECK_MS = 1000;

    struct Verdict
    {
        enum class Kind {
            LOOK_AGAIN, // nothing to decide yet: a restarting unit is looked for again later
            SAME_UNIT, // the unit, at `location`
            NO_UNIT, // nothing on the bus, and no restart under way
            NOT_BACK, // not back within the window; `during`: what was awaited when it left on its own
            // on the bus, but not identified again within the window after `during` went unanswered
            // or its connection failed, once the whole image was written; `seen`: what was found
            NOT_FOUND_AGAIN,
            LOGIN_REFUSED, // the unit at `location` refused its login, for the reason `seen`
            // it left the bus during its login, running `reported`; `during`: the login. Another unit
            // may have taken its location (strangerAtLocation()).
            LEFT,
            NOT_ONE_UNIT, // `seen`: what was identified instead of one unit
            ANOTHER_UNIT, // `unit` has another serial number
            ANOTHER_TYPE, // `unit` has the serial number, and another detector type
        };
        Kind kind = Kind::LOOK_AGAIN;
        QString location;
        QString seen;
        QString during;
        DetectorIdentity unit;
        tvsw::tessal::ProductTypeId reported = tvsw::tessal::ProductTypeId::RESERVED;
    };

    UnitRelocation(DeviceClock clock, tvsw::tessal::ProductTypeId bootloaderProductType,
                   tvsw::tessal::ProductTypeId applicationProductType);

    // A new update of `unit`: no restart yet, nothing seen in its place.
    void begin(DetectorIdentity const &unit);
    RestartWait &restartWait() { return m_restartWait; }
    RestartWait const &restartWait() const { return m_restartWait; }

    // One look at the bus, when one is due; `reported`: the product type the unit last reported.
    Verdict locate(tvsw::tessal::ProductTypeId reported);

    // The connection to the unit is made at `location`; its presence is watched there from now on.
    void connectedAt(QString const &location);
    QString location() const { return m_location; }
    // A reply is awaited from now on: the next look at the bus for the unit is PRESENCE_CHECK_MS away.
    void watchPresence();
    qint64 presenceCheckDueMs() const { return m_presenceCheckDueMs; }
    // One step of the watch while a reply is awaited on `connection`, outside a restart: looks at the
    // bus when a look is due or the connection's transport has just failed; true when the unit has gone.
    bool noticeLeaving(TessalConnection const &connection);
    // The connection's transport has failed since the watch last looked at it.
    bool failedSinceLastSeen(TessalConnection const &connection) const;
    // Failures of the connection's transport so far need no look at the bus: the unit answered since.
    void seeFailures(TessalConnection const &connection);
    // The look of that watch at once, as when a request the login made fails: true when the unit has
    // gone, or another unit is at its location since the connection's transport failed.
    bool noticeLeavingNow(TessalConnection const &connection);
    // The unit's location is among those on the bus now (a fresh enumeration).
    bool onTheBus() const;
    // A unit that left while `during` was awaited is looked for again as after a restart into its
    // application, when the whole image was written and it has not left before: whether it is.
    bool lookAgainAfterLeaving(QString const &during, bool imageWritten);
    // What was found at the unit's location when it had left it, for the warning; empty if nothing.
    QString strangerAtLocation() const { return m_strangerAtLocation; }
    // That location.
    QString strangerLocation() const { return m_strangerLocation; }
    // "its boot loader" or "its application", as the unit last reported.
    QString runningText(tvsw::tessal::ProductTypeId reported) const;

private:
    // Each step of a look either ends it with a verdict or lets the next step go on (none).
    std::optional<Verdict> decideOnLocations(QStringList const &locations, tvsw::tessal::ProductTypeId reported);
    std::optional<Verdict> decideOnAnswers(DetectorFinder::Found const &found);
    std::optional<Verdict> decideOnLeaving(DetectorFinder::Found const &found);
    static Verdict checked(DetectorFinder::Found const &found, DetectorIdentity const &expected);
    // Whether what an identification of `location` found is not the unit; if so, it is noted as
    // what is in the unit's place, for the warning.
    bool noteStrangerIn(DetectorFinder::Found const &found, QString const &location);

    DeviceClock m_clock;
    tvsw::tessal::ProductTypeId m_bootloaderProductType;
    tvsw::tessal::ProductTypeId m_applicationProductType;
    DetectorIdentity m_unit;
    RestartWait m_restartWait;
    QString m_location; // where the connection to the unit was made
    // When the bus is next looked at for the unit while a reply is awaited, and whether it has been
    // looked at for a failure of the connection's transport.
    qint64 m_presenceCheckDueMs = 0;
    bool m_endpointFailureSeen = false;
    // What was awaited when the unit left after the whole image was written; it is looked for again.
    QString m_leftDuring;
    QString m_strangerAtLocation;
    QString m_strangerLocation;
    // What is in its place was identified, as another unit.
    bool m_anotherUnitAtLocation = false;
};

} // namespace fwup
