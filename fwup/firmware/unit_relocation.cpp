#include "fwup/firmware/unit_relocation.h"

#include "fwup/files/log_line.h"
#include "fwup/device/transport/tessal_connection.h"
#include "tvsw/tessal/device_mode.h"

#include <QDebug>

namespace fwup {

using Kind = UnitRelocation::Verdict::Kind;
using tvsw::tessal::DeviceMode;
using tvsw::tessal::ProductTypeId;

UnitRelocation::UnitRelocation(DeviceClock clock, ProductTypeId bootloader, ProductTypeId application)
    : m_clock(clock_or_steady(std::move(clock)))
    , m_bootloaderProductType(bootloader)
    , m_applicationProductType(application)
    , m_restartWait(m_clock, bootloader, application)
{
}

void UnitRelocation::begin(DetectorIdentity const &unit)
{
    m_unit = unit;
    m_restartWait.clear();
    m_leftDuring.clear();
    m_strangerAtLocation.clear();
    m_strangerLocation.clear();
    m_anotherUnitAtLocation = false;
}

// Ask the restart wait, find, check.
UnitRelocation::Verdict UnitRelocation::locate(ProductTypeId reported)
{
    // Each look enumerates the bus, which walks every HID device of the system.
    if (!m_restartWait.takeLook())
        return Verdict();
    if (!m_restartWait.lookingAgain())
        qDebug() << "LOCATING_DETECTOR";
    DetectorFinder const finder;
    QStringList const locations = finder.locate();
    if (std::optional<Verdict> const early = decideOnLocations(locations, reported))
        return *early;
    DetectorFinder::Found const found = finder.identify(locations);
    if (std::optional<Verdict> const early = decideOnAnswers(found))
        return *early;
    return checked(found, m_unit);
}

// No unit on the bus ends the search, unless a restarting one may still come back. The host notices
// a reset unit gone only a moment after its reply. Seen at once where it was before a restart that
// changes its mode (a HID location names the mode's USB product id), it is the unit in its old mode
// about to leave, and identifying it would only time out.
std::optional<UnitRelocation::Verdict> UnitRelocation::decideOnLocations(QStringList const &locations,
                                                                         ProductTypeId reported)
{
    if (locations.isEmpty()) {
        bool const restarting = m_restartWait.inProgress();
        if (m_restartWait.lookAgainWithinWindow())
            return Verdict();
        Verdict verdict;
        verdict.kind = restarting ? Kind::NOT_BACK : Kind::NO_UNIT;
        // One that left after its image was written is no longer looked for: it was disconnected.
        verdict.during = m_leftDuring;
        verdict.seen = runningText(reported);
        return verdict;
    }
    if (!m_restartWait.lookingAgain() && m_restartWait.inModeResetOutOf(reported) && locations.contains(m_location)
        && m_restartWait.lookAgainWithinWindow()) {
        qDebug() << "Detector still at" << m_location << "where it was before the restart";
        return Verdict();
    }
    return std::nullopt;
}

// A unit that answers and refuses the login is back from any restart and refuses again if asked; a
// restarting unit that no location identified yet is looked for again. Otherwise what the bus
// answered is checked.
std::optional<UnitRelocation::Verdict> UnitRelocation::decideOnAnswers(DetectorFinder::Found const &found)
{
    if (found.units.isEmpty()) {
        for (DetectorFinder::Failure const &failed : found.failures) {
            if (!failed.failure.loginRefused)
                continue;
            m_restartWait.end();
            Verdict verdict;
            verdict.kind = Kind::LOGIN_REFUSED;
            verdict.location = failed.location;
            verdict.seen = failed.failure.reason;
            return verdict;
        }
        if (std::optional<Verdict> const left = decideOnLeaving(found))
            return left;
        if (m_restartWait.lookAgainWithinWindow())
            return Verdict();
    }
    m_restartWait.stopLookingAgain();
    if (found.units.isEmpty() && !m_leftDuring.isEmpty()) {
        Verdict verdict = checked(found, m_unit);
        verdict.kind = Kind::NOT_FOUND_AGAIN;
        verdict.during = m_leftDuring;
        return verdict;
    }
    return std::nullopt;
}

// A unit that answered in the mode it was reset into, or with no restart under way, and then left the
// bus in the middle of its login was unplugged; one still in the mode it was reset out of is leaving
// for its restart. Where its connection failed during its login and something is at its location
// again, that is identified anew: the unit back from a moment off the bus (its login refused or
// unanswered meanwhile), or another unit that took its device node, which gets nothing more.
std::optional<UnitRelocation::Verdict> UnitRelocation::decideOnLeaving(DetectorFinder::Found const &found)
{
    QStringList onTheBus;
    bool looked = false;
    for (DetectorFinder::Failure const &failed : found.failures) {
        IdentificationFailure const &failure = failed.failure;
        auto const reported = ProductTypeId(failure.productType);
        if (!failure.duringLogin || failure.productType < 0 || m_restartWait.inModeResetOutOf(reported))
            continue;
        if (!looked)
            onTheBus = DetectorFinder().locate();
        looked = true;
        Verdict verdict;
        verdict.reported = reported;
        verdict.during = QStringLiteral("its login in ") + runningText(reported);
        if (onTheBus.contains(failed.location)) {
            if (!failure.connectionLost)
                continue;
            DetectorFinder::Found const again = DetectorFinder().identify({failed.location});
            if (again.units.isEmpty())
                continue;
            if (again.units.first().identity.serialNumber == m_unit.serialNumber) {
                m_restartWait.stopLookingAgain();
                return checked(again, m_unit);
            }
            noteStrangerIn(again, failed.location);
        }
        m_restartWait.end();
        verdict.kind = Kind::LEFT;
        return verdict;
    }
    return std::nullopt;
}

// One unit, of the serial number and the type expected.
UnitRelocation::Verdict UnitRelocation::checked(DetectorFinder::Found const &found, DetectorIdentity const &expected)
{
    Verdict verdict;
    if (found.units.size() != 1) {
        verdict.kind = Kind::NOT_ONE_UNIT;
        if (found.units.isEmpty()) {
            // Why each location gave no identity.
            QStringList failures;
            for (DetectorFinder::Failure const &failed : found.failures) {
                if (!failed.failure.reason.isEmpty())
                    failures << log_line("at", failed.location, "-", qPrintable(failed.failure.reason));
            }
            verdict.seen =
                QStringLiteral("none identified") + (failures.isEmpty() ? QString() : ", " + failures.join("; "));
        } else {
            QStringList foundAt; // each in double quotes
            for (DetectorFinder::Unit const &unit : found.units)
                foundAt << log_line(unit.location);
            verdict.seen =
                QString::number(found.units.size()) + " identified, at " + foundAt.join(QStringLiteral(", "));
        }
        return verdict;
    }
    DetectorFinder::Unit const &unit = found.units.first();
    verdict.unit = unit.identity;
    verdict.location = unit.location;
    if (unit.identity.serialNumber != expected.serialNumber)
        verdict.kind = Kind::ANOTHER_UNIT;
    else if (unit.identity.detectorType != expected.detectorType)
        verdict.kind = Kind::ANOTHER_TYPE;
    else
        verdict.kind = Kind::SAME_UNIT;
    return verdict;
}

void UnitRelocation::connectedAt(QString const &location)
{
    m_location = location;
    m_endpointFailureSeen = false;
}

void UnitRelocation::watchPresence()
{
    m_presenceCheckDueMs = m_clock() + PRESENCE_CHECK_MS;
}

// The bus is looked at every PRESENCE_CHECK_MS, and at once when the connection's transport fails; a
// unit still on the bus then is left to the reply time-outs, as the transport opens it anew. A
// restarting unit leaves the bus as it should: the re-location looks for it.
bool UnitRelocation::noticeLeaving(TessalConnection const &connection)
{
    if (m_restartWait.inProgress())
        return false;
    if (!failedSinceLastSeen(connection) && m_clock() < m_presenceCheckDueMs)
        return false;
    return noticeLeavingNow(connection);
}

bool UnitRelocation::failedSinceLastSeen(TessalConnection const &connection) const
{
    return connection.endpointFailed() && !m_endpointFailureSeen;
}

void UnitRelocation::seeFailures(TessalConnection const &connection)
{
    m_endpointFailureSeen = m_endpointFailureSeen || connection.endpointFailed();
}

bool UnitRelocation::noticeLeavingNow(TessalConnection const &connection)
{
    bool const failedNow = failedSinceLastSeen(connection);
    m_endpointFailureSeen = m_endpointFailureSeen || failedNow;
    m_presenceCheckDueMs = m_clock() + PRESENCE_CHECK_MS;
    if (!onTheBus())
        return true;
    if (!failedNow)
        return false;
    // A unit pulled out leaves its device node to the next one plugged in: what is there now may be
    // another unit, which must not get the rest of the image.
    return noteStrangerIn(DetectorFinder().identify({m_location}), m_location);
}

bool UnitRelocation::onTheBus() const
{
    return DetectorFinder().locate().contains(m_location);
}

bool UnitRelocation::noteStrangerIn(DetectorFinder::Found const &found, QString const &location)
{
    for (DetectorFinder::Unit const &unit : found.units) {
        if (unit.identity.serialNumber == m_unit.serialNumber)
            return false;
    }
    m_anotherUnitAtLocation = !found.units.isEmpty();
    m_strangerAtLocation = found.units.isEmpty() ? QStringLiteral("a detector that could not be identified")
                                                 : QStringLiteral("another detector, with S/N \"%1\",")
                                                       .arg(found.units.first().identity.serialNumber);
    m_strangerLocation = location;
    return true;
}

// Once the whole image is written only the version check is left: a unit that leaves the bus then (a
// loose cable) is looked for again as after its restart, once, and the version it reports decides.
// Another unit in its place is not: only something that could not be identified there may be the unit.
bool UnitRelocation::lookAgainAfterLeaving(QString const &during, bool imageWritten)
{
    if (!imageWritten || !m_leftDuring.isEmpty() || m_anotherUnitAtLocation)
        return false;
    m_strangerAtLocation.clear();
    m_strangerLocation.clear();
    m_leftDuring = during;
    m_restartWait.restarted(RestartWait::Mode::APPLICATION, std::nullopt);
    return true;
}

QString UnitRelocation::runningText(ProductTypeId reported) const
{
    if (reported == m_bootloaderProductType)
        return QStringLiteral("its ") + tvsw::tessal::device_mode_name(DeviceMode::BOOTLOADER);
    if (reported == m_applicationProductType)
        return QStringLiteral("its ") + tvsw::tessal::device_mode_name(DeviceMode::APPLICATION);
    return QStringLiteral("product type %1").arg(int(reported));
}

} // namespace fwup
